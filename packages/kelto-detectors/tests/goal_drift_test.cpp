// goal_drift: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

// Registers the goal_drift contract during static initialisation, then sends a table of cases
// through run_cases, which builds a fresh detector for each. The rows fix which two texts are
// compared, the task of the first observation and the output of the last, and that only their
// opening 50 bytes count. Rows that fire share one Expected, because the reported similarity does
// not depend on how far the texts differ.
KELTO_DETECTOR_CONTRACT(goal_drift, "Detects when agent diverges from original task",
                        R"([{"original_task":"a","current_output":"b"}])");

TEST(Detections, GoalDrift) {
  const std::string strategies = "nudge, interject";
  // Similarity and confidence add up to one, 0.3 and 0.7. A single changed capital gives the same
  // figures as an unrelated output.
  const Expected drift{"[0.3]",
                       "Agent drifted from goal (similarity: 30%)",
                       "Task similarity dropped to 30%",
                       strategies,
                       0.7,
                       Severity::warning};
  // Exactly 50 bytes, so whatever follows it in either text lies outside the comparison.
  const std::string head(50, 'h');
  // 49 bytes and then a two-byte character: the 50-byte prefix stops before
  // it, so outputs that differ only in that character still agree.
  const std::string head49(49, 'h');
  // Two empty texts fire although they are equal, so matching prefixes alone do not settle the
  // result. In the last row 'é' would end at byte 51 and is dropped, which leaves 49 bytes against
  // 50 ending in 'e': a drift.
  run_cases(
      "goal_drift",
      {
          {"any difference in the opening fires",
           R"([{"original_task":"Fix the login bug"},
               {"current_output":"Wrote a poem about spring"}])",
           {drift}},
          {"identical first 50 bytes never fire",
           "[{\"original_task\":" + quoted(head + " task") +
               "},{\"current_output\":" + quoted(head + " something else entirely") + "}]",
           {}},
          {"a shorter text is its own prefix",
           R"([{"original_task":"Fix the bug","current_output":"Fix the bug"}])",
           {}},
          {"case counts", R"([{"original_task":"Fix it","current_output":"fix it"}])", {drift}},
          {"an empty original task fires",
           R"([{"original_task":"","current_output":"x"}])",
           {drift}},
          {"an empty output fires", R"([{"original_task":"x","current_output":""}])", {drift}},
          {"two empty texts fire", R"([{"original_task":"","current_output":""}])", {drift}},
          {"one observation is compared with itself",
           R"([{"original_task":"Write docs","current_output":"Ship code"}])",
           {drift}},
          {"the task comes from the first observation only",
           R"([{"current_output":"x"},{"original_task":"a","current_output":"b"}])",
           {}},
          {"the output comes from the last observation only",
           R"([{"original_task":"a","current_output":"b"},{"tool_name":"t"}])",
           {}},
          {"a task that is not text gives nothing",
           R"([{"original_task":5,"current_output":"b"}])",
           {}},
          {"prefixes are cut at character boundaries",
           "[{\"original_task\":" + quoted(head49 + "é then more") +
               ",\"current_output\":" + quoted(head49 + "ж and other") + "}]",
           {}},
          {"prefixes of different lengths differ",
           "[{\"original_task\":" + quoted(head49 + "é") +
               ",\"current_output\":" + quoted(head49 + "ex") + "}]",
           {drift}},
      });
}

}  // namespace
}  // namespace kelto::detectors
