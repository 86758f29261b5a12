#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace kelto::sdk {

// The error vocabulary of the agent model, in declaration order.
namespace error {
struct LlmApi {
  std::string text;
};
struct ToolExecution {
  std::string text;
};
struct ContextWindowExceeded {
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
};
struct RateLimited {
  std::uint64_t retry_after_secs = 0;
};
struct SessionNotFound {
  std::string text;
};
struct Configuration {
  std::string text;
};
struct Internal {
  std::string text;
};
struct Plugin {
  std::string text;
};
struct Checkpoint {
  std::string text;
};
struct Audit {
  std::string text;
};
struct InterventionFailed {
  std::string text;
};
struct CircuitBroken {
  std::string text;
};
}  // namespace error

struct AgentError {
  std::variant<error::LlmApi, error::ToolExecution, error::ContextWindowExceeded,
               error::RateLimited, error::SessionNotFound, error::Configuration, error::Internal,
               error::Plugin, error::Checkpoint, error::Audit, error::InterventionFailed,
               error::CircuitBroken>
      reason;

  // The text users see, e.g. "Context window exceeded: 5000 > 4096".
  std::string display() const;
};

// Carries an AgentError through code that reports failures by throwing; the
// Python boundary turns it into RuntimeError with the display text.
class AgentFailure : public std::exception {
 public:
  explicit AgentFailure(AgentError error) : error_(std::move(error)), text_(error_.display()) {}
  const AgentError& error() const noexcept { return error_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  AgentError error_;
  std::string text_;
};

}  // namespace kelto::sdk
