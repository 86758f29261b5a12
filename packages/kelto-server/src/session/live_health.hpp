#pragma once

// A live session's health score, made from what its harness found.
//
// Each detection kind weighs on one dimension: every finding takes off its
// severity's weight (Info 0.05, Warning 0.1, Error 0.25, Critical 0.5), down
// to 0. Reliability also loses the share of tool calls that failed.
// Communication and memory stay absent: nothing a single agent reports rates
// them. The overall score is the mean of the present dimensions. The trend is
// Degrading while a finding came within the last kHealthTrendEvents events,
// Improving once the findings are older than that, Stable without any.

#include <cstdint>
#include <string>
#include <string_view>

#include "kelto/harness/live_totals.hpp"
#include "session/health_score.hpp"

namespace kelto::server::session {

inline constexpr std::uint64_t kHealthTrendEvents = 20;

HealthScore live_health(const harness::LiveTotals& totals, std::string agent_id);

// The dimension a detection kind weighs on ("token_efficiency", ...); empty
// for a kind no dimension takes.
std::string_view health_dimension_of(std::string_view kind) noexcept;

}  // namespace kelto::server::session
