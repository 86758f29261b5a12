#include "kelto/harness/registry.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr harness::RegistryEntry<harness::DetectorPtr> kRegistry[] = {
#define KELTO_DETECTOR(name, ...) {#name, [] { return make_##name(); }},
#include "kelto/harness/detectors.def"
#undef KELTO_DETECTOR
};

constexpr auto kNames = harness::registered_names(kRegistry);

}  // namespace

harness::DetectorPtr make_detector(std::string_view name) {
  return harness::make_registered(kRegistry, name);
}

std::span<const std::string_view> detector_names() noexcept {
  return kNames;
}

}  // namespace kelto::detectors
