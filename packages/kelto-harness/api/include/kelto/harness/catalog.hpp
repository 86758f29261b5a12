/*
 * Builds constexpr arrays of names by including each .def table under a macro that keeps only the
 * name, so a row added to a table appears here without further edits. Strategies are listed twice,
 * in table order and by server rank.
 */
#pragma once

// The name lists the module reports, read from the vocabulary tables.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace kelto::harness::catalog {

inline constexpr std::array kPresets = {
#define KELTO_PRESET(id, name) std::string_view(name),
#include "kelto/harness/presets.def"
};

inline constexpr std::array kDetectors = {
#define KELTO_DETECTOR(name, ...) std::string_view(#name),
#include "kelto/harness/detectors.def"
#undef KELTO_DETECTOR
};

inline constexpr std::array kObservers = {
#define KELTO_OBSERVER(name) std::string_view(#name),
#include "kelto/harness/observers.def"
#undef KELTO_OBSERVER
};

inline constexpr std::array kStrategies = {
#define KELTO_STRATEGY(name, server_rank) std::string_view(#name),
#include "kelto/harness/strategies.def"
#undef KELTO_STRATEGY
};

// The strategies in the server's listing order.
inline constexpr auto kServerStrategies = [] {
  // Ranks in table order, so kRanks[i] belongs to kStrategies[i].
  constexpr std::size_t kRanks[] = {
#define KELTO_STRATEGY(name, server_rank) server_rank,
#include "kelto/harness/strategies.def"
#undef KELTO_STRATEGY
  };
  std::array<std::string_view, kStrategies.size()> ordered{};
  // A rank past the end makes at() throw, which fails compilation here.
  for (std::size_t i = 0; i < kStrategies.size(); ++i) ordered.at(kRanks[i]) = kStrategies[i];
  return ordered;
}();
// Two strategies sharing a rank would leave another slot empty.
static_assert(std::ranges::none_of(kServerStrategies, &std::string_view::empty),
              "every strategy has its own server rank");

}  // namespace kelto::harness::catalog
