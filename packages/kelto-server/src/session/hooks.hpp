#pragma once

// Coding-assistant hooks. An assistant calls its hook before and after every
// tool call, on every prompt, and when sub-agents start, the context is
// compacted, it notifies its user, stops, or its session starts and ends.
// Each call becomes an event of the live session kept for the assistant's
// session_id (made on first sight, its working directory the call's `cwd`,
// its preset the first call's), and the verdict comes back in the
// assistant's own terms. Claude Code (and Codex, which takes the same input):
//
//   PreToolUse        hookSpecificOutput.permissionDecision "deny" or "ask"
//                     with permissionDecisionReason; allowed calls carry no
//                     decision, so the assistant's own permission settings
//                     still apply; nudges as additionalContext. Codex cannot
//                     ask from a hook: an ask is a deny saying a person must
//                     approve.
//   UserPromptSubmit  decision "block" with a reason when the verdict denies
//                     (an injected prompt); else additionalContext
//   PostToolUse       updatedToolOutput: the tool's output with every leaked
//                     credential redacted; additionalContext
//   others            additionalContext, or nothing: {}
//
// Gemini CLI, in its own events and answers:
//
//   BeforeTool        decision "deny" with the reason (an ask too, saying a
//                     person must approve); nothing else, as Gemini reads no
//                     notes here: they wait for the session's next AfterTool
//                     or BeforeAgent
//   AfterTool         decision "deny" with the tool's output, every leaked
//                     credential redacted, as the reason: Gemini hands the
//                     model the reason in place of the output; notes as
//                     hookSpecificOutput.additionalContext
//   BeforeAgent       decision "deny" with the reason (an injected prompt);
//                     else notes as additionalContext
//   others            nothing: {}
//
// SessionEnd completes the live session. Each call's own query decides for
// that call (?deny=, ?ask=, ?allow=, ?budget=); ?preset= only when the call
// makes the session.

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "http/readers.hpp"
#include "kelto/harness/verdict.hpp"
#include "kelto/sdk/timestamp.hpp"
#include "log/log.hpp"
#include "session/store.hpp"

namespace kelto::server::session {

// What the hook's URL asks of the sessions it makes: ?preset=NAME (default
// "claude-code") and per-kind decisions, ?deny=loop,runaway_cost (likewise
// ?ask= and ?allow=). The trace receivers take the same settings.
struct HookSettings {
  std::string preset = "claude-code";
  nlohmann::json decisions = nlohmann::json::object();
  harness::DecisionOverrides overrides;  // the same decisions, for a call's verdict
  std::optional<double> budget_usd;      // ?budget=, in US dollars
};

// The assistants whose hooks are answered, each in its own terms.
enum class Assistant : std::uint8_t { claude_code, codex, gemini_cli };

// Why a hook call was refused: 400, or 429 when too many sessions run.
struct HookRefusal {
  std::string message;
  int status = 400;
};

// `default_preset` is the preset when the query names none.
// Puts the settings' budget, if any, in a live create request.
void add_budget(nlohmann::json& request, const HookSettings& settings);

std::variant<HookSettings, HookRefusal> read_hook_settings(
    const http::QueryMap& query, std::string default_preset = "claude-code");

// The live sessions fed by the assistants' hooks, by the assistant's
// session_id. Safe from several threads: a tool call's hooks may come on
// several connections at once.
class HookSessions {
 public:
  // Records what the assistant's hook call reports and answers its hook
  // output.
  std::variant<nlohmann::json, HookRefusal> answer(SessionStore& store, Assistant assistant,
                                                   const nlohmann::json& input,
                                                   const HookSettings& settings,
                                                   const log::Sink& log);

  // Lets go of the assistant sessions whose live session has ended (or is
  // gone); a later call of one starts a new live session.
  void forget_ended(const SessionStore& store);

 private:
  struct Tracked {
    std::string id;  // the live session's
    // When each tool call still running was announced, by tool_use_id.
    std::unordered_map<std::string, sdk::Timestamp> calls;
    // Notes for the agent that wait for a hook that delivers them.
    std::string pending_notes;
  };

  // The live session for `session_id`, made when there is none or when
  // `ended_id` (the one it had) has ended.
  std::variant<std::string, HookRefusal> session_for(SessionStore& store, Assistant assistant,
                                                     const std::string& session_id,
                                                     const nlohmann::json& input,
                                                     const HookSettings& settings,
                                                     const log::Sink& log,
                                                     const std::string& ended_id = {});
  // Notes kept for the next hook that can deliver them, or those kept so far
  // with `notes` added, taken.
  void keep_notes(const std::string& session_id, const std::string& notes);
  std::string take_notes(const std::string& session_id, const std::string& notes);
  std::uint64_t call_duration_ms(const std::string& session_id, const nlohmann::json& input,
                                 bool starts);
  void forget(const std::string& session_id, const std::string& id);

  std::mutex mutex_;
  std::unordered_map<std::string, Tracked> sessions_;
};

}  // namespace kelto::server::session
