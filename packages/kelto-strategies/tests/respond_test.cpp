// What each strategy answers to a detection, and which one answers first when
// all are asked in priority order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelto/strategies/strategies.hpp"

namespace kelto::strategies {
namespace {

using harness::Detection;
using harness::DetectionKind;
using harness::Severity;
using harness::StrategyResult;
using sdk::InterventionAction;
namespace action = sdk::action;
namespace kind = harness::kind;

// --- Detections as the detectors make them ----------------------------------

Detection detection(DetectionKind category, Severity severity, double confidence,
                    std::string message, std::vector<std::string> suggested = {}) {
  // Each detection gets its own random id, which the checkpoint test relies on to show that a
  // strategy does not reuse it. The suggestions default to none, and the message is passed in
  // whole, so it has to agree with the kind's values by hand.
  return {"agent-1",           std::move(message),  std::move(suggested), "evidence",
          std::move(category), sdk::Uuid::random(), confidence,           severity};
}

// Formats the percentage here instead of calling the strategies' own helper, so a rounding change
// there shows up as a difference. For example, 0.71 gives "71".
std::string whole_percent(double fraction) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", fraction * 100);
  return buffer;
}

// The defaults describe the gravest form, critical and certain. Tests lower one or both to show
// which strategies look at severity or confidence and which look at the kind alone.
Detection secret_leak(Severity severity = Severity::critical, double confidence = 1.0) {
  return detection(kind::SecretLeak{"AWS Access Key"}, severity, confidence,
                   "Agent output contains a AWS Access Key — possible secret leak",
                   {"circuit_break", "quarantine", "pause"});
}
Detection compliance_gap() {
  return detection(kind::ComplianceGap{"human gate skipped"}, Severity::critical, 1.0,
                   "Compliance gap: human gate skipped", {"circuit_break", "pause", "quarantine"});
}
// Only the confidence varies; the similarity stays 0.3, shown as 30% in the message. The default
// 0.7 lies below the 0.9 at which pause answers a warning.
Detection goal_drift(double confidence = 0.7) {
  return detection(kind::GoalDrift{0.3}, Severity::warning, confidence,
                   "Agent drifted from goal (similarity: 30%)", {"nudge", "interject"});
}
Detection deadlock() {
  return detection(kind::Deadlock{{"planner", "coder"}, 75}, Severity::error, 1.0,
                   "Deadlock: planner↔coder (75s)", {"reroute"});
}
// The tool name and the count of 4 appear both in the kind and in the message. Nudge takes the
// name from the kind for its hint, so the two must stay in step.
Detection loop(Severity severity = Severity::warning) {
  return detection(kind::Loop{"search", 4, 4}, severity, 1.0,
                   "Agent called 'search' 4 times in 10 turns — possible loop",
                   {"nudge", "interject", "replace"});
}
// The same kind as context pressure, but with a pressure of 0.0 and 3 reads. Compact therefore
// still answers it, and reports a pressure of 0%.
Detection file_reread() {
  return detection(kind::StaleContext{"src/main.rs", 0.0, 3}, Severity::warning, 1.0,
                   "File 'src/main.rs' read 3 times — context may be stale", {"compact", "nudge"});
}
// Severity turns to error only above 0.95: 0.95 gives a warning and 0.96 an error, which changes
// whether isolate answers. Confidence follows the pressure but is capped at 1.0, so a pressure of
// 1.2 would give confidence 1.0 and the text "120%".
Detection context_pressure(double pressure) {
  return detection(kind::StaleContext{"n/a", pressure, 0},
                   pressure > 0.95 ? Severity::error : Severity::warning, std::min(pressure, 1.0),
                   "Context pressure at " + whole_percent(pressure) + "% — compaction needed",
                   {"compact"});
}
Detection accuracy_risk() {
  return detection(kind::AccuracyRisk{{"no_tests"}}, Severity::warning, 0.8,
                   "Code generated but no tests executed", {"nudge"});
}
// The default equals the model escalate falls back on, so a case using it cannot tell a copied
// model from the fallback. The case with "model-from-detector" makes that distinction.
Detection model_mismatch(std::string recommended = "claude-sonnet-4-6") {
  return detection(
      kind::ModelMismatch{"complex", "claude-haiku", std::move(recommended)}, Severity::warning,
      0.85, "Complex task 'refactor auth' assigned to cheap model claude-haiku", {"escalate"});
}
Detection variety_collapse() {
  return detection(kind::VarietyCollapse{1.0, 3}, Severity::warning, 1.0,
                   "3 agents near-identical (100%)", {"diversify"});
}
// At error severity and confidence 0.5 this misses both of pause's conditions. Raised to critical,
// it shows that circuit_break goes by category as well as severity.
Detection prompt_injection(Severity severity = Severity::error) {
  return detection(kind::PromptInjection{"disregard"}, severity, 0.5,
                   "Prompt injection: 'disregard' pattern matched", {"circuit_break", "pause"});
}
Detection cost_anomaly() {
  return detection(kind::CostAnomaly{1.0, 6.0, 6.0}, Severity::error, 1.0,
                   "Cost spike: $6.0000 vs avg $1.0000", {"degrade", "escalate"});
}
// Works on a copy and leaves the message, kind and id alone, so the expected texts of the original
// detection still apply.
Detection with(Detection d, Severity severity, double confidence) {
  d.severity = severity;
  d.confidence = confidence;
  return d;
}

// --- Results as comparable text ---------------------------------------------

std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}
// Seventeen significant digits are enough to tell any two doubles apart, so equal text means equal
// value. The text can look odd: 0.6 shows as 0.59999999999999998.
std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}
// The quotes keep an absent value apart from a string that happens to read none.
std::string optional_text(const std::optional<std::string>& text) {
  return text ? in_quotes(*text) : "none";
}
// Checkpoints are fresh on every call, so a well-formed random id shows as
// "uuid4"; anything else shows in full.
std::string checkpoint(const sdk::Uuid& id) {
  // The high four bits of byte 6 hold the version and the top two bits of byte 8 the variant. A
  // byte 6 of 0x4a gives 4 and a byte 8 of 0xb2 gives binary 10, which is 2, so that id passes. An
  // all-zero id fails both tests and is printed in full.
  const bool version4 = (id.bytes[6] >> 4) == 4 && (id.bytes[8] >> 6) == 2;
  return version4 ? "uuid4" : id.to_string();
}

