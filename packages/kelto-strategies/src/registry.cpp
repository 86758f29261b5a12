/*
 * Turns a strategy name into a newly made strategy and lists the names in table order, both from
 * one table expanded from strategies.def.
 */
#include "kelto/harness/registry.hpp"
#include "kelto/strategies/strategies.hpp"

namespace kelto::strategies {
namespace {

constexpr harness::RegistryEntry<harness::StrategyPtr> kRegistry[] = {
#define KELTO_STRATEGY(name, server_rank) {#name, [] { return make_##name(); }},
#include "kelto/harness/strategies.def"
#undef KELTO_STRATEGY
};

constexpr auto kNames = harness::registered_names(kRegistry);

}  // namespace

harness::StrategyPtr make_strategy(std::string_view name) {
  return harness::make_registered(kRegistry, name);
}

// The span views a static array, so it outlives the call.
std::span<const std::string_view> strategy_names() noexcept {
  return kNames;
}

}  // namespace kelto::strategies
