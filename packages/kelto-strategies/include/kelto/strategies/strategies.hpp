#pragma once

#include <span>
#include <string_view>

#include "kelto/harness/plugin.hpp"

namespace kelto::strategies {

struct CompactParams {
  double target_ratio = 0.6;  // the value every preset uses
};

harness::StrategyPtr make_nudge();
harness::StrategyPtr make_degrade();
harness::StrategyPtr make_fork();
harness::StrategyPtr make_compact(const CompactParams& params = {});
harness::StrategyPtr make_diversify();
harness::StrategyPtr make_reroute();
harness::StrategyPtr make_escalate();
harness::StrategyPtr make_rollback();
harness::StrategyPtr make_pause();
harness::StrategyPtr make_interject();
harness::StrategyPtr make_quarantine();
harness::StrategyPtr make_replace();
harness::StrategyPtr make_isolate();
harness::StrategyPtr make_circuit_break();

// A fresh strategy built with the default parameters, or nullptr for an
// unknown name.
harness::StrategyPtr make_strategy(std::string_view name);

// Every member's name, in listing order.
std::span<const std::string_view> strategy_names() noexcept;

}  // namespace kelto::strategies