// One overload per action prints every field that the tests compare. A field added to an action
// has to be added to its overload too, or a wrong value in it would go unnoticed.
std::string show(const action::Nudge& a) {
  return "Nudge{" + in_quotes(a.message) + ", " + in_quotes(a.reason) + "}";
}
std::string show(const action::Interject& a) {
  return "Interject{" + in_quotes(a.message) + ", " + in_quotes(a.reason) + "}";
}
std::string show(const action::Compact& a) {
  // The name lookup is found through the namespace of the layer's own type, so it needs no
  // qualification here.
  return "Compact{" + number(a.target_ratio) + ", " + std::string(layer_name(a.layer)) + "}";
}
std::string show(const action::Pause& a) {
  return "Pause{" + in_quotes(a.reason) + ", " + checkpoint(a.checkpoint_id) + "}";
}
std::string show(const action::Resume&) {
  return "Resume{}";
}
std::string show(const action::Escalate& a) {
  return "Escalate{" + optional_text(a.new_model) + ", " +
         (a.budget_increase ? std::to_string(*a.budget_increase) : "none") + ", " +
         in_quotes(a.reason) + "}";
}
std::string show(const action::Fork& a) {
  // The count is printed apart from the subtasks, so a count that disagrees with the list is
  // visible in the text.
  std::string text = "Fork{" + std::to_string(a.count);
  for (const std::string& subtask : a.subtasks) text += ", " + in_quotes(subtask);
  return text + "}";
}
std::string show(const action::Reroute& a) {
  return "Reroute{" + in_quotes(a.to_node) + ", " + in_quotes(a.reason) + "}";
}
std::string show(const action::Rollback& a) {
  return "Rollback{" + checkpoint(a.checkpoint_id) + ", " + in_quotes(a.reason) + "}";
}
std::string show(const action::Diversify& a) {
  return "Diversify{" + in_quotes(a.alternative_approach) + "}";
}
std::string show(const action::Isolate& a) {
  return "Isolate{" + std::string(level_name(a.level)) + ", " + in_quotes(a.reason) + "}";
}
std::string show(const action::CircuitBreak& a) {
  return "CircuitBreak{" + in_quotes(a.reason) + "}";
}
std::string show(const action::Replace& a) {
  return "Replace{" + in_quotes(a.context_summary) + ", " + optional_text(a.new_model) + "}";
}
std::string show(const action::Degrade& a) {
  return "Degrade{" + std::string(level_name(a.level)) + "}";
}
std::string show(const action::Quarantine& a) {
  return "Quarantine{" + in_quotes(a.reason) + "}";
}
// Picks the overload for the alternative held. A new alternative needs its own overload above:
// without one it would convert back to the variant and call this function again without end.
std::string show(const InterventionAction& a) {
  return std::visit([](const auto& alternative) { return show(alternative); }, a);
}

