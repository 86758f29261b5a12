/*
 * Turns the totals a live harness has gathered into a health score. One table ties each detection
 * kind to a dimension; live_health starts the dimensions at 1.0, subtracts failed tool calls and
 * weighted findings, clamps, and averages. health_dimension_of answers from the same table, so the
 * name it gives agrees with the dimension that was lowered. Nothing is kept between calls: the
 * score follows from the totals passed in.
 */
#include "session/live_health.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace kelto::server::session {
namespace {

// The dimensions a live session rates; communication and memory are not.
enum class HealthDimension : std::uint8_t {
  token_efficiency,
  latency,
  cost,
  accuracy,
  orchestration,
  security,
  reliability,
  context_quality,
  compliance,
  diversity,
};
// Indexed by the value of HealthDimension, so both lists must keep the same order. The length of
// this one also sizes the score array and divides the sum.
constexpr std::string_view kHealthDimensionNames[] = {
    "token_efficiency", "latency",         "cost",       "accuracy",  "orchestration", "security",
    "reliability",      "context_quality", "compliance", "diversity",
};
constexpr std::size_t kHealthDimensionCount = std::size(kHealthDimensionNames);

struct HealthKindRow {
  std::string_view kind;
  HealthDimension dimension;
};

// Kinds may share a dimension, and their findings then add up: cost_anomaly and runaway_cost both
// lower cost.
constexpr HealthKindRow kHealthDimensionOfKind[] = {
    {"loop", HealthDimension::token_efficiency},
    {"stale_context", HealthDimension::context_quality},
    {"cost_anomaly", HealthDimension::cost},
    {"deadlock", HealthDimension::reliability},
    {"hallucination", HealthDimension::accuracy},
    {"prompt_injection", HealthDimension::security},
    {"secret_leak", HealthDimension::security},
    {"variety_collapse", HealthDimension::diversity},
    {"conversation_stall", HealthDimension::latency},
    {"goal_drift", HealthDimension::orchestration},
    {"model_mismatch", HealthDimension::orchestration},
    {"accuracy_risk", HealthDimension::accuracy},
    {"runaway_cost", HealthDimension::cost},
    {"resource_exhaustion", HealthDimension::context_quality},
    {"output_degradation", HealthDimension::accuracy},
    {"compliance_gap", HealthDimension::compliance},
};

// By severity: Info, Warning, Error, Critical.
constexpr std::array<double, harness::kSeverityCount> kHealthSeverityWeight = {0.05, 0.1, 0.25,
                                                                               0.5};

// Null for a kind without a row; both callers check for it.
const HealthKindRow* health_row_of(std::string_view kind) noexcept {
  for (const HealthKindRow& row : kHealthDimensionOfKind) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// With the last finding at event 30, the trend is degrading up to event 49 (19 events later) and
// improving from event 50. The case without findings goes first, as there is no event to measure
// from.
HealthTrend health_trend_of(const harness::LiveTotals& totals) {
  if (totals.detections == 0) return HealthTrend::stable;
  return totals.events - totals.last_detection_at < kHealthTrendEvents ? HealthTrend::degrading
                                                                       : HealthTrend::improving;
}

}  // namespace

std::string_view health_dimension_of(std::string_view kind) noexcept {
  const HealthKindRow* row = health_row_of(kind);
  return row != nullptr ? kHealthDimensionNames[static_cast<std::size_t>(row->dimension)]
                        : std::string_view{};
}

HealthScore live_health(const harness::LiveTotals& totals, std::string agent_id) {
  std::array<double, kHealthDimensionCount> score;
  // A dimension that nothing lowers stays at 1.0 and still counts in the mean.
  score.fill(1.0);
  const auto dimension = [&](HealthDimension which) -> double& {
    return score[static_cast<std::size_t>(which)];
  };
  // Guards the division when no tool was called. With 2 failures in 8 calls, reliability drops to
  // 0.75 before any findings are taken off.
  if (totals.tool_calls > 0) {
    dimension(HealthDimension::reliability) -=
        double(totals.failed_tool_calls) / double(totals.tool_calls);
  }
  for (std::size_t kind = 0; kind < totals.by_kind.size(); ++kind) {
    const HealthKindRow* row = health_row_of(harness::kind_name(kind));
    if (row == nullptr) continue;
    for (std::size_t severity = 0; severity < harness::kSeverityCount; ++severity) {
      // Two warnings and one error of kind "loop" leave token_efficiency at 1 - 0.2 - 0.25 = 0.55;
      // with the other nine at 1.0 the overall score is 0.955.
      dimension(row->dimension) -=
          double(totals.by_kind[kind][severity]) * kHealthSeverityWeight[severity];
    }
  }
  double sum = 0.0;
  // Clamping waits until everything is subtracted and comes before the sum. Three critical
  // findings would give -0.5, which counts as 0 and does not pull the mean down further. The loop
  // writes through a reference, so the fields below get the clamped values.
  for (double& value : score) {
    value = std::clamp(value, 0.0, 1.0);
    sum += value;
  }

  HealthScore health;
  health.agent_id = std::move(agent_id);
  health.overall = sum / double(kHealthDimensionCount);
  health.trend = health_trend_of(totals);
  // Copied member by member, so a new dimension needs a line here as well as in the enum and the
  // names.
  auto& d = health.dimensions;
  d.token_efficiency = dimension(HealthDimension::token_efficiency);
  d.latency = dimension(HealthDimension::latency);
  d.cost = dimension(HealthDimension::cost);
  d.accuracy = dimension(HealthDimension::accuracy);
  d.orchestration = dimension(HealthDimension::orchestration);
  d.security = dimension(HealthDimension::security);
  d.reliability = dimension(HealthDimension::reliability);
  d.context_quality = dimension(HealthDimension::context_quality);
  d.compliance = dimension(HealthDimension::compliance);
  d.diversity = dimension(HealthDimension::diversity);
  return health;
}

}  // namespace kelto::server::session
