#include "session/hooks.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "kelto/detectors/detectors.hpp"
#include "kelto/harness/verdict.hpp"
#include "session/live.hpp"

namespace kelto::server::session {
namespace {

using nlohmann::json;
namespace event = sdk::event;

// Calls announced and never finished (a denied call never runs) are let go
// past this many in one session: their durations are then unknown.
constexpr std::size_t kMaxOpenCalls = 1024;

// Notes kept for a hook that delivers them, in bytes at most.
constexpr std::size_t kMaxPendingNotes = 16 * 1024;

// A member that is a text, else empty.
std::string text_in(const json& input, const char* name) {
  const auto found = input.find(name);
  return found != input.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Every text in a tool's output, one per line (what the model reads of it);
// any other value as JSON text.
void append_output_texts(const json& value, std::string& out) {
  // Recurses through arrays and object values, passing over nested numbers, booleans and nulls:
  // {"a": "x", "b": [3, "y"]} gives "x" and "y" on two lines. Keys are not read.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return;
    if (!out.empty()) out += '\n';
    out += text;
  } else if (value.is_structured()) {
    for (const json& item : value) append_output_texts(item, out);
  }
}

std::string output_text(const json& value) {
  if (value.is_null()) return {};
  // Only a bare number or boolean at the top takes this path, so 42 becomes "42".
  if (!value.is_structured() && !value.is_string()) return value.dump();
  std::string out;
  append_output_texts(value, out);
  return out;
}

// The value with every credential in its texts redacted; `changed` tells
// whether there was one.
json redacted(const json& value, bool& changed) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::string clean = detectors::redact_secrets(text);
    // The flag is only ever set, never cleared, so one variable gathers the result of the whole
    // recursion; the caller must start it at false.
    if (clean != text) changed = true;
    return clean;
  }
  if (!value.is_structured()) return value;
  json copy = value;
  // Replaces values in place, so the copy keeps the shape, keys and non-text values of the
  // original.
  for (auto& item : copy) item = redacted(item, changed);
  return copy;
}

// What the model reads of a tool's response: Gemini CLI's `llmContent`
// when there is one, else all of it.
const json* model_content(const json& response) {
  if (response.is_object()) {
    if (const auto content = response.find("llmContent"); content != response.end()) {
      return &*content;
    }
  }
  return &response;
}

std::string response_text(const json& input) {
  const auto response = input.find("tool_response");
  return response != input.end() ? output_text(*model_content(*response)) : std::string();
}

// Why a tool call failed: Claude Code's `error`, or the error Gemini CLI
// puts in the response (a text, or an object with a message).
std::string failure_of(const json& input) {
  if (const auto error = input.find("error"); error != input.end()) return output_text(*error);
  const auto response = input.find("tool_response");
  if (response == input.end() || !response->is_object()) return {};
  const auto error = response->find("error");
  if (error == response->end() || error->is_null()) return {};
  if (error->is_object()) {
    if (const auto message = error->find("message");
        message != error->end() && message->is_string() &&
        !message->get_ref<const std::string&>().empty()) {
      return message->get<std::string>();
    }
  }
  return error->is_string() ? error->get<std::string>() : error->dump();
}

// Gemini CLI's hook events and the Claude Code hooks that report the same;
// the others (BeforeModel, AfterModel, BeforeToolSelection, ...) report
// nothing the session records.
struct GeminiHook {
  std::string_view gemini;
  std::string_view claude;
};
constexpr GeminiHook kGeminiHooks[] = {
    {"BeforeTool", "PreToolUse"},        {"AfterTool", "PostToolUse"},
    {"BeforeAgent", "UserPromptSubmit"}, {"AfterAgent", "Stop"},
    {"PreCompress", "PreCompact"},       {"SessionStart", "SessionStart"},
    {"SessionEnd", "SessionEnd"},        {"Notification", "Notification"},
};

