#include <array>

#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

struct Entry {
  std::string_view name;
  harness::DetectorPtr (*make)();
};

constexpr Entry kRegistry[] = {
#define KELTO_DETECTOR(name) {#name, [] { return make_##name(); }},
#include "kelto/detectors/detectors.def"
#undef KELTO_DETECTOR
};
static_assert(std::size(kRegistry) == 16);

constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kRegistry)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kRegistry[i].name;
  return names;
}();

}  // namespace

harness::DetectorPtr make_detector(std::string_view name) {
  for (const Entry& entry : kRegistry) {
    if (entry.name == name) return entry.make();
  }
  return nullptr;
}

std::span<const std::string_view> detector_names() noexcept {
  return kNames;
}

}  // namespace kelto::detectors
