// accuracy_risk: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(accuracy_risk, "Detects generated code without tests or verification",
                        R"([{"tool":"write"}])");

TEST(Detections, AccuracyRisk) {
  const Expected risk{R"([["no_tests"]])",
                      "Code generated but no tests executed",
                      "WriteFile without subsequent test execution",
                      "nudge",
                      0.8,
                      Severity::warning};
  run_cases("accuracy_risk",
            {
                {"a write and no test run", R"([{"tool":"write"},{"content":"done"}])", {risk}},
                {"a test run before the write clears it",
                 R"([{"content":"ran cargo test"},{"tool":"write"}])",
                 {}},
                {"a test run after the write clears it",
                 R"([{"tool":"write"},{"content":"pytest -q"}])",
                 {}},
                {"Write with a capital is not a write", R"([{"tool":"Write"}])", {}},
                {"markers are case-sensitive and read from content only",
                 R"([{"tool":"write"},{"content":"Test suite: TESTS"},{"output":"cargo test"},
                     {"content":["pytest"]}])",
                 {risk}},
                {"no write, no finding", R"([{"tool":"read"},{"content":"done"}])", {}},
            });
}

}  // namespace
}  // namespace kelto::detectors