// The Claude Code hook the call reports as, empty when it reports nothing.
std::string_view claude_hook(Assistant assistant, std::string_view hook, const json& input) {
  if (assistant != Assistant::gemini_cli) return hook;
  for (const GeminiHook& known : kGeminiHooks) {
    if (known.gemini != hook) continue;
    if (known.claude == "PostToolUse" && !failure_of(input).empty()) return "PostToolUseFailure";
    return known.claude;
  }
  return {};
}

// A hook only Gemini CLI has (Claude Code's share none of these names).
bool gemini_only(std::string_view hook) {
  for (const GeminiHook& known : kGeminiHooks) {
    if (known.gemini == hook) return known.gemini != known.claude;
  }
  return hook == "BeforeModel" || hook == "AfterModel" || hook == "BeforeToolSelection";
}

constexpr std::string_view agent_type(Assistant assistant) noexcept {
  switch (assistant) {
    case Assistant::codex: return "codex";
    case Assistant::gemini_cli: return "gemini-cli";
    case Assistant::claude_code: break;
  }
  return "claude-code";
}

sdk::AgentEvent text_event(bool sent, const std::string& agent, std::string text) {
  if (sent) return {event::MessageSent{agent, "user", sdk::content::Text{std::move(text)}}};
  return {event::MessageReceived{"user", agent, sdk::content::Text{std::move(text)}}};
}

// What a hook call reports, as the agent's events; nothing for a call with
// no counterpart (SessionStart, a manual compaction, hooks not known here).
std::vector<sdk::AgentEvent> events_of(std::string_view hook, const json& input,
                                       const std::string& session_id, std::uint64_t duration_ms) {
  std::string agent = text_in(input, "agent_id");
  if (agent.empty()) agent = session_id;
  const auto tool_input = input.find("tool_input");
  const json args = tool_input != input.end() ? *tool_input : json::object();

  std::vector<sdk::AgentEvent> events;
  if (hook == "PreToolUse") {
    events.push_back({event::ToolCallStart{agent, text_in(input, "tool_name"), args}});
  } else if (hook == "PostToolUse" || hook == "PostToolUseFailure") {
    const bool failed = hook == "PostToolUseFailure";
    std::string content = failed ? failure_of(input) : response_text(input);
    events.push_back(
        {event::ToolCallEnd{agent, text_in(input, "tool_name"),
                            sdk::ToolResult{std::move(content), failed, duration_ms, 0}}});
  } else if (hook == "UserPromptSubmit") {
    events.push_back(text_event(false, agent, text_in(input, "prompt")));
  } else if (hook == "Notification") {
    events.push_back(text_event(true, agent, text_in(input, "message")));
  } else if (hook == "SubagentStart") {
    events.push_back(
        {event::Forked{session_id, text_in(input, "agent_id"), text_in(input, "agent_type")}});
  } else if (hook == "SubagentStop") {
    events.push_back({event::StateTransition{agent, "working", "stopped", "subagent_stop"}});
  } else if (hook == "PreCompact") {
    // The assistant compacts on its own when its context window is full.
    if (text_in(input, "trigger") == "auto") {
      events.push_back({event::ContextPressure{agent, 1.0, 0.0}});
    }
  } else if (hook == "Stop") {
    events.push_back({event::StateTransition{agent, "working", "idle", "stop"}});
  } else if (hook == "PermissionRequest") {
    events.push_back({event::StateTransition{agent, "working", "awaiting_permission",
                                             text_in(input, "tool_name")}});
  } else if (hook == "SessionEnd") {
    events.push_back({event::Completed{agent, text_in(input, "reason")}});
  }
  return events;
}

bool found_kind(const json& verdict, std::string_view kind) {
  for (const char* list : {"detections", "held"}) {
    for (const json& detection : verdict.value(list, json::array())) {
      if (detection.value("kind", "") == kind) return true;
    }
  }
  return false;
}

// The tool's response with every credential redacted, when it held one the
// verdict found.
std::optional<json> redacted_response(const json& verdict, const json& input) {
  if (!found_kind(verdict, "secret_leak")) return std::nullopt;
  const auto response = input.find("tool_response");
  if (response == input.end()) return std::nullopt;
  bool changed = false;
  json clean = redacted(*response, changed);
  if (!changed) return std::nullopt;
  return clean;
}

