// output_degradation: quality scores falling steeply over the last turns.

#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"quality_score"};

// The values every preset uses.
struct OutputDegradationParams {
  double decline_threshold = 0.3;
};

constexpr std::string_view kStrategies[] = {"replace", "compact"};
// The last four scores span the three turns the decline is averaged over.
constexpr std::uint32_t kTurns = 3;

class OutputDegradationDetector final : public harness::Detector {
 public:
  explicit OutputDegradationDetector(const OutputDegradationParams& params) : params_(params) {}

  std::string_view name() const noexcept override { return "output_degradation"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects declining output quality over time";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    // The last four scores, oldest first.
    double last[kTurns + 1] = {};
    std::size_t seen = 0;
    for (const harness::Observation& observation : observations) {
      double score = 0.0;
      if (!detail::read_number(observation, "quality_score", score)) continue;
      for (std::size_t i = 0; i < kTurns; ++i) last[i] = last[i + 1];
      last[kTurns] = score;
      ++seen;
    }
    if (seen < kTurns + 1) return {};

    const auto [s1, s2, s3, s4] = last;
    // Summed in this order on purpose: it decides which side of the threshold
    // the borderline cases fall on.
    const double decline = ((s4 - s3) + ((s2 - s1) + (s3 - s2))) / -3.0;
    const double threshold = params_.decline_threshold;
    if (!(decline > threshold)) return {};

    const std::string shown = sdk::format_fixed(decline, 2);
    std::vector<harness::Detection> found;
    found.push_back(detail::make_detection(
        agent_id, harness::kind::OutputDegradation{-decline, kTurns},
        detail::concat({"Output quality declining (", shown, "/turn)"}),
        detail::concat({"Quality decline: ", shown, "/turn over 3 turns"}), kStrategies,
        detail::capped(decline / threshold),
        decline > 2 * threshold ? harness::Severity::error : harness::Severity::warning));
    return found;
  }

 private:
  OutputDegradationParams params_;
};

}  // namespace

harness::DetectorPtr make_output_degradation() {
  return std::make_shared<OutputDegradationDetector>(OutputDegradationParams{});
}

}  // namespace kelto::detectors