// --- One table: detection to answer, or to a refusal ------------------------

struct Expected {
  // Holds what varies from case to case. The strategy's name and priority are left out because the
  // test takes them from the case and from the strategy itself.
  InterventionAction action;
  std::string reasoning;
  double confidence;
};

// The label becomes the trace of a failure, and the strategy name is looked up in the registry, so
// it must be spelled as in the table.
struct Case {
  const char* label;
  std::string_view strategy;
  Detection detection;
  std::optional<Expected> expected;  // nothing: the strategy declines
};

// These texts repeat the messages of the detections above word for word. Changing one side alone
// makes the cases that use it fail, because strategies copy the message into reasons and
// reasoning.
const std::string kDrift = "Agent drifted from goal (similarity: 30%)";
const std::string kLeak = "Agent output contains a AWS Access Key — possible secret leak";
const std::string kGap = "Compliance gap: human gate skipped";
const std::string kLoop = "Agent called 'search' 4 times in 10 turns — possible loop";
const std::string kDeadlock = "Deadlock: planner↔coder (75s)";
const std::string kCost = "Cost spike: $6.0000 vs avg $1.0000";
const std::string kMismatch = "Complex task 'refactor auth' assigned to cheap model claude-haiku";
const std::string kVariety = "3 agents near-identical (100%)";
const std::string kInjection = "Prompt injection: 'disregard' pattern matched";
const std::string kReread = "File 'src/main.rs' read 3 times — context may be stale";

// For compact at its default target of 0.6, which is why "60%" is fixed in the text. A pressure of
// 0.9 with microcompact gives "Context pressure at 90%, applying Microcompact compaction to reach
// 60%". Confidence is passed separately because the detection caps it while the pressure can go
// higher.
Expected compacted(double pressure, sdk::CompactionLayer layer, double confidence) {
  return {action::Compact{0.6, layer},
          "Context pressure at " + whole_percent(pressure) + "%, applying " +
              std::string(layer_name(layer)) + " compaction to reach 60%",
          confidence};
}
// The random id only fills the field. It can never equal the strategy's own id, but both print as
// "uuid4", so the comparison by text still holds.
Expected paused(const std::string& message, double confidence) {
  return {action::Pause{message, sdk::Uuid::random()}, "Pausing for human review: " + message,
          confidence};
}

