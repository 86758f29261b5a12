#pragma once

// What a live session answers for each recorded event: let the agent go on,
// hand the step to a person, or stop it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelto/harness/plugin.hpp"

namespace kelto::harness {

// Ordered by strength: a verdict takes the strongest any finding calls for.
enum class Decision : std::uint8_t { allow, ask, deny };

// "allow", "ask", "deny".
std::string_view decision_name(Decision decision) noexcept;
std::optional<Decision> parse_decision(std::string_view text) noexcept;

// The decision a caller set for a detector kind, replacing what the
// detection itself calls for.
using DecisionOverrides = std::vector<std::pair<std::string, Decision>>;

// The decision an intervention calls for: circuit break, quarantine and
// isolate stop the agent, pause and escalate ask a person, the others let it
// go on.
Decision decision_for(const sdk::InterventionAction& intervention) noexcept;

// The decision a detection calls for by itself: deny when it is critical or
// when its first suggested strategy would stop the agent, ask when it is an
// error, else allow. An override for its kind replaces this rule.
Decision decision_for(const Detection& detection, const DecisionOverrides& overrides) noexcept;

// The text an intervention gives the agent to read (a nudge's message, an
// alternative approach, ...), if it has one.
std::optional<std::string> context_of(const sdk::InterventionAction& intervention);

struct Verdict {
  Decision decision = Decision::allow;
  std::string reason;                         // the message of the finding behind the decision
  std::vector<std::string> context;           // texts for the agent, in the order found
  std::vector<Detection> detections;          // reported for the first time
  std::vector<StrategyResult> interventions;  // the answers to those detections
  // Reported before, and holding on this event: they decide it as the new
  // ones do (a retried call stays denied), without being reported again.
  std::vector<Detection> held;
};

// Adds a later verdict to one answering several events together: the
// stronger decision (its reason with it; on a tie the first reason given
// stays), the context texts, detections, interventions and held findings
// after those already there.
void merge_into(Verdict& combined, Verdict later);

// The texts for the agent as one text, a line each.
std::string joined_context(std::span<const std::string> texts);

// {"decision", "reason", "context", "detections", "interventions", "held"}:
// the context texts joined by newlines, detections, interventions and held
// findings in their JSON forms.
nlohmann::json to_json(const Verdict& verdict);

// Judges newly reported detections and their answers (null where none came);
// a dry run decides the same way and then allows.
Verdict judge(std::vector<Detection> detections, std::span<const StrategyResult* const> answers,
              const DecisionOverrides& overrides, bool dry_run);

// Adds findings that hold to a verdict: each decides as a new one would, by
// its own rule and by what its answer calls for (null where none came), and
// its answer's text goes to the agent again; the answers are not delivered
// again.
void hold(Verdict& verdict, std::vector<Detection> held,
          std::span<const StrategyResult* const> answers, const DecisionOverrides& overrides,
          bool dry_run);

}  // namespace kelto::harness
