/*
 * Checks the text forms of the intervention enumerations and actions, the actions' optional parts,
 * and member_names, which reads member names out of a string of C++ declarations.
 */
#include <gtest/gtest.h>

#include "kelto/sdk/intervention.hpp"
#include "kelto/sdk/rows.hpp"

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
  // A two-word action type gains an underscore here, whereas the enumerations above keep their
  // words joined, as in "FullSandbox".
  EXPECT_EQ(action_name(action::CircuitBreak{}), "circuit_break");
  EXPECT_EQ(action_name(action::Quarantine{}), "quarantine");
  // Adding or removing an alternative fails here until the count is changed, a prompt to look at
  // the names above as well.
  EXPECT_EQ(std::variant_size_v<InterventionAction>, 15u);
}

TEST(Interventions, OptionalPartsOfActionsMayBeEmpty) {
  // The parts are positional: new model, budget increase, then a text. Swapping the order in the
  // struct changes what this builds.
  const InterventionAction escalate = action::Escalate{std::nullopt, std::nullopt, "why"};
  EXPECT_FALSE(std::get<action::Escalate>(escalate).new_model);
  EXPECT_FALSE(std::get<action::Escalate>(escalate).budget_increase);
  const InterventionAction fork = action::Fork{0, {}};
  EXPECT_TRUE(std::get<action::Fork>(fork).subtasks.empty());
}

// Only the declared name is kept: type, template arguments and initializer go, so "CompactionLayer
// layer = CompactionLayer::budget;" gives just "layer". Spacing is not needed around "=" or after
// ";", and empty text gives no names.
TEST(Rows, MemberNamesOfATablesDeclarations) {
  using Names = std::vector<std::string_view>;
  const std::pair<std::string_view, Names> cases[] = {
      {"std::string tool; std::uint32_t count = 0; std::uint32_t repeats = 0;",
       {"tool", "count", "repeats"}},
      {"std::vector<std::string> agents; std::uint64_t wait_secs = 0;", {"agents", "wait_secs"}},
      {"std::optional<std::uint64_t> budget_increase; Uuid checkpoint_id{};",
       {"budget_increase", "checkpoint_id"}},
      {"CompactionLayer layer = CompactionLayer::budget;", {"layer"}},
      {"double x=1.5;double y;", {"x", "y"}},
      {"", {}},
  };
  for (const auto& [declarations, names] : cases) {
    EXPECT_EQ(member_names(declarations), names) << declarations;
  }
}

}  // namespace
}  // namespace kelto::sdk
