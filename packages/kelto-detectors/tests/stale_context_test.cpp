// stale_context: its contract and what it reports for given observations.
#include "detector_testing.hpp"

#include <cstdint>

namespace kelto::detectors {
namespace {

// This input is also the "high pressure" case below, where it yields one warning.
KELTO_DETECTOR_CONTRACT(stale_context, "Detects duplicate file reads and high context pressure",
                        R"([{"context_pressure":0.9}])");

TEST(Detections, StaleContext) {
  // Findings about a reread file suggest both strategies; the pressure findings below suggest only
  // "compact".
  const std::string reads = "compact, nudge";
  // Builds the finding expected for the count-th read of a path. The payload holds path, pressure
  // and count: a reread leaves the pressure at 0.0, while a pressure finding puts "n/a" and 0 in
  // the other two places. Dumping through json escapes the path.
  const auto reread = [&](std::string path, int count, Severity severity) {
    const std::string n = std::to_string(count);
    return Expected{json::array({path, 0.0, count}).dump(),
                    "File '" + path + "' read " + n + " times — context may be stale",
                    "File read " + n + " times",
                    reads,
                    1.0,
                    severity};
  };
  // Findings must be listed in the order they are reported. In the first case src/lib.rs reaches 3
  // reads and reports once, while src/main.rs stays silent at 1. The pressure cases pin both
  // limits: 0.85 reports nothing, 0.95 is a warning and 0.96 an error. The percentage in the text
  // is rounded, so 0.856 reads as 86%, but the payload keeps the exact value.
  run_cases(
      "stale_context",
      {
          {"the third read reports",
           series("file_path",
                  {"\"src/lib.rs\"", "\"src/main.rs\"", "\"src/lib.rs\"", "\"src/lib.rs\""}),
           {reread("src/lib.rs", 3, Severity::warning)}},
          {"every later read reports again; the sixth is an error",
           series("file_path", {"\"résumé.md\"", "\"résumé.md\"", "\"résumé.md\"", "\"résumé.md\"",
                                "\"résumé.md\"", "\"résumé.md\""}),
           {reread("résumé.md", 3, Severity::warning), reread("résumé.md", 4, Severity::warning),
            reread("résumé.md", 5, Severity::warning), reread("résumé.md", 6, Severity::error)}},
          {"high pressure",
           R"([{"context_pressure":0.9}])",
           {{R"(["n/a", 0.9, 0])", "Context pressure at 90% — compaction needed",
             "Context pressure: 90%", "compact", 0.9, Severity::warning}}},
          {"pressure at the threshold is fine; 0.95 is still a warning",
           R"([{"context_pressure":0.85},{"context_pressure":0.95}])",
           {{R"(["n/a", 0.95, 0])", "Context pressure at 95% — compaction needed",
             "Context pressure: 95%", "compact", 0.95, Severity::warning}}},
          {"pressure above 0.95 is an error",
           R"([{"context_pressure":0.96}])",
           {{R"(["n/a", 0.96, 0])", "Context pressure at 96% — compaction needed",
             "Context pressure: 96%", "compact", 0.96, Severity::error}}},
          {"an integer pressure counts as a number",
           R"([{"context_pressure":1}])",
           {{R"(["n/a", 1.0, 0])", "Context pressure at 100% — compaction needed",
             "Context pressure: 100%", "compact", 1.0, Severity::error}}},
          {"the file finding comes before the pressure finding",
           R"([{"file_path":"a.txt"},{"file_path":"a.txt"},
               {"file_path":"a.txt","context_pressure":0.856}])",
           {reread("a.txt", 3, Severity::warning),
            {R"(["n/a", 0.856, 0])", "Context pressure at 86% — compaction needed",
             "Context pressure: 86%", "compact", 0.856, Severity::warning}}},
          {"mistyped members are skipped",
           R"([{"file_path":3},{"file_path":3},{"file_path":3},{"context_pressure":"0.99"},
               {"context_pressure":null}])",
           {}},
      });
}

// One detector serves the whole test, so the order of the calls matters: each expected count
// builds on the reads before it.
TEST(Detections, StaleContextCountsAcrossCallsAndAgents) {
  const harness::DetectorPtr detector = make_stale_context();
  // The path is pasted into the JSON without escaping, so pass only names that need none.
  const auto read = [](std::string_view path) {
    return observations_from("[{\"file_path\":\"" + std::string(path) + "\"}]");
  };
  // std::get throws if a detection is of another kind, so this checks the kind as well as the
  // count.
  const auto counts_of = [](const std::vector<Detection>& detections) {
    std::vector<std::uint32_t> counts;
    for (const Detection& d : detections) {
      counts.push_back(std::get<harness::kind::StaleContext>(d.kind).reads);
    }
    return counts;
  };

  const auto three =
      observations_from(R"([{"file_path":"a"},{"file_path":"a"},{"file_path":"a"}])");
  EXPECT_EQ(counts_of(detector->detect("one", three)), std::vector<std::uint32_t>{3});
  // Agent "two" continues from the three reads of agent "one": counts belong to the detector and
  // path, not to the agent.
  const auto fourth = detector->detect("two", read("a"));
  // An assertion that stops the test here, because the next lines index the first element.
  ASSERT_EQ(counts_of(fourth), std::vector<std::uint32_t>{4});
  EXPECT_EQ(fourth[0].message, "File 'a' read 4 times — context may be stale");
  EXPECT_EQ(fourth[0].agent_id, "two");
  // The first read of "b" is silent even though "a" is already at 4, as each path has its own
  // count.
  EXPECT_TRUE(detector->detect("one", read("b")).empty());
  // Three more reads in one call take "a" from 4 to 7, and each one reports.
  EXPECT_EQ(counts_of(detector->detect("one", three)), (std::vector<std::uint32_t>{5, 6, 7}));
  const auto eighth = detector->detect("one", read("a"));
  ASSERT_EQ(eighth.size(), 1u);
  // The severity stays at error past the sixth read.
  EXPECT_EQ(eighth[0].severity, Severity::error);
  // Pressure findings never touch the read counts.
  EXPECT_EQ(counts_of(detector->detect("one", observations_from(R"([{"context_pressure":0.99}])"))),
            std::vector<std::uint32_t>{0});
  // This is the second read of "b", still below three; the next one reports 3, so the pressure
  // call in between neither added to the count nor reset it.
  EXPECT_EQ(counts_of(detector->detect("one", read("b"))), std::vector<std::uint32_t>{});
  EXPECT_EQ(counts_of(detector->detect("one", read("b"))), std::vector<std::uint32_t>{3});
}

}  // namespace
}  // namespace kelto::detectors
