// deadlock: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(deadlock, "Detects circular wait between agents",
                        R"([{"waiting_agent":"a","waiting_for":"a","wait_duration_secs":60}])");

TEST(Detections, Deadlock) {
  const auto deadlock = [](std::string a, std::string b, int secs) {
    const std::string s = std::to_string(secs);
    return Expected{json::array({json::array({a, b}), secs}).dump(),
                    "Deadlock: " + a + "↔" + b + " (" + s + "s)",
                    "Circular wait " + s + "s",
                    "reroute",
                    1.0,
                    Severity::error};
  };
  run_cases("deadlock",
            {
                {"only the first wait has to reach the timeout",
                 R"([{"waiting_agent":"A","waiting_for":"B","wait_duration_secs":61},
               {"waiting_agent":"B","waiting_for":"A","wait_duration_secs":5}])",
                 {deadlock("A", "B", 61)}},
                {"both waits long: one finding per direction, in order of first wait",
                 R"([{"waiting_agent":"planner","waiting_for":"coder","wait_duration_secs":75},
               {"waiting_agent":"coder","waiting_for":"planner","wait_duration_secs":60}])",
                 {deadlock("planner", "coder", 75), deadlock("coder", "planner", 60)}},
                {"an agent waiting for itself",
                 R"([{"waiting_agent":"A","waiting_for":"A",
               "wait_duration_secs":60}])",
                 {deadlock("A", "A", 60)}},
                {"both waits short",
                 R"([{"waiting_agent":"A","waiting_for":"B","wait_duration_secs":59},
               {"waiting_agent":"B","waiting_for":"A","wait_duration_secs":59}])",
                 {}},
                {"a float, a negative or a text wait is skipped",
                 R"([{"waiting_agent":"A","waiting_for":"B","wait_duration_secs":61.5},
               {"waiting_agent":"B","waiting_for":"C","wait_duration_secs":-61},
               {"waiting_agent":"C","waiting_for":"B","wait_duration_secs":"61"},
               {"waiting_agent":"B","waiting_for":"A","wait_duration_secs":1}])",
                 {}},
                {"a later wait of the same agent replaces the earlier",
                 R"([{"waiting_agent":"A","waiting_for":"B","wait_duration_secs":61},
               {"waiting_agent":"B","waiting_for":"A","wait_duration_secs":5},
               {"waiting_agent":"A","waiting_for":"C","wait_duration_secs":90}])",
                 {}},
                {"the replacing wait keeps the agent's place",
                 R"([{"waiting_agent":"A","waiting_for":"C","wait_duration_secs":1},
               {"waiting_agent":"B","waiting_for":"A","wait_duration_secs":70},
               {"waiting_agent":"A","waiting_for":"B","wait_duration_secs":80}])",
                 {deadlock("A", "B", 80), deadlock("B", "A", 70)}},
                {"a cycle of three is no mutual wait",
                 R"([{"waiting_agent":"A","waiting_for":"B","wait_duration_secs":99},
               {"waiting_agent":"B","waiting_for":"C","wait_duration_secs":99},
               {"waiting_agent":"C","waiting_for":"A","wait_duration_secs":99}])",
                 {}},
            });
}

}  // namespace
}  // namespace kelto::detectors
