// The decision table: what each finding and each answer calls for, and how a
// verdict takes the strongest of them.
#include "kelto/harness/verdict.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelto::harness {
namespace {

// Builds a Detection from just the parts the decision rules look at; the agent, the "e" text and
// the 1.0 are fixed filler. The initialiser is positional, so its order must follow the fields of
// Detection.
Detection finding(DetectionKind kind, Severity severity, std::vector<std::string> strategies,
                  std::string message = "m") {
  return Detection{"agent",
                   std::move(message),
                   std::move(strategies),
                   "e",
                   std::move(kind),
                   sdk::Uuid::random(),
                   1.0,
                   severity};
}

// Names the result after its own action, so a Pause is reported as "pause". Braced initialisers
// are evaluated left to right, which lets action_name read the intervention before the next
// element moves it away.
StrategyResult answer(sdk::InterventionAction intervention) {
  return StrategyResult{std::string(sdk::action_name(intervention)), std::move(intervention), 10,
                        "", 1.0};
}

TEST(Verdict, DecisionNamesReadBack) {
  for (Decision decision : {Decision::allow, Decision::ask, Decision::deny}) {
    EXPECT_EQ(parse_decision(decision_name(decision)), decision);
  }
  // Parsing is exact: a capital letter, a trailing space, an unknown word or empty text gives
  // nullopt, not a default decision.
  for (std::string_view text : {"", "Deny", "block", "allow "}) {
    EXPECT_EQ(parse_decision(text), std::nullopt) << text;
  }
}

TEST(Verdict, WhatAnInterventionCallsFor) {
  namespace action = sdk::action;
  // Actions that stop the agent deny, those that hold it or hand the matter on ask, and those that
  // only advise or adjust allow.
  const std::pair<sdk::InterventionAction, Decision> cases[] = {
      {action::CircuitBreak{"r"}, Decision::deny},
      {action::Quarantine{"r"}, Decision::deny},
      {action::Isolate{}, Decision::deny},
      {action::Pause{}, Decision::ask},
      {action::Escalate{}, Decision::ask},
      {action::Nudge{"m", "r"}, Decision::allow},
      {action::Interject{"m", "r"}, Decision::allow},
      {action::Replace{}, Decision::allow},
      {action::Compact{}, Decision::allow},
      {action::Resume{}, Decision::allow},
  };
  for (const auto& [intervention, decision] : cases) {
    EXPECT_EQ(decision_for(intervention), decision) << sdk::action_name(intervention);
  }
}

// The cases fix an order of precedence. An override for the finding's kind settles the matter;
// otherwise critical severity or a stopping first strategy denies, an error asks, and the rest
// allow. The critical SecretLeak with "circuit_break" would deny on two counts, yet its override
// brings it down to allow.
TEST(Verdict, WhatADetectionCallsForByItself) {
  const DecisionOverrides none;
  const DecisionOverrides loop_denied = {{"loop", Decision::deny}};
  const DecisionOverrides leak_allowed = {{"secret_leak", Decision::allow}};
  const struct {
    const char* title;
    Detection detection;
    // Held by reference, so the override maps have to be named locals that outlive the table.
    const DecisionOverrides& overrides;
    Decision expected;
  } cases[] = {
      {"critical denies", finding(kind::GoalDrift{}, Severity::critical, {"nudge"}), none,
       Decision::deny},
      {"a first strategy that stops denies",
       finding(kind::SecretLeak{}, Severity::warning, {"circuit_break", "nudge"}), none,
       Decision::deny},
      {"only the first strategy counts",
       finding(kind::Loop{}, Severity::warning, {"nudge", "circuit_break"}), none, Decision::allow},
      {"an error asks", finding(kind::Loop{}, Severity::error, {"nudge"}), none, Decision::ask},
      {"a warning allows", finding(kind::Loop{}, Severity::warning, {"nudge"}), none,
       Decision::allow},
      {"no strategy at all", finding(kind::Loop{}, Severity::info, {}), none, Decision::allow},
      {"an override for the kind replaces the rule",
       finding(kind::Loop{}, Severity::warning, {"nudge"}), loop_denied, Decision::deny},
      {"even downwards", finding(kind::SecretLeak{}, Severity::critical, {"circuit_break"}),
       leak_allowed, Decision::allow},
      {"overrides of other kinds do not apply",
       finding(kind::Deadlock{}, Severity::error, {"reroute"}), loop_denied, Decision::ask},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decision_for(c.detection, c.overrides), c.expected) << c.title;
  }
}