constexpr std::string_view kNeedsApproval = "needs a person's approval: ";

// Claude Code's hook output (and Codex's, which cannot ask) for the verdict
// on what the call reported.
json claude_answer(Assistant assistant, std::string_view hook, const json& verdict,
                   const json& input) {
  std::string decision = verdict.value("decision", "allow");
  std::string reason = verdict.value("reason", "");
  const std::string context = verdict.value("context", "");
  if (assistant == Assistant::codex && decision == "ask") {
    decision = "deny";
    reason = std::string(kNeedsApproval) + reason;
  }
  json specific = {{"hookEventName", hook}};
  if (hook == "PreToolUse") {
    if (decision != "allow") {
      specific["permissionDecision"] = decision;
      specific["permissionDecisionReason"] = reason;
    }
  } else if (hook == "UserPromptSubmit") {
    if (decision == "deny") return {{"decision", "block"}, {"reason", reason}};
  } else if (hook == "PostToolUse") {
    if (auto clean = redacted_response(verdict, input)) {
      specific["updatedToolOutput"] = std::move(*clean);
    }
  }
  if (!context.empty()) specific["additionalContext"] = context;
  if (specific.size() == 1) return json::object();
  return {{"hookSpecificOutput", std::move(specific)}};
}

// Whether Gemini CLI reads notes for the agent in its answer to this hook.
bool gemini_reads_notes(std::string_view hook) {
  return hook == "AfterTool" || hook == "BeforeAgent";
}

// Gemini CLI's hook output: a deny with the reason, the redacted output in
// place of a tool's own, and `notes` where Gemini reads them.
json gemini_answer(std::string_view hook, const json& verdict, const json& input,
                   const std::string& notes) {
  const std::string decision = verdict.value("decision", "allow");
  json answer = json::object();
  if (hook == "BeforeTool" || hook == "BeforeAgent") {
    if (decision == "deny" || (decision == "ask" && hook == "BeforeTool")) {
      const std::string reason = verdict.value("reason", "");
      answer["decision"] = "deny";
      answer["reason"] = decision == "ask" ? std::string(kNeedsApproval) + reason : reason;
    }
  } else if (hook == "AfterTool") {
    if (auto clean = redacted_response(verdict, input)) {
      answer["decision"] = "deny";
      answer["reason"] = output_text(*model_content(*clean));
    }
  }
  if (!notes.empty() && gemini_reads_notes(hook)) {
    answer["hookSpecificOutput"] = {{"hookEventName", hook}, {"additionalContext", notes}};
  }
  return answer;
}

bool session_missing(const json& answer) {
  return answer.is_object() && answer.contains("error");
}

}  // namespace

std::variant<HookSettings, HookRefusal> read_hook_settings(const http::QueryMap& query,
                                                           std::string default_preset) {
  HookSettings settings;
  settings.preset = std::move(default_preset);
  if (const auto preset = query.find("preset"); preset != query.end()) {
    settings.preset = preset->second;
  }
  for (const char* decision : {"allow", "ask", "deny"}) {
    const auto kinds = query.find(decision);
    if (kinds == query.end()) continue;
    std::string_view rest = kinds->second;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view kind = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (kind.empty()) continue;
      if (settings.decisions.contains(kind)) {
        return HookRefusal{"detector " + std::string(kind) + " is given two decisions"};
      }
      const auto names = detectors::detector_names();
      if (std::find(names.begin(), names.end(), kind) == names.end()) {
        return HookRefusal{"unknown detector: " + std::string(kind)};
      }
      settings.decisions[std::string(kind)] = decision;
      settings.overrides.emplace_back(std::string(kind), *harness::parse_decision(decision));
    }
  }
  if (const auto budget = query.find("budget"); budget != query.end()) {
    const std::string& text = budget->second;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0.0) {
      return HookRefusal{"budget must be a number of US dollars above zero"};
    }
    settings.budget_usd = value;
  }
  return settings;
}

