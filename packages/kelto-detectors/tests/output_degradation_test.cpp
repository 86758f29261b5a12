// output_degradation: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(
    output_degradation, "Detects declining output quality over time",
    R"([{"quality_score":1},{"quality_score":1},{"quality_score":1},{"quality_score":0}])");

TEST(Detections, OutputDegradation) {
  const std::string strategies = "replace, compact";
  const Expected third{"[-0.3333333333333333, 3]",
                       "Output quality declining (0.33/turn)",
                       "Quality decline: 0.33/turn over 3 turns",
                       strategies,
                       1.0,
                       Severity::warning};
  run_cases(
      "output_degradation",
      {
          {"a decline of exactly 0.3 per turn does not fire",
           series("quality_score", {"0.9", "0.5", "0.2", "0.0"}),
           {}},
          {"a decline of a third per turn fires",
           series("quality_score", {"0.9", "0.5", "0.2", "-0.1"}),
           {third}},
          // The falls are summed in a fixed order, so borderline cases
          // always land on the same side of the threshold: here the
          // turn-by-turn sum exceeds it by one rounding step where
          // (first - last) / 3 would not.
          {"the falls are added up turn by turn",
           series("quality_score", {"0.9", "0.1", "0.2", "0.0"}),
           {{"[-0.30000000000000004, 3]", "Output quality declining (0.30/turn)",
             "Quality decline: 0.30/turn over 3 turns", strategies, 1.0, Severity::warning}}},
          {"only the last four scores count",
           series("quality_score", {"0.0", "0.1", "0.9", "0.5", "0.2", "-0.1"}),
           {third}},
          {"a recovery at the end clears it",
           series("quality_score", {"0.9", "0.5", "0.2", "-0.1", "0.5"}),
           {}},
          {"above twice the threshold is an error",
           series("quality_score", {"3", "2", "1", "0"}),
           {{"[-1.0, 3]", "Output quality declining (1.00/turn)",
             "Quality decline: 1.00/turn over 3 turns", strategies, 1.0, Severity::error}}},
          {"three scores are not enough", series("quality_score", {"0.9", "0.2", "-0.5"}), {}},
          {"non-numbers are skipped",
           series("quality_score", {"0.9", "\"low\"", "0.5", "0.2", "[0]", "-0.1"}),
           {third}},
      });
}

}  // namespace
}  // namespace kelto::detectors
