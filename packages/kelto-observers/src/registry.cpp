/*
 * Expands one shared list into a name-to-factory table that serves both creation and name listing.
 */
#include "kelto/harness/registry.hpp"
#include "kelto/observers/observers.hpp"

namespace kelto::observers {
namespace {

// KELTO_OBSERVER(orch) would pair "orch" with a call to make_orch_watcher().
constexpr harness::RegistryEntry<harness::ObserverPtr> kRegistry[] = {
#define KELTO_OBSERVER(name) {#name, [] { return make_##name##_watcher(); }},
#include "kelto/harness/observers.def"
#undef KELTO_OBSERVER
};

constexpr auto kNames = harness::registered_names(kRegistry);

}  // namespace

harness::ObserverPtr make_observer(std::string_view name) {
  return harness::make_registered(kRegistry, name);
}

std::span<const std::string_view> observer_names() noexcept {
  // The span views static storage, so callers may keep it.
  return kNames;
}

}  // namespace kelto::observers
