// cost_anomaly: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(
    cost_anomaly, "Detects cost spikes vs historical baseline",
    R"([{"cost_per_turn":1},{"cost_per_turn":1},{"cost_per_turn":1},{"cost_per_turn":1},
         {"cost_per_turn":1},{"cost_per_turn":9}])");

TEST(Detections, CostAnomaly) {
  const std::string strategies = "degrade, escalate";
  run_cases(
      "cost_anomaly",
      {
          {"last cost four times the baseline",
           series("cost_per_turn", {"1", "1", "1", "1", "1", "4"}),
           {{"[1.0, 4.0, 4.0]", "Cost spike: $4.0000 vs avg $1.0000", "Cost 4.0x baseline",
             strategies, 1.0, Severity::warning}}},
          {"exactly three times is no spike",
           series("cost_per_turn", {"1", "1", "1", "1", "1", "3"}),
           {}},
          {"ratio five is still a warning",
           series("cost_per_turn", {"1", "1", "1", "1", "1", "5"}),
           {{"[1.0, 5.0, 5.0]", "Cost spike: $5.0000 vs avg $1.0000", "Cost 5.0x baseline",
             strategies, 1.0, Severity::warning}}},
          {"ratio above five is an error",
           series("cost_per_turn", {"1", "1", "1", "1", "1", "6"}),
           {{"[1.0, 6.0, 6.0]", "Cost spike: $6.0000 vs avg $1.0000", "Cost 6.0x baseline",
             strategies, 1.0, Severity::error}}},
          {"the baseline stays the first five costs",
           series("cost_per_turn", {"1", "1", "1", "1", "1", "100", "100", "100", "3.5"}),
           {{"[1.0, 3.5, 3.5]", "Cost spike: $3.5000 vs avg $1.0000", "Cost 3.5x baseline",
             strategies, 2.5 / 3.0, Severity::warning}}},
          {"five costs suffice; the last is also part of the baseline",
           series("cost_per_turn", {"1", "1", "1", "1", "11"}),
           {{"[3.0, 11.0, 3.6666666666666665]", "Cost spike: $11.0000 vs avg $3.0000",
             "Cost 3.7x baseline", strategies, (11.0 / 3.0 - 1.0) / 3.0, Severity::warning}}},
          {"fewer than five costs say nothing",
           series("cost_per_turn", {"1", "1", "1", "100"}),
           {}},
          {"a zero baseline never fires",
           series("cost_per_turn", {"0", "0", "0", "0", "0", "5"}),
           {}},
          {"small costs print four decimals",
           series("cost_per_turn", {"0.0001", "0.0001", "0.0001", "0.0001", "0.0001", "0.00046"}),
           {{"[0.0001, 0.00046, 4.6]", "Cost spike: $0.0005 vs avg $0.0001", "Cost 4.6x baseline",
             strategies, 1.0, Severity::warning}}},
          {"texts and other keys are not costs",
           R"([{"cost_per_turn":1},{"cost_per_turn":"50"},{"turn_cost":50},{"cost_per_turn":1},
               {"cost_per_turn":1},{"cost_per_turn":null},{"cost_per_turn":1},
               {"cost_per_turn":1},{"cost_per_turn":4}])",
           {{"[1.0, 4.0, 4.0]", "Cost spike: $4.0000 vs avg $1.0000", "Cost 4.0x baseline",
             strategies, 1.0, Severity::warning}}},
      });
}

}  // namespace
}  // namespace kelto::detectors
