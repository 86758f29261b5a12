/*
 * Defines the event values that agents report, as plain structs held in one variant with a
 * timestamp. The position of a struct in EventBody serves as its EventKind, and the kind in turn
 * gives the JSON type tag, so the variant, the enum and the tag names have to change together.
 * Consumers ask an event for its kind or use get_if to reach the fields of one kind. Each struct
 * compares field by field, which lets whole events be compared.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kelto/sdk/timestamp.hpp"

namespace kelto::sdk {

// What a "tool_call_end" event reports about the call.
struct ToolResult {
  std::string content;
  bool is_error = false;
  std::uint64_t duration_ms = 0;
  std::uint64_t token_count = 0;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// The payload of a message between agents.
namespace content {
// First alternative of MessageContent, so a default-built message holds an empty text.
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct ToolCall {
  std::string name;
  // Null until set. JSON values compare by content, so an integer 1 equals a float 1.0.
  nlohmann::json args;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
struct Task {
  std::string description;
  friend bool operator==(const Task&, const Task&) = default;
};
// Must hold a JSON object; anything else cannot be written (see event_json.hpp).
struct Structured {
  // A default-built value is null, which is not an object, so it has to be filled before the event
  // is written.
  nlohmann::json value;
  friend bool operator==(const Structured&, const Structured&) = default;
};
}  // namespace content

using MessageContent =
    std::variant<content::Text, content::ToolCall, content::Task, content::Structured>;

// The seventeen kinds of agent event, in declaration order. Field order is the
// order of the members in the event's JSON form.
namespace event {
struct Started {
  std::string agent_id;
  std::string task;
  friend bool operator==(const Started&, const Started&) = default;
};
struct Completed {
  std::string agent_id;
  std::string summary;
  friend bool operator==(const Completed&, const Completed&) = default;
};
struct Failed {
  std::string agent_id;
  std::string error;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// Has no agent_id: it names the parent and the child instead. The two message events also lack
// one, so code that wants the acting agent must treat these kinds separately.
struct Forked {
  std::string parent_id;
  std::string child_id;
  std::string task;
  friend bool operator==(const Forked&, const Forked&) = default;
};
struct ThinkingStart {
  std::string agent_id;
  friend bool operator==(const ThinkingStart&, const ThinkingStart&) = default;
};
struct ThinkingDelta {
  std::string agent_id;
  std::string text;
  friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default;
};
struct ThinkingEnd {
  std::string agent_id;
  friend bool operator==(const ThinkingEnd&, const ThinkingEnd&) = default;
};
struct ToolCallStart {
  std::string agent_id;
  std::string tool;
  nlohmann::json args;
  friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
};
struct ToolCallEnd {
  std::string agent_id;
  std::string tool;
  // Carries the outcome in full; a failed call is still a ToolCallEnd, marked by is_error.
  ToolResult result;
  friend bool operator==(const ToolCallEnd&, const ToolCallEnd&) = default;
};
struct ToolCallCached {
  std::string agent_id;
  std::string tool;
  friend bool operator==(const ToolCallCached&, const ToolCallCached&) = default;
};
struct MessageSent {
  std::string from;
  // May be absent, while MessageReceived must name its recipient; check it before reading.
  std::optional<std::string> to;
  MessageContent content;
  friend bool operator==(const MessageSent&, const MessageSent&) = default;
};
struct MessageReceived {
  std::string from;
  std::string to;
  MessageContent content;
  friend bool operator==(const MessageReceived&, const MessageReceived&) = default;
};
struct TokenUsage {
  std::string agent_id;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::string model;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};
// Both numbers are floating point, so a NaN in either makes the event unequal even to its own
// copy.
struct ContextPressure {
  std::string agent_id;
  double current_ratio = 0.0;
  double trend = 0.0;
  friend bool operator==(const ContextPressure&, const ContextPressure&) = default;
};
// The agent is named by agent_id; from and to are the two ends of the transition, not agents as in
// the message events.
struct StateTransition {
  std::string agent_id;
  std::string from;
  std::string to;
  std::string condition;
  friend bool operator==(const StateTransition&, const StateTransition&) = default;
};
struct OutputDelta {
  std::string agent_id;
  std::string text;
  friend bool operator==(const OutputDelta&, const OutputDelta&) = default;
};
struct OutputComplete {
  std::string agent_id;
  std::string content;
  friend bool operator==(const OutputComplete&, const OutputComplete&) = default;
};
}  // namespace event

using EventBody = std::variant<
    event::Started, event::Completed, event::Failed, event::Forked, event::ThinkingStart,
    event::ThinkingDelta, event::ThinkingEnd, event::ToolCallStart, event::ToolCallEnd,
    event::ToolCallCached, event::MessageSent, event::MessageReceived, event::TokenUsage,
    event::ContextPressure, event::StateTransition, event::OutputDelta, event::OutputComplete>;

// Kind indexes follow the order of EventBody.
enum class EventKind : std::uint8_t {
  // Values start at 0 and must match the variant's positions. ToolCallStart is the eighth
  // alternative, index 7, and tool_call_start is 7; inserting a kind in one list alone shifts
  // every later kind.
  started,
  completed,
  failed,
  forked,
  thinking_start,
  thinking_delta,
  thinking_end,
  tool_call_start,
  tool_call_end,
  tool_call_cached,
  message_sent,
  message_received,
  token_usage,
  context_pressure,
  state_transition,
  output_delta,
  output_complete,
};

// Taken from the variant, so it follows when a kind is added; it is 17 now.
inline constexpr std::size_t kEventKindCount = std::variant_size_v<EventBody>;

// The "type" tag of each kind in its JSON form.
std::string_view event_type_name(EventKind kind) noexcept;

// One agent event: what happened, and when (UTC) it was built.
struct AgentEvent {
  EventBody body;
  // Evaluated for each event built without an explicit timestamp. Two events with the same body
  // therefore usually differ, and a comparison of expected events needs the timestamp set on both.
  Timestamp timestamp = now();

  // Correct only while EventKind and EventBody list the kinds in the same order, because the cast
  // checks nothing.
  EventKind kind() const noexcept { return static_cast<EventKind>(body.index()); }
  std::string_view type_name() const noexcept { return event_type_name(kind()); }

  template <class Kind>
  const Kind* get_if() const noexcept {
    // Null when the event is of another kind. The pointer refers into body, so it must not outlive
    // the event or a change of its kind. A type that is not an alternative of EventBody does not
    // compile.
    return std::get_if<Kind>(&body);
  }

  // Field by field, timestamps included; a NaN ratio never compares equal.
  friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

}  // namespace kelto::sdk
