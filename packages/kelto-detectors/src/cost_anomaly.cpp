// cost_anomaly: the latest turn cost far above the cost of the first turns.

#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"cost_per_turn"};

// The values every preset uses.
struct CostAnomalyParams {
  double spike_multiplier = 3.0;
};

constexpr std::string_view kStrategies[] = {"degrade", "escalate"};
// The baseline is the mean of the first turns only; it never moves on.
constexpr std::size_t kBaselineTurns = 5;
constexpr double kSevereRatio = 5.0;

class CostAnomalyDetector final : public harness::Detector {
 public:
  explicit CostAnomalyDetector(const CostAnomalyParams& params) : params_(params) {}

  std::string_view name() const noexcept override { return "cost_anomaly"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects cost spikes vs historical baseline";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    // Only the first five costs and the last one matter, so none is stored.
    std::size_t seen = 0;
    double baseline_sum = 0.0;
    double current = 0.0;
    for (const harness::Observation& observation : observations) {
      double cost = 0.0;
      if (!detail::read_number(observation, "cost_per_turn", cost)) continue;
      if (seen < kBaselineTurns) baseline_sum += cost;
      current = cost;
      ++seen;
    }
    if (seen < kBaselineTurns) return {};

    const double baseline = baseline_sum / double(kBaselineTurns);
    const double multiplier = params_.spike_multiplier;
    if (!(baseline > 0.0 && current > baseline * multiplier)) return {};

    const double ratio = current / baseline;
    std::vector<harness::Detection> found;
    found.push_back(detail::make_detection(
        agent_id, harness::kind::CostAnomaly{baseline, current, ratio},
        detail::concat({"Cost spike: $", sdk::format_fixed(current, 4), " vs avg $",
                        sdk::format_fixed(baseline, 4)}),
        detail::concat({"Cost ", sdk::format_fixed(ratio, 1), "x baseline"}), kStrategies,
        detail::capped((ratio - 1.0) / multiplier),
        ratio > kSevereRatio ? harness::Severity::error : harness::Severity::warning));
    return found;
  }

 private:
  CostAnomalyParams params_;
};

}  // namespace

harness::DetectorPtr make_cost_anomaly() {
  return std::make_shared<CostAnomalyDetector>(CostAnomalyParams{});
}

}  // namespace kelto::detectors
