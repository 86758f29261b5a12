/*
 * Reads an agent event back from a JSON value, checking each member as it goes. event_from_value
 * wraps the object in a Members view, finds the kind from "type", lets read_body build the
 * matching struct, and reads the timestamp last. The Members accessors either return a value of
 * the right type or call refuse, which throws Refused with the member's full path. That exception
 * unwinds through all the helpers and is turned into an EventReadError at the single catch, so no
 * helper has to pass errors along.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include "kelto/sdk/event_json.hpp"

namespace kelto::sdk {
namespace {

using nlohmann::json;

// Thrown inside the reader only; event_from_value turns it into its result.
struct Refused {
  // Moved out whole by the catch in event_from_value.
  EventReadError error;
};

[[noreturn]] void refuse(std::string member, const std::string& problem) {
  // The message has to be built before the throw below moves member away.
  std::string message = "member \"" + member + "\" " + problem;
  throw Refused{{std::move(member), std::move(message)}};
}

// What a value is, for messages: numbers as written, anything else by its type.
std::string describe(const json& value) {
  // dump writes a non-finite number as null, which would make the message misleading, so these are
  // named in words.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return "NaN or infinity";
  if (value.is_number()) return value.dump();
  return value.type_name();
}

// The members of one JSON object; nested objects name theirs with a prefix
// ("result.", "content.").
class Members {
 public:
  // Holds a reference to the object, which must outlive this view. Callers check that the value is
  // an object first.
  Members(const json& object, std::string prefix) : object_(object), prefix_(std::move(prefix)) {}

  const json* find(std::string_view name) const {
    const auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }

  // Treats only an absent member as missing. One that is present but null is returned, and the
  // typed accessors then refuse it for its type.
  const json& at(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr) refuse(path(name), "is missing");
    return *value;
  }

  std::string text(std::string_view name) const {
    const json& value = at(name);
    if (!value.is_string()) refuse(path(name), "must be a string, not " + describe(value));
    return value.get<std::string>();
  }

  // Absent and null both mean no value; anything else goes through text, so a number here is still
  // refused.
  std::optional<std::string> optional_text(std::string_view name) const {
    const json* value = find(name);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return text(name);
  }

  bool boolean(std::string_view name) const {
    const json& value = at(name);
    if (!value.is_boolean()) refuse(path(name), "must be true or false, not " + describe(value));
    return value.get<bool>();
  }

  std::uint64_t count(std::string_view name) const {
    const json& value = at(name);
    // nlohmann::json keeps unsigned and signed integers apart. Unsigned comes first because values
    // above 2^63-1 do not fit the signed read below.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Reached by values built in memory from a signed int: 5 is accepted and -1 is refused. A
    // float such as 3.0 is not an integer type, so it fails both tests.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    refuse(path(name), "must be an integer from 0 to 2^64-1, not " + describe(value));
  }

  double ratio(std::string_view name) const {
    const json& value = at(name);
    // Whole numbers stored as integers pass too, so 1 is read as 1.0.
    if (value.is_number() && std::isfinite(value.get<double>())) return value.get<double>();
    refuse(path(name), "must be a finite number, not " + describe(value));
  }

  json any(std::string_view name) const { return at(name); }

  // The nested view refers to the original document, not to this view, and extends the prefix: a
  // missing count inside "result" is reported as "result.duration_ms".
  Members object(std::string_view name) const {
    const json& value = at(name);
    if (!value.is_object()) refuse(path(name), "must be an object, not " + describe(value));
    return Members(value, path(name) + ".");
  }

  const json& value() const { return object_; }

 private:
  std::string path(std::string_view name) const { return prefix_ + std::string(name); }

  const json& object_;
  std::string prefix_;
};

// Braced initialisers are evaluated left to right, so faults surface in the order written here.
ToolResult read_result(const Members& event) {
  const Members r = event.object("result");
  return ToolResult{r.text("content"), r.boolean("is_error"), r.count("duration_ms"),
                    r.count("token_count")};
}

MessageContent read_content(const Members& event) {
  const Members m = event.object("content");
  const std::string type = m.text("type");
  if (type == "text") return content::Text{m.text("text")};
  if (type == "tool_call") return content::ToolCall{m.text("name"), m.any("args")};
  if (type == "task") return content::Task{m.text("description")};
  if (type == "structured") {
    json value = json::object();
    for (const auto& [key, member] : m.value().items()) {
      // "type" is dropped because the writer adds it itself; what remains is the value the
      // structured content held. With only "type" present, the result is an empty object.
      if (key != "type") value[key] = member;
    }
    return content::Structured{std::move(value)};
  }
  refuse("content.type",
         "must be \"text\", \"tool_call\", \"task\" or \"structured\", not \"" + type + "\"");
}

// Compares with the name table the writer's file defines. The match is exact, so "Started" is
// refused.
EventKind read_kind(const Members& m) {
  const std::string type = m.text("type");
  for (std::size_t i = 0; i < kEventKindCount; ++i) {
    const auto kind = static_cast<EventKind>(i);
    if (event_type_name(kind) == type) return kind;
  }
  refuse("type", "must name an event kind; \"" + type + "\" is not one");
}

// Members are read in their written order, so the first fault is reported.
EventBody read_body(EventKind kind, const Members& m) {
  // There is no default case, so compilers that warn about unhandled enumerators can point out a
  // new kind that is not read here.
  switch (kind) {
    case EventKind::started: return event::Started{m.text("agent_id"), m.text("task")};
    case EventKind::completed: return event::Completed{m.text("agent_id"), m.text("summary")};
    case EventKind::failed: return event::Failed{m.text("agent_id"), m.text("error")};
    case EventKind::forked:
      return event::Forked{m.text("parent_id"), m.text("child_id"), m.text("task")};
    case EventKind::thinking_start: return event::ThinkingStart{m.text("agent_id")};
    case EventKind::thinking_delta: return event::ThinkingDelta{m.text("agent_id"), m.text("text")};
    case EventKind::thinking_end: return event::ThinkingEnd{m.text("agent_id")};
    case EventKind::tool_call_start:
      return event::ToolCallStart{m.text("agent_id"), m.text("tool"), m.any("args")};
    case EventKind::tool_call_end:
      return event::ToolCallEnd{m.text("agent_id"), m.text("tool"), read_result(m)};
    case EventKind::tool_call_cached:
      return event::ToolCallCached{m.text("agent_id"), m.text("tool")};
    case EventKind::message_sent:
      return event::MessageSent{m.text("from"), m.optional_text("to"), read_content(m)};
    case EventKind::message_received:
      return event::MessageReceived{m.text("from"), m.text("to"), read_content(m)};
    case EventKind::token_usage:
      return event::TokenUsage{m.text("agent_id"),    m.count("input"),       m.count("output"),
                               m.count("cache_read"), m.count("cache_write"), m.text("model")};
    case EventKind::context_pressure:
      return event::ContextPressure{m.text("agent_id"), m.ratio("current_ratio"), m.ratio("trend")};
    case EventKind::state_transition:
      return event::StateTransition{m.text("agent_id"), m.text("from"), m.text("to"),
                                    m.text("condition")};
    case EventKind::output_delta: return event::OutputDelta{m.text("agent_id"), m.text("text")};
    case EventKind::output_complete:
      return event::OutputComplete{m.text("agent_id"), m.text("content")};
  }
  refuse("type", "names no event kind");  // unreachable: read_kind checked it
}

Timestamp read_timestamp(const Members& m) {
  // Only an absent member falls back to the current time; a null or a malformed text is refused.
  if (m.find("timestamp") == nullptr) return now();
  const std::string text = m.text("timestamp");
  if (const auto at = parse_rfc3339(text)) return *at;
  refuse("timestamp",
         "must be a UTC time like \"2026-01-02T03:04:05.123Z\" (a fraction of 3, 6 or 9 digits, "
         "then Z or +00:00), not \"" +
             text + "\"");
}

}  // namespace

std::variant<AgentEvent, EventReadError> event_from_value(const json& value) {
  // Must come before Members is built, since its lookups assume an object. The member name stays
  // empty because no single member is at fault.
  if (!value.is_object()) {
    return EventReadError{"", "an event must be a JSON object, not " + describe(value)};
  }
  try {
    const Members m(value, "");
    const EventKind kind = read_kind(m);
    // Read before the timestamp, so when both are bad the body's fault is the one reported.
    EventBody body = read_body(kind, m);
    return AgentEvent{std::move(body), read_timestamp(m)};
  } catch (Refused& refused) {
    return std::move(refused.error);
  }
}

}  // namespace kelto::sdk