std::vector<Case> cases() {
  using sdk::CompactionLayer;
  using sdk::IsolationLevel;
  // Nudge falls back on this wording when the kind has no hint of its own; the message is set in
  // the middle, followed by a full stop.
  const std::string general_hint =
      "Note: The harness detected: " + kDrift + ". Consider adjusting your approach.";
  // Scaled confidences are written as products to keep the detection's value and the strategy's
  // factor apart: 0.7 * 0.8 is drift at 0.7 with nudge's factor, giving 0.56. Limits are tested on
  // both sides, such as compact at 0.7 and 0.71, pause at 0.9 and 0.89, and circuit_break's
  // percentage, where 0.996 rounds to 100% and 0.994 to 99%. Declining cases end in nullopt.
  return {
      // nudge: the hint follows the category.
      {"nudge on a loop names the tool", "nudge", loop(),
       Expected{action::Nudge{"Note: You've called 'search' multiple times without progress. "
                              "Consider trying a different approach or proceeding with what "
                              "you've already found.",
                              kLoop},
                "Injecting gentle hint for issue: " + kLoop, 1.0 * 0.8}},
      {"nudge on a re-read names the file", "nudge", file_reread(),
       Expected{action::Nudge{"Note: 'src/main.rs' is already in your context. You don't need to "
                              "re-read it. Proceed with the information you already have.",
                              kReread},
                "Injecting gentle hint for issue: " + kReread, 1.0 * 0.8}},
      {"nudge on context pressure names n/a", "nudge", context_pressure(0.9),
       Expected{action::Nudge{"Note: 'n/a' is already in your context. You don't need to re-read "
                              "it. Proceed with the information you already have.",
                              "Context pressure at 90% — compaction needed"},
                "Injecting gentle hint for issue: Context pressure at 90% — compaction needed",
                0.9 * 0.8}},
      {"nudge on accuracy risk asks for tests", "nudge", accuracy_risk(),
       Expected{action::Nudge{"Note: You've generated code but haven't run the tests yet. Run the "
                              "tests before proceeding to the next step.",
                              "Code generated but no tests executed"},
                "Injecting gentle hint for issue: Code generated but no tests executed",
                0.8 * 0.8}},
      {"nudge on anything else repeats the finding", "nudge", goal_drift(),
       Expected{action::Nudge{general_hint, kDrift}, "Injecting gentle hint for issue: " + kDrift,
                0.7 * 0.8}},

      {"degrade answers a cost spike mildly", "degrade", cost_anomaly(),
       Expected{action::Degrade{sdk::DegradeLevel::mild}, "Degrading to reduce cost: " + kCost,
                1.0}},
      {"degrade answers anything", "degrade", goal_drift(),
       Expected{action::Degrade{sdk::DegradeLevel::mild}, "Degrading to reduce cost: " + kDrift,
                0.7}},

      {"fork splits into implement and verify", "fork", loop(),
       Expected{action::Fork{2, {"implement", "verify"}},
                "Forking for parallel execution: " + kLoop, 1.0 * 0.7}},

      // compact: only context findings; the layer follows the pressure.
      {"compact on a re-read works at budget", "compact", file_reread(),
       Expected{action::Compact{0.6, CompactionLayer::budget},
                "Context pressure at 0%, applying Budget compaction to reach 60%", 1.0}},
      {"compact at exactly 0.7 stays at budget", "compact", context_pressure(0.7),
       compacted(0.7, CompactionLayer::budget, 0.7)},
      {"compact above 0.7 snips", "compact", context_pressure(0.71),
       compacted(0.71, CompactionLayer::snip, 0.71)},
      {"compact at 0.9 microcompacts", "compact", context_pressure(0.9),
       compacted(0.9, CompactionLayer::microcompact, 0.9)},
      {"compact at exactly 0.95 still microcompacts", "compact", context_pressure(0.95),
       compacted(0.95, CompactionLayer::microcompact, 0.95)},
      {"compact at 0.96 autocompacts", "compact", context_pressure(0.96),
       compacted(0.96, CompactionLayer::autocompact, 0.96)},
      {"compact declines goal drift", "compact", goal_drift(), std::nullopt},
      {"compact declines a secret leak", "compact", secret_leak(), std::nullopt},

      {"diversify answers collapsed variety", "diversify", variety_collapse(),
       Expected{action::Diversify{"Try a completely different approach. MVP-first → Risk-first → "
                                  "User-first"},
                "Forcing diverse strategies: " + kVariety, 1.0}},
      {"diversify declines a loop", "diversify", loop(), std::nullopt},

      {"reroute sends to verify", "reroute", deadlock(),
       Expected{action::Reroute{"verify", kDeadlock}, "Rerouting agent: " + kDeadlock, 1.0}},

      // escalate: a model mismatch names the model; anything else gets the default.
      {"escalate takes the mismatch's model", "escalate", model_mismatch(),
       Expected{action::Escalate{"claude-sonnet-4-6", 50000, kMismatch},
                "Escalating resources for: " + kMismatch, 0.85}},
      {"escalate takes whatever model the mismatch names", "escalate",
       model_mismatch("model-from-detector"),
       Expected{action::Escalate{"model-from-detector", 50000, kMismatch},
                "Escalating resources for: " + kMismatch, 0.85}},
      {"escalate elsewhere uses the default model", "escalate", cost_anomaly(),
       Expected{action::Escalate{"claude-sonnet-4-6", 50000, kCost},
                "Escalating resources for: " + kCost, 1.0}},

      {"rollback to a fresh checkpoint", "rollback", loop(),
       Expected{action::Rollback{sdk::Uuid::random(), kLoop}, "Rolling back: " + kLoop, 1.0}},

      // pause: critical, or confidence of 0.9 and more.
      {"pause a critical leak", "pause", secret_leak(), paused(kLeak, 1.0)},
      {"pause a critical finding of low confidence", "pause",
       with(secret_leak(), Severity::critical, 0.3), paused(kLeak, 0.3)},
      {"pause a warning at exactly 0.9", "pause", goal_drift(0.9), paused(kDrift, 0.9)},
      {"pause declines a warning at 0.89", "pause", goal_drift(0.89), std::nullopt},
      {"pause declines an uncertain error", "pause", prompt_injection(), std::nullopt},

      {"interject tells the agent to stop", "interject", goal_drift(),
       Expected{action::Interject{
                    "STOP. The harness detected: " + kDrift + ". Change your approach immediately.",
                    kDrift},
                "Strong interjection for: " + kDrift, 0.7}},

      // quarantine: leaks and gaps only, whatever their severity.
      {"quarantine a leak", "quarantine", secret_leak(),
       Expected{action::Quarantine{kLeak}, "Quarantining output: " + kLeak, 1.0}},
      {"quarantine a gap", "quarantine", compliance_gap(),
       Expected{action::Quarantine{kGap}, "Quarantining output: " + kGap, 1.0}},
      {"quarantine a leak below critical", "quarantine", secret_leak(Severity::warning, 0.6),
       Expected{action::Quarantine{kLeak}, "Quarantining output: " + kLeak, 0.6}},
      {"quarantine declines an injection", "quarantine", prompt_injection(), std::nullopt},
      {"quarantine declines a deadlock", "quarantine", deadlock(), std::nullopt},

      {"replace with a stronger model", "replace", loop(),
       Expected{action::Replace{"Previous agent failed: " + kLoop, "claude-opus-4-8"},
                "Replacing failed agent: " + kLoop, 1.0 * 0.85}},

      // isolate: errors restrict tools, critical findings get a full sandbox.
      {"isolate an error deadlock by its tools", "isolate", deadlock(),
       Expected{action::Isolate{IsolationLevel::tool_restrict, kDeadlock},
                "Isolating agent: " + kDeadlock, 1.0}},
      {"isolate a critical leak fully", "isolate", secret_leak(),
       Expected{action::Isolate{IsolationLevel::full_sandbox, kLeak}, "Isolating agent: " + kLeak,
                1.0}},
      {"isolate declines a warning", "isolate", goal_drift(), std::nullopt},
      {"isolate declines info", "isolate", with(deadlock(), Severity::info, 1.0), std::nullopt},

      // circuit_break: critical leaks and gaps only.
      {"circuit_break stops on a gap", "circuit_break", compliance_gap(),
       Expected{action::CircuitBreak{"Critical issue detected: " + kGap + " (confidence: 100%)"},
                "Emergency stop triggered by Critical severity " + kGap + " issue", 1.0}},
      {"circuit_break rounds the confidence", "circuit_break",
       with(secret_leak(), Severity::critical, 0.996),
       Expected{action::CircuitBreak{"Critical issue detected: " + kLeak + " (confidence: 100%)"},
                "Emergency stop triggered by Critical severity " + kLeak + " issue", 0.996}},
      {"circuit_break rounds down too", "circuit_break",
       with(secret_leak(), Severity::critical, 0.994),
       Expected{action::CircuitBreak{"Critical issue detected: " + kLeak + " (confidence: 99%)"},
                "Emergency stop triggered by Critical severity " + kLeak + " issue", 0.994}},
      {"circuit_break declines a leak below critical", "circuit_break",
       secret_leak(Severity::error), std::nullopt},
      {"circuit_break declines another critical category", "circuit_break",
       prompt_injection(Severity::critical), std::nullopt},
      {"circuit_break declines a warning it was suggested for", "circuit_break",
       detection(kind::GoalDrift{0.3}, Severity::warning, 1.0, kDrift, {"circuit_break"}),
       std::nullopt},
  };
}

