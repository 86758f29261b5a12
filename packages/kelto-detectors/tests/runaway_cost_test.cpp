// runaway_cost: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(
    runaway_cost, "Detects accelerating cost (2nd derivative)",
    R"([{"cost_per_turn":0},{"cost_per_turn":0},{"cost_per_turn":0},{"cost_per_turn":0},
         {"cost_per_turn":0},{"cost_per_turn":9}])");

TEST(Detections, RunawayCost) {
  const std::string strategies = "degrade, circuit_break";
  run_cases(
      "runaway_cost",
      {
          {"mean second difference 1.5",
           series("cost_per_turn", {"0", "0", "0", "2", "6", "12"}),
           {{"[1.5]", "Runaway cost: accelerating at $1.5000/turn²", "Cost acceleration: 1.5000",
             strategies, 1.0, Severity::warning}}},
          {"five costs are not enough", series("cost_per_turn", {"0", "0", "2", "6", "12"}), {}},
          {"above twice the threshold is an error",
           series("cost_per_turn", {"0", "0", "0", "4", "12", "24"}),
           {{"[3.0]", "Runaway cost: accelerating at $3.0000/turn²", "Cost acceleration: 3.0000",
             strategies, 1.0, Severity::error}}},
          {"steady growth does not accelerate",
           series("cost_per_turn", {"1", "2", "3", "4", "5", "6", "7"}),
           {}},
          {"non-numbers are skipped",
           R"([{"cost_per_turn":0},{"cost_per_turn":"9"},{"cost_per_turn":0},
                     {"cost_per_turn":0},{"cost_per_turn":2.0},{"cost_per_turn":6},
                     {"cost_per_turn":false},{"cost_per_turn":12}])",
           {{"[1.5]", "Runaway cost: accelerating at $1.5000/turn²", "Cost acceleration: 1.5000",
             strategies, 1.0, Severity::warning}}},
      });
}

}  // namespace
}  // namespace kelto::detectors
