// The JSON forms of detections and interventions: every field of every row
// under its declared name.
#include "kelto/harness/records_json.hpp"

#include <gtest/gtest.h>

#include <boost/pfr.hpp>

namespace kelto::harness {
namespace {

using nlohmann::json;

// Gives every case the same envelope, so only the payload varies. The id is random, so an expected
// value must take it from the detection itself.
Detection detection_of(DetectionKind kind) {
  return Detection{"agent-1",           "m", {"nudge", "pause"}, "e", std::move(kind),
                   sdk::Uuid::random(), 0.5, Severity::error};
}

// Expands to one lambda call per payload type through a comma fold. Boost.PFR counts the struct's
// members at compile time, so a member added to a payload but missing from its JSON fails here:
// Loop has three members and must give three keys.
template <std::size_t... I>
void expect_every_payload_named(std::index_sequence<I...>) {
  (
      [] {
        const DetectionKind kind(std::in_place_index<I>);
        const json written = to_json(detection_of(kind));
        constexpr std::size_t kMembers =
            boost::pfr::tuple_size_v<std::variant_alternative_t<I, DetectionKind>>;
        EXPECT_EQ(written["payload"].size(), kMembers) << kind_name(I);
      }(),
      ...);
}

// Works like the payload check, with one extra key for "type": Nudge has two members and gives
// three keys, Resume has none and gives one.
template <std::size_t... I>
void expect_every_action_named(std::index_sequence<I...>) {
  (
      [] {
        const sdk::InterventionAction action(std::in_place_index<I>);
        constexpr std::size_t kMembers =
            boost::pfr::tuple_size_v<std::variant_alternative_t<I, sdk::InterventionAction>>;
        EXPECT_EQ(to_json(action).size(), 1 + kMembers) << sdk::action_name(action);
      }(),
      ...);
}

TEST(RecordsJson, EveryPayloadAndActionHasAllItsMembersByName) {
  expect_every_payload_named(std::make_index_sequence<kDetectionKindCount>{});
  expect_every_action_named(
      std::make_index_sequence<std::variant_size_v<sdk::InterventionAction>>{});
}

TEST(RecordsJson, ADetection) {
  const Detection found = detection_of(kind::Deadlock{{"planner", "coder"}, 75});
  // The outer parentheses keep the macro from splitting the braced list at its commas. nlohmann
  // reads a list as an object only if each element is a pair led by a string, so {"nudge",
  // "pause"} stays an array.
  EXPECT_EQ(to_json(found),
            (json{{"id", found.id.to_string()},
                  {"agent_id", "agent-1"},
                  {"kind", "deadlock"},
                  {"severity", "Error"},
                  {"confidence", 0.5},
                  {"message", "m"},
                  {"evidence", "e"},
                  {"suggested_strategies", {"nudge", "pause"}},
                  {"payload", {{"agents", {"planner", "coder"}}, {"wait_secs", 75}}}}));
  EXPECT_EQ(to_json(detection_of(kind::Loop{"search", 4, 4}))["payload"],
            (json{{"tool", "search"}, {"count", 4}, {"repeats", 4}}));
  // A zero count is still written; it is not dropped for holding the default.
  EXPECT_EQ(to_json(detection_of(kind::StaleContext{"n/a", 0.9, 0}))["payload"],
            (json{{"file", "n/a"}, {"pressure", 0.9}, {"reads", 0}}));
}

TEST(RecordsJson, Interventions) {
  namespace action = sdk::action;
  const sdk::Uuid checkpoint = sdk::Uuid::random();
  // Includes the values that need converting: an absent model becomes null rather than a missing
  // key, enumerators become their text names and the checkpoint id becomes a string.
  const std::pair<sdk::InterventionAction, json> cases[] = {
      {action::Nudge{"try again", "loop"},
       {{"type", "nudge"}, {"message", "try again"}, {"reason", "loop"}}},
      {action::Escalate{std::nullopt, 500, "why"},
       {{"type", "escalate"}, {"new_model", nullptr}, {"budget_increase", 500}, {"reason", "why"}}},
      {action::Compact{0.6, sdk::CompactionLayer::microcompact},
       {{"type", "compact"}, {"target_ratio", 0.6}, {"layer", "Microcompact"}}},
      {action::Pause{"user", checkpoint},
       {{"type", "pause"}, {"reason", "user"}, {"checkpoint_id", checkpoint.to_string()}}},
      {action::Isolate{sdk::IsolationLevel::full_sandbox, "r"},
       {{"type", "isolate"}, {"level", "FullSandbox"}, {"reason", "r"}}},
      {action::Fork{2, {"a", "b"}}, {{"type", "fork"}, {"count", 2}, {"subtasks", {"a", "b"}}}},
      {action::Resume{}, {{"type", "resume"}}},
  };
  for (const auto& [intervention, expected] : cases) {
    EXPECT_EQ(to_json(intervention), expected) << expected.dump();
  }
  // Here the keys are not all field names: strategy_name is written as "strategy", and the action
  // nests as an object with its own "type".
  const StrategyResult answer{"nudge", action::Nudge{"m", "r"}, 10, "why", 0.8};
  EXPECT_EQ(to_json(answer),
            (json{{"strategy", "nudge"},
                  {"priority", 10},
                  {"confidence", 0.8},
                  {"reasoning", "why"},
                  {"intervention", {{"type", "nudge"}, {"message", "m"}, {"reason", "r"}}}}));
}

}  // namespace
}  // namespace kelto::harness