TEST(StrategyRespond, AnswersFollowTheTable) {
  // The table is built once and lives until the loop ends. A failed ASSERT leaves the whole test,
  // so later cases are not run, whereas a failed EXPECT lets the loop go on.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    const harness::StrategyPtr strategy = make_strategy(c.strategy);
    ASSERT_NE(strategy, nullptr);
    const std::optional<StrategyResult> result = strategy->respond(c.detection);
    if (!c.expected) {
      // The streamed text is evaluated only when the expectation fails, which means a result
      // exists; otherwise the empty optional would be dereferenced. The continue keeps declining
      // cases away from the checks below.
      EXPECT_FALSE(result) << show(result->intervention);
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->strategy_name, c.strategy);
    // Compares the result with the strategy that gave it, so this catches a mismatch between the
    // two, not a changed priority.
    EXPECT_EQ(result->priority, strategy->priority());
    // Compared as text rather than as values because pause and rollback carry random checkpoints,
    // which would differ every time. A failure also prints the action readably.
    EXPECT_EQ(show(result->intervention), show(c.expected->action));
    EXPECT_EQ(result->reasoning, c.expected->reasoning);
    // Allows a difference of a few units in the last place, so the order of a multiplication does
    // not matter.
    EXPECT_DOUBLE_EQ(result->confidence, c.expected->confidence);

    // Strategies keep no state: asking again gives the same answer.
    const std::optional<StrategyResult> again = strategy->respond(c.detection);
    // Needed before the dereferences below: a strategy that answered once and then declined would
    // otherwise be read through an empty optional.
    ASSERT_TRUE(again);
    // A checkpoint may change between the calls, and the text form hides exactly that difference.
    EXPECT_EQ(show(again->intervention), show(result->intervention));
    EXPECT_EQ(again->reasoning, result->reasoning);
  }
}

