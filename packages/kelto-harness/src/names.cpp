// Text forms of the harness enumerations, one table each.
#include <array>

#include "kelto/harness/catalog.hpp"
#include "kelto/harness/detection.hpp"
#include "kelto/harness/intervention.hpp"

namespace kelto::harness {
namespace {

// The detection categories are the detector listing, in the same order.
constexpr const auto& kKindNames = catalog::kDetectors;
// Lookups below use a variant index as the position here, so a category added on one side alone
// stops the build. This checks the count only; two swapped entries would still compile.
static_assert(kKindNames.size() == kDetectionKindCount);

// Indexed by the enumerator's numeric value. Too many names fail to compile, but a missing one
// would leave an empty view at the end.
constexpr std::array<std::string_view, 4> kSeverityNames = {"Info", "Warning", "Error", "Critical"};

constexpr std::array<std::string_view, 3> kIsolationNames = {"ToolRestrict", "ContextRestrict",
                                                             "FullSandbox"};
constexpr std::array<std::string_view, 4> kLayerNames = {"Budget", "Snip", "Microcompact",
                                                         "Autocompact"};
constexpr std::array<std::string_view, 3> kDegradeNames = {"Mild", "Moderate", "Severe"};

// The position of each name must equal the index of its alternative in InterventionAction: a
// variant at index 11 reads "circuit_break". Insert a new action's name at the same place as its
// alternative.
constexpr std::array<std::string_view, std::variant_size_v<InterventionAction>> kActionNames = {
    "nudge",    "interject",     "compact", "pause",    "resume",
    "escalate", "fork",          "reroute", "rollback", "diversify",
    "isolate",  "circuit_break", "replace", "degrade",  "quarantine",
};

}  // namespace

std::string_view severity_name(Severity severity) noexcept {
  return kSeverityNames[static_cast<std::size_t>(severity)];
}

// The index is not checked, so callers must keep it below kDetectionKindCount.
std::string_view kind_name(std::size_t index) noexcept {
  return kKindNames[index];
}

std::string_view kind_name(const DetectionKind& kind) noexcept {
  return kKindNames[kind.index()];
}

std::string_view level_name(IsolationLevel level) noexcept {
  return kIsolationNames[static_cast<std::size_t>(level)];
}

std::string_view layer_name(CompactionLayer layer) noexcept {
  return kLayerNames[static_cast<std::size_t>(layer)];
}

std::string_view level_name(DegradeLevel level) noexcept {
  return kDegradeNames[static_cast<std::size_t>(level)];
}

std::string_view action_name(const InterventionAction& action) noexcept {
  return kActionNames[action.index()];
}

}  // namespace kelto::harness
