#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kelto/harness/plugin.hpp"

namespace kelto::detectors {

// Construction parameters. The defaults are the values every preset uses.
struct LoopParams {
  std::uint32_t repeat_threshold = 4;
  std::uint32_t window = 10;  // shown in the message only
};
struct StaleContextParams {
  std::uint32_t read_threshold = 3;
  double pressure_threshold = 0.85;
};
struct CostAnomalyParams {
  double spike_multiplier = 3.0;
};
struct DeadlockParams {
  std::uint64_t wait_timeout_secs = 60;
};
struct HallucinationParams {
  std::string project_root = ".";
};
struct VarietyCollapseParams {
  double similarity_threshold = 0.85;
};
struct ConversationStallParams {
  std::uint64_t stall_timeout_secs = 45;
};
struct GoalDriftParams {
  double similarity_threshold = 0.4;
};
struct RunawayCostParams {
  double acceleration_threshold = 1.2;
};
struct ResourceExhaustionParams {
  double disk_limit = 80.0;
  double other_limit = 90.0;
};
struct OutputDegradationParams {
  double decline_threshold = 0.3;
};

harness::DetectorPtr make_loop(const LoopParams& params = {});
harness::DetectorPtr make_stale_context(const StaleContextParams& params = {});
harness::DetectorPtr make_cost_anomaly(const CostAnomalyParams& params = {});
harness::DetectorPtr make_deadlock(const DeadlockParams& params = {});
harness::DetectorPtr make_hallucination(const HallucinationParams& params = {});
harness::DetectorPtr make_prompt_injection();
harness::DetectorPtr make_secret_leak();
harness::DetectorPtr make_variety_collapse(const VarietyCollapseParams& params = {});
harness::DetectorPtr make_conversation_stall(const ConversationStallParams& params = {});
harness::DetectorPtr make_goal_drift(const GoalDriftParams& params = {});
harness::DetectorPtr make_model_mismatch();
harness::DetectorPtr make_accuracy_risk();
harness::DetectorPtr make_runaway_cost(const RunawayCostParams& params = {});
harness::DetectorPtr make_resource_exhaustion(const ResourceExhaustionParams& params = {});
harness::DetectorPtr make_output_degradation(const OutputDegradationParams& params = {});
harness::DetectorPtr make_compliance_gap();

// A fresh detector built with the default parameters, or nullptr for an
// unknown name.
harness::DetectorPtr make_detector(std::string_view name);

// Every member's name, in listing order.
std::span<const std::string_view> detector_names() noexcept;

}  // namespace kelto::detectors