// The registry builds compact with its default target, so the factory is called directly to set
// another one. The target changes both the ratio in the action and the percentage in the
// reasoning, while the layer still follows the pressure: 0.9 selects microcompact as before.
TEST(StrategyRespond, CompactAimsAtItsConstructionRatio) {
  const auto compact = make_compact({.target_ratio = 0.45});
  const auto result = compact->respond(context_pressure(0.9));
  ASSERT_TRUE(result);
  EXPECT_EQ(show(result->intervention),
            show(action::Compact{0.45, sdk::CompactionLayer::microcompact}));
  EXPECT_EQ(result->reasoning,
            "Context pressure at 90%, applying Microcompact compaction to reach 45%");
}

TEST(StrategyRespond, CheckpointsAreFreshOnEveryCall) {
  const Detection leak = secret_leak();
  // Handles the two actions that carry a checkpoint; with another action std::get throws. It
  // expects an answer to be present, which holds because the leak is critical and so passes
  // pause's condition. The id is returned by value and so outlives the temporary result it was
  // read from.
  const auto id_of = [](const std::optional<StrategyResult>& result) {
    if (const auto* pause = std::get_if<action::Pause>(&result->intervention)) {
      return pause->checkpoint_id;
    }
    return std::get<action::Rollback>(result->intervention).checkpoint_id;
  };
  // Both factories return the same pointer type, which is what lets them stand together in one
  // braced list.
  for (const auto& strategy : {make_pause(), make_rollback()}) {
    SCOPED_TRACE(strategy->name());
    const sdk::Uuid first = id_of(strategy->respond(leak));
    const sdk::Uuid second = id_of(strategy->respond(leak));
    EXPECT_NE(first, second);
    // Rules out a strategy that passes off the detection's own id as a checkpoint.
    EXPECT_NE(first, leak.id);
    EXPECT_EQ(checkpoint(first), "uuid4");
  }
}

TEST(StrategyRespond, TwelveStrategiesAnswerACriticalLeak) {
  const Detection leak = secret_leak();
  std::set<std::string_view> answered;
  for (std::string_view name : strategy_names()) {
    const auto strategy = make_strategy(name);
    // Declining is not a failure at this point; the name is simply left out of the set and the
    // comparison at the end decides.
    if (const auto result = strategy->respond(leak)) {
      answered.insert(name);
      EXPECT_GT(result->confidence, 0.0) << name;
      // Strategies that hedge multiply by a factor, so with a confidence of 1.0 coming in, a
      // result above 1.0 would mean a factor greater than one.
      EXPECT_LE(result->confidence, 1.0) << name;
    }
  }
  // The two iterators come from separate calls, which works because each call returns a span over
  // the same static array.
  std::set<std::string_view> expected(strategy_names().begin(), strategy_names().end());
  // Starting from all fourteen names and removing the two that decline leaves twelve. Compact
  // wants stale context and diversify collapsed variety, and a leak is neither.
  expected.erase("compact");
  expected.erase("diversify");
  EXPECT_EQ(answered, expected);
}

