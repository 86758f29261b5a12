#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

}  // namespace kelto::sdk
