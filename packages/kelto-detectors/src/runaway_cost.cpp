// runaway_cost: turn costs that grow faster and faster (a positive mean
// second difference).

#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"cost_per_turn"};

// The values every preset uses.
struct RunawayCostParams {
  double acceleration_threshold = 1.2;
};

constexpr std::string_view kStrategies[] = {"degrade", "circuit_break"};
// Fewer turns than this say too little about acceleration.
constexpr std::size_t kMinTurns = 6;

class RunawayCostDetector final : public harness::Detector {
 public:
  explicit RunawayCostDetector(const RunawayCostParams& params) : params_(params) {}

  std::string_view name() const noexcept override { return "runaway_cost"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects accelerating cost (2nd derivative)";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    // The differences are formed as the costs stream by, in the same order
    // and with the same roundings as from a stored list of them.
    std::size_t seen = 0;
    double previous = 0.0;
    double previous_step = 0.0;
    double second_sum = 0.0;
    for (const harness::Observation& observation : observations) {
      double cost = 0.0;
      if (!detail::read_number(observation, "cost_per_turn", cost)) continue;
      if (seen >= 1) {
        const double step = cost - previous;
        if (seen >= 2) second_sum += step - previous_step;
        previous_step = step;
      }
      previous = cost;
      ++seen;
    }
    if (seen < kMinTurns) return {};

    const double acceleration = second_sum / double(seen - 2);
    const double threshold = params_.acceleration_threshold;
    if (!(acceleration > threshold)) return {};

    const std::string shown = sdk::format_fixed(acceleration, 4);
    std::vector<harness::Detection> found;
    found.push_back(detail::make_detection(
        agent_id, harness::kind::RunawayCost{acceleration},
        detail::concat({"Runaway cost: accelerating at $", shown, "/turn²"}),
        detail::concat({"Cost acceleration: ", shown}), kStrategies,
        detail::capped(acceleration / threshold),
        acceleration > 2 * threshold ? harness::Severity::error : harness::Severity::warning));
    return found;
  }

 private:
  RunawayCostParams params_;
};

}  // namespace

harness::DetectorPtr make_runaway_cost() {
  return std::make_shared<RunawayCostDetector>(RunawayCostParams{});
}

}  // namespace kelto::detectors
