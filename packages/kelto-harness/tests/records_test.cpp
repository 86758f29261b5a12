/*
 * Checks the text forms of the harness enumerations and variants, and the value behaviour of the
 * records that carry them. The name tests guard the agreement between table order and declaration
 * order, which the compiler cannot check.
 */
#include <gtest/gtest.h>

#include "kelto/harness/catalog.hpp"
#include "kelto/harness/detection.hpp"
#include "kelto/harness/intervention.hpp"

namespace kelto::harness {
namespace {

// Builds one DetectionKind per index with a value-initialised payload, so every alternative must
// be constructible without arguments. The braces keep the names in index order.
template <std::size_t... I>
std::vector<std::string_view> all_kind_names(std::index_sequence<I...>) {
  return {kind_name(DetectionKind(std::in_place_index<I>))...};
}

TEST(Records, CategoryNamesFollowTheDetectorListing) {
  const auto names = all_kind_names(std::make_index_sequence<kDetectionKindCount>{});
  // Comparing whole lists catches a missing, extra or reordered name in one check.
  EXPECT_EQ(names,
            std::vector<std::string_view>(catalog::kDetectors.begin(), catalog::kDetectors.end()));
  EXPECT_EQ(kind_name(kind::GoalDrift{0.3}), "goal_drift");
  EXPECT_EQ(kind_name(kind::ComplianceGap{"gap"}), "compliance_gap");
}

TEST(Records, EnumerationTextForms) {
  EXPECT_EQ(severity_name(Severity::info), "Info");
  EXPECT_EQ(severity_name(Severity::critical), "Critical");
  EXPECT_EQ(level_name(IsolationLevel::full_sandbox), "FullSandbox");
  EXPECT_EQ(level_name(IsolationLevel::context_restrict), "ContextRestrict");
  EXPECT_EQ(layer_name(CompactionLayer::microcompact), "Microcompact");
  EXPECT_EQ(level_name(DegradeLevel::severe), "Severe");
  // Severities compare by rank, so the enumerators must stay in ascending order.
  EXPECT_LT(Severity::warning, Severity::error);
}

// Samples positions 0, 4, 11 and 14, the first and last among them, so a name shifted ahead of a
// sampled one shows up.
TEST(Records, ActionNamesAreLowerSnakeCaseInDeclarationOrder) {
  EXPECT_EQ(action_name(action::Nudge{}), "nudge");
  EXPECT_EQ(action_name(action::Resume{}), "resume");
  EXPECT_EQ(action_name(action::CircuitBreak{}), "circuit_break");
  EXPECT_EQ(action_name(action::Quarantine{}), "quarantine");
  // The literal count makes adding or removing an action fail here until the test is updated too.
  EXPECT_EQ(std::variant_size_v<InterventionAction>, 15u);
}

TEST(Records, OptionalPartsOfActionsMayBeEmpty) {
  const InterventionAction escalate = action::Escalate{std::nullopt, std::nullopt, "why"};
  EXPECT_FALSE(std::get<action::Escalate>(escalate).new_model);
  EXPECT_FALSE(std::get<action::Escalate>(escalate).budget_increase);
  const InterventionAction fork = action::Fork{0, {}};
  EXPECT_TRUE(std::get<action::Fork>(fork).subtasks.empty());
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
  // The copy is taken before the message changes, so it must keep "m" while still sharing the same
  // id.
  const Detection copy = detection;
  detection.message = "changed";
  EXPECT_EQ(copy.message, "m");
  EXPECT_EQ(copy.id, detection.id);
  EXPECT_EQ(copy.kind_name(), "loop");

  const StrategyResult result{"nudge", action::Nudge{"hint", "m"}, 10, "why", 0.8};
  const StrategyResult result_copy = result;
  // Reading the name from the copy shows that the action variant kept its alternative.
  EXPECT_EQ(action_name(result_copy.intervention), "nudge");
}

}  // namespace
}  // namespace kelto::harness
