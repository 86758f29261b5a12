// variety_collapse: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(variety_collapse, "Detects when agents produce near-identical outputs",
                        R"([{"agent_output":"x"},{"agent_output":"x"},{"agent_output":"x"}])");

TEST(Detections, VarietyCollapse) {
  const std::string strategies = "diversify";
  // Exactly as long as the compared prefix, so whatever follows it cannot make two outputs differ.
  const std::string shared(200, 's');
  // One byte short of the prefix length, so a two-byte UTF-8 character placed after it straddles
  // the cut. Dropping that character whole leaves 199 equal bytes; keeping its first byte would
  // make "é" and "ж" differ.
  const std::string shared199(199, 's');
  // Each text must already be JSON, quotes included, which lets a case pass a bare 5 as an output
  // that is not a string.
  const auto outputs = [](std::initializer_list<std::string> texts) {
    std::string text = "[";
    for (const std::string& t : texts) {
      if (text.size() > 1) text += ",";
      text += "{\"agent_output\":" + t + "}";
    }
    return text + "]";
  };
  // Three outputs form three pairs, all similar, hence the ratio 1.0.
  const Expected all_three{
      "[1.0, 3]",       "3 agents near-identical (100%)", "3/3 pairs similar", strategies, 1.0,
      Severity::warning};
  std::initializer_list<std::string> thirteen_same = {
      "\"same\"", "\"same\"", "\"same\"", "\"same\"", "\"same\"", "\"same\"", "\"same\"",
      "\"same\"", "\"same\"", "\"same\"", "\"same\"", "\"same\"", "\"same\""};
  // An initializer_list cannot grow and outputs() accepts nothing else, so the fourteen-element
  // array is joined by hand from a vector.
  std::vector<std::string> fourteen(thirteen_same);
  fourteen.push_back("\"different\"");
  std::string fourteen_text = "[";
  for (const std::string& t : fourteen) {
    fourteen_text += (fourteen_text.size() > 1 ? "," : "") + ("{\"agent_output\":" + t + "}");
  }
  fourteen_text += "]";

  // The ratio is similar pairs over all pairs. Thirteen alike of fourteen give 78/91, about 0.857,
  // and report; twelve alike of thirteen give 66/78, about 0.846, and do not. Three alike plus an
  // empty output give only 3/6, since the empty one adds three pairs that are not similar.
  run_cases(
      "variety_collapse",
      {
          {"three empty outputs are never similar", outputs({"\"\"", "\"\"", "\"\""}), {}},
          {"three outputs sharing their first 200 bytes",
           outputs({quoted(shared + "one"), quoted(shared + "two"), quoted(shared + "three")}),
           {all_three}},
          {"short identical outputs", outputs({"\"done\"", "\"done\"", "\"done\""}), {all_three}},
          {"prefixes are cut at character boundaries",
           outputs({quoted(shared199 + "é1"), quoted(shared199 + "ж2"), quoted(shared199 + "ü3")}),
           {all_three}},
          {"two outputs are too few", outputs({"\"done\"", "\"done\"", "5"}), {}},
          {"half the pairs similar", outputs({"\"a\"", "\"a\"", "\"a\"", "\"b\""}), {}},
          {"an empty output counts as an output", outputs({"\"a\"", "\"a\"", "\"a\"", "\"\""}), {}},
          {"thirteen alike of fourteen is above the threshold",
           fourteen_text,
           {{"[0.8571428571428571, 14]", "14 agents near-identical (86%)", "78/91 pairs similar",
             strategies, 78.0 / 91.0, Severity::warning}}},
          {"twelve alike of thirteen is not",
           outputs({"\"same\"", "\"same\"", "\"same\"", "\"same\"", "\"same\"", "\"same\"",
                    "\"same\"", "\"same\"", "\"same\"", "\"same\"", "\"same\"", "\"same\"",
                    "\"other\""}),
           {}},
      });
}

}  // namespace
}  // namespace kelto::detectors
