/*
 * Turns an AgentError into one line of text for people to read. AgentError::display visits the
 * stored reason, and the overload of DisplayText for that alternative builds the string. The
 * overloads that carry a text put a fixed label before it; the other two format numbers.
 */
#include "kelto/sdk/agent_error.hpp"

#include <string_view>

namespace kelto::sdk {
namespace {

// Reserves the exact final length first, so the two appends need no further allocation.
std::string prefixed(std::string_view prefix, const std::string& text) {
  std::string out;
  out.reserve(prefix.size() + text.size());
  out.append(prefix).append(text);
  return out;
}

// std::visit needs a usable overload for each alternative, so a new reason with none stops the
// build.
struct DisplayText {
  std::string operator()(const error::LlmApi& e) const {
    return prefixed("LLM API error: ", e.text);
  }
  std::string operator()(const error::ToolExecution& e) const {
    return prefixed("Tool execution error: ", e.text);
  }
  // With used 210 and limit 200 this gives "Context window exceeded: 210 > 200".
  std::string operator()(const error::ContextWindowExceeded& e) const {
    return "Context window exceeded: " + std::to_string(e.used) + " > " + std::to_string(e.limit);
  }
  std::string operator()(const error::RateLimited& e) const {
    return "Rate limited, retry after " + std::to_string(e.retry_after_secs) + "s";
  }
  std::string operator()(const error::SessionNotFound& e) const {
    return prefixed("Session not found: ", e.text);
  }
  std::string operator()(const error::Configuration& e) const {
    return prefixed("Configuration error: ", e.text);
  }
  std::string operator()(const error::Internal& e) const {
    return prefixed("Internal error: ", e.text);
  }
  std::string operator()(const error::Plugin& e) const {
    return prefixed("Plugin error: ", e.text);
  }
  std::string operator()(const error::Checkpoint& e) const {
    return prefixed("Checkpoint error: ", e.text);
  }
  std::string operator()(const error::Audit& e) const { return prefixed("Audit error: ", e.text); }
  std::string operator()(const error::InterventionFailed& e) const {
    return prefixed("Intervention failed: ", e.text);
  }
  std::string operator()(const error::CircuitBroken& e) const {
    return prefixed("Circuit broken: ", e.text);
  }
};

}  // namespace

std::string AgentError::display() const {
  return std::visit(DisplayText{}, reason);
}

}  // namespace kelto::sdk
