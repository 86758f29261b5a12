// Text forms of the harness enumerations, one table each.
#include <array>

#include "kelto/harness/catalog.hpp"
#include "kelto/harness/detection.hpp"

namespace kelto::harness {
namespace {

// The detection categories are the detector listing: one table makes both.
constexpr const auto& kKindNames = catalog::kDetectors;
static_assert(kKindNames.size() == kDetectionKindCount);

constexpr std::array<std::string_view, 4> kSeverityNames = {"Info", "Warning", "Error", "Critical"};

}  // namespace

std::string_view severity_name(Severity severity) noexcept {
  return kSeverityNames[static_cast<std::size_t>(severity)];
}

std::string_view kind_name(std::size_t index) noexcept {
  return kKindNames[index];
}

std::string_view kind_name(const DetectionKind& kind) noexcept {
  return kKindNames[kind.index()];
}

}  // namespace kelto::harness
