// A live session's health score from its figures: which dimension each
// finding weighs on, by how much, and the trend.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "kelto/harness/catalog.hpp"
#include "session/live_health.hpp"

namespace kelto::server::session {
namespace {

using harness::Severity;

std::size_t detector_row(std::string_view kind) {
  for (std::size_t i = 0; i < harness::catalog::kDetectors.size(); ++i) {
    if (harness::catalog::kDetectors[i] == kind) return i;
  }
  // An unknown name fails the test but still returns a valid row, so the caller's indexing stays
  // in range.
  ADD_FAILURE() << "no detector " << kind;
  return 0;
}

// Records findings as if they had just happened: last_detection_at takes the current event count,
// so a test must set totals.events before calling this.
void report_finding(harness::LiveTotals& totals, std::string_view kind, Severity severity,
                    std::uint64_t times = 1) {
  totals.by_kind[detector_row(kind)][static_cast<std::size_t>(severity)] += times;
  totals.detections += times;
  totals.last_detection_at = totals.events;
}

TEST(LiveHealth, EveryDetectorWeighsOnADimension) {
  for (std::string_view kind : harness::catalog::kDetectors) {
    EXPECT_FALSE(health_dimension_of(kind).empty()) << kind;
  }
}

TEST(LiveHealth, AQuietSessionIsHealthyAndStable) {
  harness::LiveTotals totals;
  totals.events = 40;
  const auto health = live_health(totals, "a");
  EXPECT_EQ(health.agent_id, "a");
  EXPECT_DOUBLE_EQ(health.overall, 1.0);
  EXPECT_EQ(health.trend, HealthTrend::stable);
  // These two dimensions stay empty when the totals hold nothing about them, and the overall score
  // is still a full 1.0.
  EXPECT_FALSE(health.dimensions.communication.has_value());
  EXPECT_FALSE(health.dimensions.memory.has_value());
  EXPECT_EQ(health.dimensions.diversity, 1.0);
}

// The member pointer lets one loop check a different dimension for each row.
struct HealthCase {
  std::string_view kind;
  Severity severity;
  std::uint64_t times;
  double HealthDimensions::*dimension;
  double expected;
};

TEST(LiveHealth, FindingsTakeTheirSeveritysWeightOffTheirDimension) {
  // The rows imply a cost per finding of 0.5 for critical, 0.25 for error, 0.1 for warning and
  // 0.05 for info. Three warnings leave 1 - 0.3 = 0.7, and five criticals would give -1.5 without
  // the floor.
  const HealthCase rows[] = {
      {"secret_leak", Severity::critical, 1, &HealthDimensions::security, 0.5},
      {"prompt_injection", Severity::error, 1, &HealthDimensions::security, 0.75},
      {"loop", Severity::warning, 3, &HealthDimensions::token_efficiency, 0.7},
      {"runaway_cost", Severity::info, 2, &HealthDimensions::cost, 0.9},
      {"hallucination", Severity::critical, 5, &HealthDimensions::accuracy, 0.0},  // floored
  };
  for (const HealthCase& row : rows) {
    harness::LiveTotals totals;
    totals.events = 10;
    report_finding(totals, row.kind, row.severity, row.times);
    const auto health = live_health(totals, "a");
    EXPECT_NEAR(health.dimensions.*row.dimension, row.expected, 1e-9) << row.kind;
    // The overall score is the mean of ten dimensions, nine of them untouched at 1.0. The "loop"
    // row gives (9 + 0.7) / 10 = 0.97.
    EXPECT_NEAR(health.overall, (9.0 + row.expected) / 10.0, 1e-9) << row.kind;
  }
}

TEST(LiveHealth, FailedToolCallsLowerReliability) {
  harness::LiveTotals totals;
  totals.tool_calls = 4;
  // One failure in four calls leaves 1 - 1/4 = 0.75.
  totals.failed_tool_calls = 1;
  EXPECT_DOUBLE_EQ(live_health(totals, "a").dimensions.reliability, 0.75);
}

TEST(LiveHealth, TheTrendFollowsTheLatestFinding) {
  harness::LiveTotals totals;
  totals.events = 5;
  report_finding(totals, "loop", Severity::warning);
  // The finding was recorded at event 5, so it is now kHealthTrendEvents - 1 events old, the last
  // age that still counts as degrading. One more event tips the trend to improving.
  totals.events += kHealthTrendEvents - 1;
  EXPECT_EQ(live_health(totals, "a").trend, HealthTrend::degrading);
  totals.events += 1;
  EXPECT_EQ(live_health(totals, "a").trend, HealthTrend::improving);
}

}  // namespace
}  // namespace kelto::server::session
