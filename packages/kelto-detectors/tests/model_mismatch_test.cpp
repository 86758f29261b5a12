// model_mismatch: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

// Registers the model_mismatch contract and checks when a task and the model given to it are
// reported as a poor match. Both must be text in the same observation, and a list yields at most
// one detection.
KELTO_DETECTOR_CONTRACT(model_mismatch, "Detects wrong model for task complexity",
                        R"([{"task":"design","model":"mini"}])");

TEST(Detections, ModelMismatch) {
  // Builds the expectation from the two texts that vary; the suggested model, strategy and
  // confidence are the same for each mismatch. Both are repeated exactly as the observation spells
  // them.
  const auto mismatch = [](std::string task, std::string model) {
    return Expected{json::array({"complex", model, "claude-sonnet-4-6"}).dump(),
                    "Complex task '" + task + "' assigned to cheap model " + model,
                    "Task complexity mismatch: " + task + " on " + model,
                    "escalate",
                    0.85,
                    Severity::warning};
  };
  // Case is ignored in the task, so "OPTIMIZE" counts as complex, but not in the model name. In
  // the third row the typo is no complex task, the second observation is reported, and the third,
  // which would also qualify, is not.
  run_cases("model_mismatch",
            {
                {"complex task on a cheap model",
                 R"([{"task":"Refactor the parser","model":"claude-haiku"}])",
                 {mismatch("Refactor the parser", "claude-haiku")}},
                {"the model name is matched as written",
                 R"([{"task":"Refactor the parser","model":"Claude-Haiku"}])",
                 {}},
                {"only the first mismatch is reported",
                 R"([{"task":"Fix a typo","model":"gpt-mini"},
               {"task":"OPTIMIZE the queries","model":"gemini-flash"},
               {"task":"design the API","model":"gpt-4o-mini"}])",
                 {mismatch("OPTIMIZE the queries", "gemini-flash")}},
                {"a complex task on a capable model is fine",
                 R"([{"task":"Migrate the database","model":"claude-opus"}])",
                 {}},
                {"task and model must sit in one observation",
                 R"([{"task":"implement auth"},{"model":"haiku"},{"task":"implement","model":5}])",
                 {}},
            });
}

}  // namespace
}  // namespace kelto::detectors
