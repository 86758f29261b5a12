// goal_drift: the agent's latest output no longer opens like its task.

#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"
#include "kelto/sdk/text.hpp"

namespace kelto::detectors {
namespace {

// The values every preset uses.
struct GoalDriftParams {
  // Scores are only 0.3 or 1.0, so a threshold above 0.3 and up to 1.0 gives the same verdicts; at
  // 0.3 or below nothing is reported.
  double similarity_threshold = 0.4;
};

constexpr std::string_view kStrategies[] = {"nudge", "interject"};
constexpr std::size_t kPrefixBytes = 50;
// A coarse measure with two values only: on track, or not.
constexpr double kSame = 1.0;
constexpr double kDifferent = 0.3;

// The prefixes must match byte for byte, case and spacing included. Text shorter than kPrefixBytes
// is compared whole, so "Fix it" against "Fix it now" scores 0.3.
double similarity(std::string_view task, std::string_view output) noexcept {
  // Without this test two empty texts would compare equal and score as on track.
  if (task.empty() || output.empty()) return kDifferent;
  return sdk::prefix_bytes(task, kPrefixBytes) == sdk::prefix_bytes(output, kPrefixBytes)
             ? kSame
             : kDifferent;
}

class GoalDriftDetector final : public harness::Detector {
 public:
  explicit GoalDriftDetector(const GoalDriftParams& params) : params_(params) {}

  std::string_view name() const noexcept override { return "goal_drift"; }
  std::string_view description() const noexcept override {
    return "Detects when agent diverges from original task";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    // front() and back() below need at least one observation.
    if (observations.empty()) return {};
    // The task as first stated against the output as it stands now.
    const std::string* task =
        detail::text_of(detail::member(observations.front(), "original_task"));
    if (task == nullptr) return {};
    // With a single observation, front and back are the same one, so it must carry both fields.
    const std::string* output =
        detail::text_of(detail::member(observations.back(), "current_output"));
    if (output == nullptr) return {};

    const double score = similarity(*task, *output);
    // A score equal to the threshold counts as on track.
    if (!(score < params_.similarity_threshold)) return {};

    const std::string percent = sdk::format_fixed(score * 100, 0);
    std::vector<harness::Detection> found;
    // A mismatch scores 0.3, so both texts say 30% and the confidence is 1.0 - 0.3 = 0.7.
    found.push_back(detail::make_detection(
        agent_id, harness::kind::GoalDrift{score},
        detail::concat({"Agent drifted from goal (similarity: ", percent, "%)"}),
        detail::concat({"Task similarity dropped to ", percent, "%"}), kStrategies, 1.0 - score,
        harness::Severity::warning));
    return found;
  }

 private:
  GoalDriftParams params_;
};

}  // namespace

harness::DetectorPtr make_goal_drift() {
  return std::make_shared<GoalDriftDetector>(GoalDriftParams{});
}

}  // namespace kelto::detectors