TEST(Verdict, TheStrongestDecisionWinsWithItsReason) {
  std::vector<Detection> found = {
      finding(kind::Loop{}, Severity::warning, {"nudge"}, "looping"),
      finding(kind::Deadlock{}, Severity::error, {"reroute"}, "stuck"),
      finding(kind::Loop{}, Severity::warning, {"nudge"}, "paused"),
  };
  const StrategyResult nudge = answer(sdk::action::Nudge{"try another tool", "r"});
  const StrategyResult pause = answer(sdk::action::Pause{"r", {}});
  // Answers pair with findings by position, and nullptr marks a finding that got no answer. Here
  // the nudge belongs to "looping", nothing to "stuck", and the pause to "paused".
  const std::vector<const StrategyResult*> answers = {&nudge, nullptr, &pause};

  const Verdict verdict = judge(found, answers, {}, false);
  EXPECT_EQ(verdict.decision, Decision::ask);
  // "looping" only reaches allow. "stuck" reaches ask through its error severity, and "paused"
  // reaches ask later through its answer, so it does not replace the reason.
  EXPECT_EQ(verdict.reason, "stuck");  // the first finding to reach the strongest decision
  EXPECT_EQ(verdict.context, std::vector<std::string>{"try another tool"});
  EXPECT_EQ(verdict.detections.size(), 3u);
  // The null answer is left out, so the pause moves from index 2 among the answers to index 1
  // here.
  ASSERT_EQ(verdict.interventions.size(), 2u);
  EXPECT_EQ(verdict.interventions[1].strategy_name, "pause");

  // The first finding alone would allow, but its circuit break raises it to deny. That beats the
  // ask of "stuck", so the reason becomes "looping".
  const StrategyResult breaker = answer(sdk::action::CircuitBreak{"r"});
  const std::vector<const StrategyResult*> stop = {&breaker, nullptr, nullptr};
  EXPECT_EQ(judge(found, stop, {}, false).decision, Decision::deny);
  EXPECT_EQ(judge(found, stop, {}, false).reason, "looping");

  // The same input that was just denied is allowed in a dry run.
  const Verdict dry = judge(found, stop, {}, true);
  EXPECT_EQ(dry.decision, Decision::allow);
  EXPECT_EQ(dry.detections.size(), 3u);  // still reported
  EXPECT_EQ(judge({}, {}, {}, false).decision, Decision::allow);
}

// Verdicts of several events answered together: the strongest decision keeps
// the reason that first reached it, and everything else follows in order.
TEST(Verdict, MergedVerdictsKeepTheStrongestAndEverythingInOrder) {
  // Makes a verdict with exactly one context, one detection and one intervention, so a single
  // count can check all three lists after a merge. The decision is set by hand: even a deny holds
  // just a warning and a nudge, so the merge has to go by the stored decision. Later fields read
  // made.reason and made.context because the parameters have already been moved from.
  const auto verdict = [](Decision decision, std::string reason, std::string context) {
    Verdict made;
    made.decision = decision;
    made.reason = std::move(reason);
    made.context = {std::move(context)};
    made.detections = {finding(kind::Loop{}, Severity::warning, {"nudge"}, made.reason)};
    made.interventions = {answer(sdk::action::Nudge{made.context[0], "r"})};
    return made;
  };
  struct Case {
    const char* title;
    std::vector<Verdict> parts;
    Decision decision;
    std::string reason;
  };
  // The reason changes when a part is stronger, or when no reason has been given yet. In the last
  // case both parts allow, so nothing gets stronger, but "b" still fills the empty reason.
  const Case cases[] = {
      {"nothing found", {Verdict{}, Verdict{}}, Decision::allow, ""},
      {"a later, stronger one wins",
       {verdict(Decision::allow, "a", "1"), verdict(Decision::deny, "b", "2"),
        verdict(Decision::ask, "c", "3")},
       Decision::deny,
       "b"},
      {"on a tie the first reason stays",
       {verdict(Decision::ask, "a", "1"), verdict(Decision::ask, "b", "2")},
       Decision::ask,
       "a"},
      {"a first reason after none",
       {Verdict{}, verdict(Decision::allow, "b", "2")},
       Decision::allow,
       "b"},
  };
  for (const auto& c : cases) {
    Verdict merged;
    std::vector<std::string> contexts;
    for (const Verdict& part : c.parts) {
      contexts.insert(contexts.end(), part.context.begin(), part.context.end());
      merge_into(merged, part);
    }
    EXPECT_EQ(merged.decision, c.decision) << c.title;
    EXPECT_EQ(merged.reason, c.reason) << c.title;
    EXPECT_EQ(merged.context, contexts) << c.title;
    // These two asserts guard the indexing below. A failure ends the whole test, so the remaining
    // cases do not run.
    ASSERT_EQ(merged.detections.size(), contexts.size()) << c.title;
    ASSERT_EQ(merged.interventions.size(), contexts.size()) << c.title;
    for (std::size_t i = 0; i < contexts.size(); ++i) {
      // Each nudge carries its verdict's context text as its message, so matching messages show
      // that the interventions kept the order of the parts.
      EXPECT_EQ(std::get<sdk::action::Nudge>(merged.interventions[i].intervention).message,
                contexts[i])
          << c.title;
    }
    const auto written = to_json(merged);
    std::string joined;
    // The JSON form holds the contexts as one text with a newline between them: "1", "2" and "3"
    // become three lines. With no contexts the expected value is an empty string, not null.
    for (const auto& text : contexts) joined += (joined.empty() ? "" : "\n") + text;
    EXPECT_EQ(written["context"], joined) << c.title;
    EXPECT_EQ(written["decision"], decision_name(c.decision)) << c.title;
    EXPECT_EQ(written["detections"].size(), contexts.size()) << c.title;
  }
}

}  // namespace
}  // namespace kelto::harness
