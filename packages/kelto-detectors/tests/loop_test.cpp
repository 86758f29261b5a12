// loop: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

// Registers the loop contract and checks how repeated tool names are counted. A name is reported
// once it reaches four calls, with one detection per name, and the calls need not be consecutive.
// The trigger is the smallest list that fires: four calls of one tool.
KELTO_DETECTOR_CONTRACT(
    loop, "Detects when an agent calls the same tool repeatedly without progress",
    R"([{"tool_name":"t"},{"tool_name":"t"},{"tool_name":"t"},{"tool_name":"t"}])");

TEST(Detections, Loop) {
  const std::string strategies = "nudge, interject, replace";
  // In the first row "search" has four calls and is reported, while "read" stops at three. In the
  // second, "edit" with 7 calls is a warning and "search" with 8, twice the threshold, an error;
  // "edit" comes first because it was called first. The third row spreads its four calls over 17
  // observations. In the last, "grep" counts only three times, as the other spellings, the number
  // and the "tool" key add nothing.
  run_cases(
      "loop",
      {
          {"four calls of one tool",
           series("tool_name", {"\"search\"", "\"read\"", "\"search\"", "\"read\"", "\"search\"",
                                "\"read\"", "\"search\""}),
           {{R"(["search", 4, 4])", "Agent called 'search' 4 times in 10 turns — possible loop",
             "Tool 'search' called 4 times, threshold=4", strategies, 1.0, Severity::warning}}},
          {"names report in order of first call; eight calls is an error",
           series("tool_name", {"\"edit\"", "\"search\"", "\"search\"", "\"edit\"", "\"search\"",
                                "\"edit\"", "\"search\"", "\"edit\"", "\"search\"", "\"edit\"",
                                "\"search\"", "\"edit\"", "\"search\"", "\"edit\"", "\"search\""}),
           {{R"(["edit", 7, 7])", "Agent called 'edit' 7 times in 10 turns — possible loop",
             "Tool 'edit' called 7 times, threshold=4", strategies, 1.0, Severity::warning},
            {R"(["search", 8, 8])", "Agent called 'search' 8 times in 10 turns — possible loop",
             "Tool 'search' called 8 times, threshold=4", strategies, 1.0, Severity::error}}},
          {"counting spans the whole list, past the window",
           R"([{"tool_name":"grep"},{},{},{},{},{},{},{},{},{},{},{},
               {"tool_name":"grep"},{"tool_name":"grep"},{},{},{"tool_name":"grep"}])",
           {{R"(["grep", 4, 4])", "Agent called 'grep' 4 times in 10 turns — possible loop",
             "Tool 'grep' called 4 times, threshold=4", strategies, 1.0, Severity::warning}}},
          {"names are compared as written; non-text names are skipped",
           R"([{"tool_name":"grep"},{"tool_name":"GREP"},{"tool_name":"grep"},{"tool_name":"Grep"},
               {"tool_name":"grep"},{"tool_name":7},{"tool":"grep"}])",
           {}},
      });
}

}  // namespace
}  // namespace kelto::detectors
