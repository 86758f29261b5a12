#include <gtest/gtest.h>

#include "kelto/sdk/intervention.hpp"

namespace kelto::sdk {
namespace {

TEST(Interventions, EnumerationTextForms) {
  EXPECT_EQ(level_name(IsolationLevel::full_sandbox), "FullSandbox");
  EXPECT_EQ(level_name(IsolationLevel::context_restrict), "ContextRestrict");
  EXPECT_EQ(layer_name(CompactionLayer::microcompact), "Microcompact");
  EXPECT_EQ(level_name(DegradeLevel::severe), "Severe");
}

TEST(Interventions, ActionNamesAreLowerSnakeCaseInDeclarationOrder) {
  EXPECT_EQ(action_name(action::Nudge{}), "nudge");
  EXPECT_EQ(action_name(action::Resume{}), "resume");
  EXPECT_EQ(action_name(action::CircuitBreak{}), "circuit_break");
  EXPECT_EQ(action_name(action::Quarantine{}), "quarantine");
  EXPECT_EQ(std::variant_size_v<InterventionAction>, 15u);
}

TEST(Interventions, OptionalPartsOfActionsMayBeEmpty) {
  const InterventionAction escalate = action::Escalate{std::nullopt, std::nullopt, "why"};
  EXPECT_FALSE(std::get<action::Escalate>(escalate).new_model);
  EXPECT_FALSE(std::get<action::Escalate>(escalate).budget_increase);
  const InterventionAction fork = action::Fork{0, {}};
  EXPECT_TRUE(std::get<action::Fork>(fork).subtasks.empty());
}

}  // namespace
}  // namespace kelto::sdk
