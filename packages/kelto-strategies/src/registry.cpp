#include <array>

#include "kelto/strategies/strategies.hpp"

namespace kelto::strategies {
namespace {

struct Entry {
  std::string_view name;
  harness::StrategyPtr (*make)();
};

constexpr Entry kRegistry[] = {
#define KELTO_STRATEGY(name) {#name, [] { return make_##name(); }},
#include "kelto/strategies/strategies.def"
#undef KELTO_STRATEGY
};
static_assert(std::size(kRegistry) == 14);

constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kRegistry)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kRegistry[i].name;
  return names;
}();

}  // namespace

harness::StrategyPtr make_strategy(std::string_view name) {
  for (const Entry& entry : kRegistry) {
    if (entry.name == name) return entry.make();
  }
  return nullptr;
}

std::span<const std::string_view> strategy_names() noexcept {
  return kNames;
}

}  // namespace kelto::strategies
