#include "kelto/harness/verdict.hpp"

#include <array>
#include <iterator>
#include <utility>

#include "kelto/harness/records_json.hpp"

namespace kelto::harness {
namespace {

// Indexed by the enum's value in both directions, so the order must follow Decision.
constexpr std::array<std::string_view, 3> kDecisionNames = {"allow", "ask", "deny"};

// What each intervention calls for, by its name: the one table both rules
// read (the detection rule through its first suggested strategy).
struct InterventionDecision {
  std::string_view intervention;
  Decision decision;
};
// Only the names that hold the agent back are listed; any other falls through to allow in
// decision_of.
constexpr InterventionDecision kInterventionDecisions[] = {
    {"circuit_break", Decision::deny}, {"quarantine", Decision::deny}, {"isolate", Decision::deny},
    {"pause", Decision::ask},          {"escalate", Decision::ask},
};

Decision decision_of(std::string_view intervention) noexcept {
  for (const auto& row : kInterventionDecisions) {
    if (row.intervention == intervention) return row.decision;
  }
  return Decision::allow;
}

}  // namespace

std::string_view decision_name(Decision decision) noexcept {
  return kDecisionNames[static_cast<std::size_t>(decision)];
}

// Matches exactly: "Deny" gives nullopt.
std::optional<Decision> parse_decision(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kDecisionNames.size(); ++i) {
    if (kDecisionNames[i] == text) return static_cast<Decision>(i);
  }
  return std::nullopt;
}

Decision decision_for(const sdk::InterventionAction& intervention) noexcept {
  return decision_of(sdk::action_name(intervention));
}

// The first override for a kind wins, and it can lower a critical finding to allow. It covers only
// this rule: if the finding's answer is a pause, judge still arrives at ask.
Decision decision_for(const Detection& detection, const DecisionOverrides& overrides) noexcept {
  for (const auto& [kind, decision] : overrides) {
    if (kind == detection.kind_name()) return decision;
  }
  if (detection.severity == Severity::critical) return Decision::deny;
  // Only a deny counts here. A finding that is neither critical nor an error and suggests pause
  // first stays at allow.
  if (!detection.suggested_strategies.empty() &&
      decision_of(detection.suggested_strategies.front()) == Decision::deny) {
    return Decision::deny;
  }
  return detection.severity == Severity::error ? Decision::ask : Decision::allow;
}

std::optional<std::string> context_of(const sdk::InterventionAction& intervention) {
  namespace action = sdk::action;
  if (const auto* nudge = std::get_if<action::Nudge>(&intervention)) return nudge->message;
  if (const auto* interject = std::get_if<action::Interject>(&intervention)) {
    return interject->message;
  }
  if (const auto* diversify = std::get_if<action::Diversify>(&intervention)) {
    return diversify->alternative_approach;
  }
  if (const auto* replace = std::get_if<action::Replace>(&intervention)) {
    return replace->context_summary;
  }
  if (const auto* reroute = std::get_if<action::Reroute>(&intervention)) return reroute->reason;
  if (const auto* rollback = std::get_if<action::Rollback>(&intervention)) {
    return rollback->reason;
  }
  return std::nullopt;
}

namespace {

// Decides on one finding and its answer: the stronger decision with its
// reason, and the answer's text for the agent when the answer lets it go on.
void decide(Verdict& verdict, const Detection& detection, const StrategyResult* answer,
            const DecisionOverrides& overrides) {
  const auto consider = [&](Decision decision) {
    if (decision <= verdict.decision) return;
    verdict.decision = decision;
    verdict.reason = detection.message;
  };
  consider(decision_for(detection, overrides));
  if (answer == nullptr) return;
  const Decision called_for = decision_for(answer->intervention);
  consider(called_for);
  if (called_for == Decision::allow) {
    if (auto text = context_of(answer->intervention); text && !text->empty()) {
      verdict.context.push_back(std::move(*text));
    }
  }
}

const StrategyResult* answer_at(std::span<const StrategyResult* const> answers, std::size_t i) {
  return i < answers.size() ? answers[i] : nullptr;
}

}  // namespace

Verdict judge(std::vector<Detection> detections, std::span<const StrategyResult* const> answers,
              const DecisionOverrides& overrides, bool dry_run) {
  Verdict verdict;
  for (std::size_t i = 0; i < detections.size(); ++i) {
    const StrategyResult* answer = answer_at(answers, i);
    decide(verdict, detections[i], answer, overrides);
    if (answer != nullptr) verdict.interventions.push_back(*answer);
  }
  if (dry_run) verdict.decision = Decision::allow;
  verdict.detections = std::move(detections);
  return verdict;
}

void hold(Verdict& verdict, std::vector<Detection> held,
          std::span<const StrategyResult* const> answers, const DecisionOverrides& overrides,
          bool dry_run) {
  if (held.empty()) return;
  Verdict holding;
  for (std::size_t i = 0; i < held.size(); ++i) {
    decide(holding, held[i], answer_at(answers, i), overrides);
  }
  if (dry_run) holding.decision = Decision::allow;
  holding.held = std::move(held);
  merge_into(verdict, std::move(holding));
}

void merge_into(Verdict& combined, Verdict later) {
  if (later.decision > combined.decision ||
      (later.decision == combined.decision && combined.reason.empty())) {
    combined.decision = later.decision;
    combined.reason = std::move(later.reason);
  }
  const auto append = [](auto& into, auto& from) {
    into.insert(into.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
  };
  append(combined.context, later.context);
  append(combined.detections, later.detections);
  append(combined.interventions, later.interventions);
  append(combined.held, later.held);
}

std::string joined_context(std::span<const std::string> texts) {
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  return joined;
}

nlohmann::json to_json(const Verdict& verdict) {
  auto detections = nlohmann::json::array();
  for (const auto& detection : verdict.detections) detections.push_back(to_json(detection));
  auto interventions = nlohmann::json::array();
  for (const auto& answer : verdict.interventions) interventions.push_back(to_json(answer));
  auto held = nlohmann::json::array();
  for (const auto& detection : verdict.held) held.push_back(to_json(detection));
  return nlohmann::json{
      {"decision", decision_name(verdict.decision)}, {"reason", verdict.reason},
      {"context", joined_context(verdict.context)},  {"detections", std::move(detections)},
      {"interventions", std::move(interventions)},   {"held", std::move(held)}};
}

}  // namespace kelto::harness