TEST(StrategyRespond, GoalDriftWarningIsDeclinedByTheGuardedStrategies) {
  const Detection drift = goal_drift();
  // Each name fails on its own condition: 0.7 is short of pause's 0.9, a warning is too mild for
  // isolate, and goal drift is not a kind that the other four accept. The names must exist in the
  // table, since the pointer is used at once.
  for (std::string_view name :
       {"pause", "isolate", "quarantine", "circuit_break", "compact", "diversify"}) {
    EXPECT_FALSE(make_strategy(name)->respond(drift)) << name;
  }
}

// --- All fourteen asked in descending priority ------------------------------

std::vector<harness::StrategyPtr> by_descending_priority(
    const std::set<std::string_view>& leave_out = {}) {
  std::vector<harness::StrategyPtr> strategies;
  for (std::string_view name : strategy_names()) {
    // Names to leave out are skipped before anything is built, so the result holds just the
    // strategies that will be asked.
    if (!leave_out.contains(name)) strategies.push_back(make_strategy(name));
  }
  // Compact and diversify share priority 20, and the stable sort keeps them in table order, so the
  // outcome does not depend on the library. The comparison has to be strict: with >= two equal
  // priorities would each come before the other, which sorting does not allow.
  std::stable_sort(strategies.begin(), strategies.end(),
                   [](const auto& a, const auto& b) { return a->priority() > b->priority(); });
  return strategies;
}

// Relies on the caller for the order; it takes the strategies as they come and stops at the first
// answer, so later ones are not asked.
std::string first_answer(const std::vector<harness::StrategyPtr>& strategies,
                         const Detection& detection) {
  for (const auto& strategy : strategies) {
    if (const auto result = strategy->respond(detection)) return result->strategy_name;
  }
  // Not a strategy name, so it cannot be mistaken for an answer when the list is empty or all
  // decline.
  return "nobody";
}

// The cases fall into three groups. Critical leaks and gaps stop at circuit_break, at priority
// 100. Other critical findings and errors pass it and stop at isolate, at 50. Warnings pass both
// and reach replace, at 45, which declines nothing. A warning at confidence 0.95 would satisfy
// pause as well, but pause stands at 30 and is not reached.
TEST(StrategyRespond, FirstAnswerInPriorityOrder) {
  const struct {
    const char* label;
    Detection detection;
    std::string first;
  } kCases[] = {
      {"critical leak", secret_leak(), "circuit_break"},
      {"critical gap", compliance_gap(), "circuit_break"},
      {"error deadlock", deadlock(), "isolate"},
      {"error injection", prompt_injection(), "isolate"},
      {"critical injection", prompt_injection(Severity::critical), "isolate"},
      {"error leak", secret_leak(Severity::error), "isolate"},
      {"error cost spike", cost_anomaly(), "isolate"},
      {"error context pressure", context_pressure(0.96), "isolate"},
      {"error loop", loop(Severity::error), "isolate"},
      {"warning drift", goal_drift(), "replace"},
      {"warning drift of high confidence", goal_drift(0.95), "replace"},
      {"warning loop", loop(), "replace"},
      {"warning re-read", file_reread(), "replace"},
      {"warning context pressure", context_pressure(0.9), "replace"},
      {"warning variety collapse", variety_collapse(), "replace"},
      {"warning model mismatch", model_mismatch(), "replace"},
      {"warning accuracy risk", accuracy_risk(), "replace"},
  };
  // One list serves all cases, since answering a detection leaves no state behind in a strategy.
  const auto all = by_descending_priority();
  for (const auto& c : kCases) EXPECT_EQ(first_answer(all, c.detection), c.first) << c.label;
}

TEST(StrategyRespond, LowerPrioritiesAnswerWhenTheTopThreeAreMissing) {
  // Replace has to go for anything below 45 to be reached. The leak then goes to quarantine at 40,
  // while the deadlock and the drift are declined there and go on to interject at 35.
  const auto rest = by_descending_priority({"circuit_break", "isolate", "replace"});
  EXPECT_EQ(first_answer(rest, secret_leak()), "quarantine");
  EXPECT_EQ(first_answer(rest, deadlock()), "interject");
  EXPECT_EQ(first_answer(rest, goal_drift()), "interject");
}

}  // namespace
}  // namespace kelto::strategies
