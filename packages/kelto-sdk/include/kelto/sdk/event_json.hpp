#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "kelto/sdk/agent_event.hpp"

namespace kelto::sdk {

// The JSON form of an agent event, written directly: "type" first, then the
// kind's fields in declaration order, then "timestamp". Non-finite ratios are
// written as null. Fails only when a structured message content does not hold
// a JSON object: then nothing is appended and the result is false.
[[nodiscard]] bool append_event_json(std::string& out, const AgentEvent& event);

// The same text as a new string, or nothing on failure.
std::optional<std::string> event_to_json(const AgentEvent& event);

// The same document as an in-memory JSON value; its members are ordered by
// name, like every nlohmann::json object.
std::optional<nlohmann::json> event_to_value(const AgentEvent& event);

// Why an event could not be read: the member at fault ("type", "args",
// "content.text", ...; empty when the value itself is not an object) and a
// sentence naming it.
struct EventReadError {
  std::string member;
  std::string message;
};

// Reads one event in the JSON form written above (the inverse of
// event_to_value). A missing "timestamp" means now. Unknown members are ignored.
//
// Texts must be strings and "is_error" a boolean. Counts must be JSON integers
// from 0 to 2^64-1: a number with a fraction is refused even when it is whole
// (3.0), as the writer never writes one. Ratios take any finite number; null,
// which the writer puts for NaN and infinity, is refused like those values
// themselves. "to" of "message_sent" may be a string, null or left out (no
// recipient). "args" is any JSON value, null included, but must be present.
// A structured content takes every member of "content" except "type". The
// timestamp is read by parse_rfc3339.
std::variant<AgentEvent, EventReadError> event_from_value(const nlohmann::json& value);

}  // namespace kelto::sdk