void add_budget(nlohmann::json& request, const HookSettings& settings) {
  if (settings.budget_usd) request["budget_usd"] = *settings.budget_usd;
}

std::variant<std::string, HookRefusal> HookSessions::session_for(
    SessionStore& store, Assistant assistant, const std::string& session_id, const json& input,
    const HookSettings& settings, const log::Sink& log, const std::string& ended_id) {
  const std::lock_guard lock(mutex_);
  const auto known = sessions_.find(session_id);
  if (known != sessions_.end() && known->second.id != ended_id) return known->second.id;

  // The task is the first prompt, which the session learns when it comes.
  json request = {{"live", true},
                  {"source", "hook"},
                  {"task", ""},
                  {"agent_type", agent_type(assistant)},
                  {"preset", settings.preset},
                  {"decisions", settings.decisions}};
  if (const std::string cwd = text_in(input, "cwd"); !cwd.empty()) request["cwd"] = cwd;
  add_budget(request, settings);
  auto created = create_live(store, request, log);
  if (auto* refusal = std::get_if<LiveRefusal>(&created)) {
    return HookRefusal{refusal->message, refusal->status};
  }
  std::string id = std::get<json>(created).at("id").get<std::string>();
  sessions_[session_id] = Tracked{id, {}, {}};
  return id;
}

void HookSessions::keep_notes(const std::string& session_id, const std::string& notes) {
  if (notes.empty()) return;
  const std::lock_guard lock(mutex_);
  const auto tracked = sessions_.find(session_id);
  if (tracked == sessions_.end()) return;
  std::string& kept = tracked->second.pending_notes;
  // The same note twice tells the agent nothing more; a pile of them waits
  // no longer than kMaxPendingNotes.
  if (kept.find(notes) != std::string::npos) return;
  if (kept.size() + notes.size() > kMaxPendingNotes) kept.clear();
  if (!kept.empty()) kept += '\n';
  kept += notes;
}

std::string HookSessions::take_notes(const std::string& session_id, const std::string& notes) {
  const std::lock_guard lock(mutex_);
  const auto tracked = sessions_.find(session_id);
  std::string kept =
      tracked != sessions_.end() ? std::exchange(tracked->second.pending_notes, {}) : std::string();
  if (kept.empty()) return notes;
  if (!notes.empty() && kept.find(notes) == std::string::npos) kept += '\n' + notes;
  return kept;
}

