#include "session/hooks.hpp"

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

// A member that is a text, else empty.
std::string text_in(const json& input, const char* name) {
  const auto found = input.find(name);
  return found != input.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Every text in a tool's output, one per line (what the model reads of it);
// any other value as JSON text.
void append_output_texts(const json& value, std::string& out) {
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
    if (clean != text) changed = true;
    return clean;
  }
  if (!value.is_structured()) return value;
  json copy = value;
  for (auto& item : copy) item = redacted(item, changed);
  return copy;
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
    const auto response = input.find(failed ? "error" : "tool_response");
    std::string content = response != input.end() ? output_text(*response) : std::string();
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
  for (const json& detection : verdict.value("detections", json::array())) {
    if (detection.value("kind", "") == kind) return true;
  }
  return false;
}

// The hook output for the verdict on what the call reported.
json hook_answer(std::string_view hook, const json& verdict, const json& input) {
  const std::string decision = verdict.value("decision", "allow");
  const std::string reason = verdict.value("reason", "");
  const std::string context = verdict.value("context", "");
  json specific = {{"hookEventName", hook}};
  if (hook == "PreToolUse") {
    if (decision != "allow") {
      specific["permissionDecision"] = decision;
      specific["permissionDecisionReason"] = reason;
    }
  } else if (hook == "UserPromptSubmit") {
    if (decision == "deny") return {{"decision", "block"}, {"reason", reason}};
  } else if (hook == "PostToolUse" && found_kind(verdict, "secret_leak")) {
    const auto response = input.find("tool_response");
    bool changed = false;
    json clean = response != input.end() ? redacted(*response, changed) : json();
    if (changed) specific["updatedToolOutput"] = std::move(clean);
  }
  if (!context.empty()) specific["additionalContext"] = context;
  if (specific.size() == 1) return json::object();
  return {{"hookSpecificOutput", std::move(specific)}};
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
      settings.decisions[std::string(kind)] = decision;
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
    SessionStore& store, const std::string& session_id, const json& input,
    const HookSettings& settings, const log::Sink& log, const std::string& ended_id) {
  const std::lock_guard lock(mutex_);
  const auto known = sessions_.find(session_id);
  if (known != sessions_.end() && known->second.id != ended_id) return known->second.id;

  // The task is the first prompt, which the session learns when it comes.
  json request = {{"live", true},
                  {"source", "hook"},
                  {"task", ""},
                  {"agent_type", "claude-code"},
                  {"preset", settings.preset},
                  {"decisions", settings.decisions}};
  if (const std::string cwd = text_in(input, "cwd"); !cwd.empty()) request["cwd"] = cwd;
  add_budget(request, settings);
  auto created = create_live(store, request, log);
  if (auto* refusal = std::get_if<LiveRefusal>(&created)) return HookRefusal{refusal->message};
  std::string id = std::get<json>(created).at("id").get<std::string>();
  sessions_[session_id] = Tracked{id, {}};
  return id;
}

std::uint64_t HookSessions::call_duration_ms(const std::string& session_id, const json& input,
                                             bool starts) {
  const std::string call = text_in(input, "tool_use_id");
  if (call.empty()) return 0;
  const std::lock_guard lock(mutex_);
  const auto tracked = sessions_.find(session_id);
  if (tracked == sessions_.end()) return 0;
  auto& calls = tracked->second.calls;
  if (starts) {
    if (calls.size() >= kMaxOpenCalls) calls.clear();
    calls[call] = sdk::now();
    return 0;
  }
  const auto started = calls.find(call);
  if (started == calls.end()) return 0;
  const auto took = sdk::now() - started->second;
  calls.erase(started);
  return took.count() < 0
             ? 0
             : std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

void HookSessions::forget(const std::string& session_id, const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto tracked = sessions_.find(session_id);
  if (tracked != sessions_.end() && tracked->second.id == id) sessions_.erase(tracked);
}

std::variant<json, HookRefusal> HookSessions::claude_code(SessionStore& store, const json& input,
                                                          const HookSettings& settings,
                                                          const log::Sink& log) {
  if (!input.is_object()) return HookRefusal{"the hook input must be a JSON object"};
  const std::string session_id = text_in(input, "session_id");
  if (session_id.empty()) return HookRefusal{"session_id must be a non-empty text"};
  const auto hook_member = input.find("hook_event_name");
  if (hook_member == input.end() || !hook_member->is_string()) {
    return HookRefusal{"hook_event_name must be a text"};
  }
  const std::string hook = hook_member->get<std::string>();
  const auto tool_input = input.find("tool_input");
  if (tool_input != input.end() && !tool_input->is_object() && !tool_input->is_null()) {
    return HookRefusal{"tool_input must be an object"};
  }
  const bool ends = hook == "SessionEnd";

  // An end for a session never seen, or already ended, has nothing to end.
  if (ends) {
    const std::lock_guard lock(mutex_);
    if (!sessions_.contains(session_id)) return json::object();
  }
  auto session = session_for(store, session_id, input, settings, log);
  if (auto* refusal = std::get_if<HookRefusal>(&session)) return std::move(*refusal);
  std::string id = std::get<std::string>(session);

  const bool timed = hook == "PreToolUse" || hook == "PostToolUse" || hook == "PostToolUseFailure";
  const std::uint64_t duration =
      timed ? call_duration_ms(session_id, input, hook == "PreToolUse") : 0;
  std::vector<sdk::AgentEvent> events = events_of(hook, input, session_id, duration);
  if (events.empty()) return json::object();

  // A prompt is judged at once: the hook can still refuse it.
  const bool judge = hook == "UserPromptSubmit";
  json verdict = record_batch(store, id, events, log, judge);
  if (session_missing(verdict) && !ends) {
    // Ended or deleted since (a resumed session keeps its id): a new one.
    session = session_for(store, session_id, input, settings, log, id);
    if (auto* refusal = std::get_if<HookRefusal>(&session)) return std::move(*refusal);
    id = std::get<std::string>(session);
    verdict = record_batch(store, id, std::move(events), log, judge);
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
  return hook_answer(hook, verdict, input);
}

}  // namespace kelto::server::session
