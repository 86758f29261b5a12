/*
 * Checks the value types behind detections: the names and order of their kinds and severities, and
 * that copies are independent. A mismatch between the variant's order and the detector listing
 * shows up here, because the two are compared element by element.
 */
#include <gtest/gtest.h>

#include "kelto/harness/catalog.hpp"
#include "kelto/harness/detection.hpp"
#include "kelto/harness/plugin.hpp"

namespace kelto::harness {
namespace {

template <std::size_t... I>
std::vector<std::string_view> all_kind_names(std::index_sequence<I...>) {
  // Builds each alternative with default contents, since the name depends on the type held and not
  // on its values.
  return {kind_name(DetectionKind(std::in_place_index<I>))...};
}

TEST(Records, CategoryNamesFollowTheDetectorListing) {
  const auto names = all_kind_names(std::make_index_sequence<kDetectionKindCount>{});
  EXPECT_EQ(names,
            std::vector<std::string_view>(catalog::kDetectors.begin(), catalog::kDetectors.end()));
  EXPECT_EQ(kind_name(kind::GoalDrift{0.3}), "goal_drift");
  EXPECT_EQ(kind_name(kind::ComplianceGap{"gap"}), "compliance_gap");
}

TEST(Records, SeverityTextForms) {
  EXPECT_EQ(severity_name(Severity::info), "Info");
  EXPECT_EQ(severity_name(Severity::critical), "Critical");
  EXPECT_LT(Severity::warning, Severity::error);
}

TEST(Records, DetectionsAndResultsArePlainCopyableValues) {
  Detection detection{"a",
                      "m",
                      {"nudge"},
                      "e",
                      kind::Loop{"search", 4, 4},
                      sdk::Uuid::random(),
                      1.0,
                      Severity::warning};
  // Strings are copied, so the later change to the original's message leaves this one at "m",
  // while both keep the same id.
  const Detection copy = detection;
  detection.message = "changed";
  EXPECT_EQ(copy.message, "m");
  EXPECT_EQ(copy.id, detection.id);
  EXPECT_EQ(copy.kind_name(), "loop");

  const StrategyResult result{"nudge", sdk::action::Nudge{"hint", "m"}, 10, "why", 0.8};
  const StrategyResult result_copy = result;
  EXPECT_EQ(sdk::action_name(result_copy.intervention), "nudge");
}

}  // namespace
}  // namespace kelto::harness
