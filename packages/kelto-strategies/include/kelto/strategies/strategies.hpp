#pragma once

#include <span>
#include <string_view>

#include "kelto/harness/plugin.hpp"

namespace kelto::strategies {

// make_<name>(): a fresh member built as every preset builds it.
#define KELTO_STRATEGY(name, server_rank) harness::StrategyPtr make_##name();
#include "kelto/harness/strategies.def"
#undef KELTO_STRATEGY

struct CompactParams {
  double target_ratio = 0.6;  // what make_compact() uses
};
harness::StrategyPtr make_compact(const CompactParams& params);

// A fresh strategy built with the default parameters, or nullptr for an
// unknown name.
harness::StrategyPtr make_strategy(std::string_view name);

// Every member's name, in listing order.
std::span<const std::string_view> strategy_names() noexcept;

}  // namespace kelto::strategies