// Notes the time when a call starts and returns the elapsed time when it ends, matching the two by
// tool_use_id. Zero stands for unknown: no id, no tracked session or no recorded start.
std::uint64_t HookSessions::call_duration_ms(const std::string& session_id, const json& input,
                                             bool starts) {
  const std::string call = text_in(input, "tool_use_id");
  if (call.empty()) return 0;
  const std::lock_guard lock(mutex_);
  const auto tracked = sessions_.find(session_id);
  if (tracked == sessions_.end()) return 0;
  auto& calls = tracked->second.calls;
  if (starts) {
    // Drops all open calls at once, not just the oldest: the start after 1024 open ones leaves
    // only itself in the map.
    if (calls.size() >= kMaxOpenCalls) calls.clear();
    calls[call] = sdk::now();
    return 0;
  }
  const auto started = calls.find(call);
  if (started == calls.end()) return 0;
  const auto took = sdk::now() - started->second;
  calls.erase(started);
  // A clock set back between the two readings would give a negative count, which as an unsigned
  // number would be huge. Otherwise fractions are cut off: 1999.7 ms counts as 1999.
  return took.count() < 0
             ? 0
             : std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

void HookSessions::forget_ended(const SessionStore& store) {
  std::vector<std::pair<std::string, std::string>> known;
  {
    const std::lock_guard lock(mutex_);
    known.reserve(sessions_.size());
    for (const auto& [session_id, tracked] : sessions_) known.emplace_back(session_id, tracked.id);
  }
  for (const auto& [session_id, id] : known) {
    bool running = false;
    store.read(id, [&](const SessionRecord& record) { running = record.agent != nullptr; });
    if (!running) forget(session_id, id);
  }
}

void HookSessions::forget(const std::string& session_id, const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto tracked = sessions_.find(session_id);
  // The id must still match, since another call may have put a new session under this key in the
  // meantime, and that one has to stay.
  if (tracked != sessions_.end() && tracked->second.id == id) sessions_.erase(tracked);
}

std::variant<json, HookRefusal> HookSessions::answer(SessionStore& store, Assistant assistant,
                                                     const json& input,
                                                     const HookSettings& settings,
                                                     const log::Sink& log) {
  if (!input.is_object()) return HookRefusal{"the hook input must be a JSON object"};
  const std::string session_id = text_in(input, "session_id");
  if (session_id.empty()) return HookRefusal{"session_id must be a non-empty text"};
  const auto hook_member = input.find("hook_event_name");
  if (hook_member == input.end() || !hook_member->is_string()) {
    return HookRefusal{"hook_event_name must be a text"};
  }
  const std::string& own_hook = hook_member->get_ref<const std::string&>();
  const auto tool_input = input.find("tool_input");
  if (tool_input != input.end() && !tool_input->is_object() && !tool_input->is_null()) {
    return HookRefusal{"tool_input must be an object"};
  }
  // Gemini CLI's own events, wherever they are posted, are answered in its terms.
  if (assistant == Assistant::claude_code && gemini_only(own_hook)) {
    assistant = Assistant::gemini_cli;
  }
  const std::string_view hook = claude_hook(assistant, own_hook, input);
  if (hook.empty()) return json::object();
  const bool ends = hook == "SessionEnd";

  // An end for a session never seen, or already ended, has nothing to end.
  if (ends) {
    const std::lock_guard lock(mutex_);
    if (!sessions_.contains(session_id)) return json::object();
  }
  auto session = session_for(store, assistant, session_id, input, settings, log);
  if (auto* refusal = std::get_if<HookRefusal>(&session)) return std::move(*refusal);
  std::string id = std::get<std::string>(session);

  const bool timed = hook == "PreToolUse" || hook == "PostToolUse" || hook == "PostToolUseFailure";
  const std::uint64_t duration =
      timed ? call_duration_ms(session_id, input, hook == "PreToolUse") : 0;
  std::vector<sdk::AgentEvent> events = events_of(hook, input, session_id, duration);
  if (events.empty()) return json::object();

  // A prompt is judged at once: the hook can still refuse it. The call's own
  // settings decide its verdict.
  const bool judge = hook == "UserPromptSubmit";
  const harness::CallSettings call{.decisions = &settings.overrides,
                                   .budget_usd = settings.budget_usd};
  json verdict = record_batch(store, id, events, log, judge, call);
  if (session_missing(verdict) && !ends) {
    // Ended or deleted since (a resumed session keeps its id): a new one.
    session = session_for(store, assistant, session_id, input, settings, log, id);
    if (auto* refusal = std::get_if<HookRefusal>(&session)) return std::move(*refusal);
    id = std::get<std::string>(session);
    verdict = record_batch(store, id, std::move(events), log, judge, call);
  }
  if (ends || session_missing(verdict)) {
    forget(session_id, id);
    return json::object();
  }
  if (judge) {  // the session's first prompt is its task
    const std::string prompt = text_in(input, "prompt");
    store.update(id, [&](SessionRecord& record) {
      if (record.task.empty()) record.task = prompt;
    });
  }
  if (assistant != Assistant::gemini_cli) return claude_answer(assistant, hook, verdict, input);
  // Gemini reads notes for the agent on some hooks only: the others' wait.
  const std::string context = verdict.value("context", "");
  if (!gemini_reads_notes(own_hook)) {
    keep_notes(session_id, context);
    return gemini_answer(own_hook, verdict, input, {});
  }
  return gemini_answer(own_hook, verdict, input, take_notes(session_id, context));
}

}  // namespace kelto::server::session
