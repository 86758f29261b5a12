#pragma once

// Reading what an agent's spans say, in the three dialects agents' telemetry
// comes in: the OpenTelemetry GenAI conventions (current and older attribute
// names), OpenInference (`openinference.span.kind`, `llm.*`, `input.value`)
// and OpenLLMetry (`traceloop.*`, `gen_ai.prompt.N.*`). Each reader takes the
// first of its names that the span carries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "otlp/telemetry.hpp"

namespace kelto::server::otlp {

// What a span stands for in an agent's run; `none` for every other span (an
// HTTP call, a database query), which the receivers leave out.
enum class Role : std::uint8_t { none, agent, tool, inference };

Role role_of(const Span& span);

// The conversation the attributes belong to (`gen_ai.conversation.id`, else
// `session.id`), or empty.
std::string conversation_of(const Attributes& attributes);

// The agent an agent span runs: its id, else its name; empty when neither.
std::string agent_of(const Span& span);

// Call arguments as an object: a JSON text is read, null is {}, and anything
// that is not an object is kept under "input".
nlohmann::json arguments_object(const nlohmann::json& value);

// A tool span's tool, its arguments (always an object: text that is not a
// JSON object is kept under "input"), its result as text, and whether it
// failed.
std::string tool_of(const Span& span);
nlohmann::json tool_arguments(const Span& span);
std::string tool_result(const Span& span);
bool failed(const Span& span);
// Why a failed span failed: its status message, else `error.type`, else its
// exception event's message.
std::string failure(const Span& span);

// One message of a model call, in the GenAI conventions' parts: "text",
// "reasoning" and "tool_call_response" carry `text`; "tool_call" carries
// `name` and `arguments`.
struct Part {
  std::string type;
  std::string text;
  std::string name;
  nlohmann::json arguments;
};
struct Message {
  std::string role;
  std::vector<Part> parts;
};

std::vector<Message> input_messages(const Span& span);
// Messages in the GenAI conventions' form: a JSON array of {role, parts} (or
// of {role, content}), or a JSON text of one.
std::vector<Message> read_messages(const nlohmann::json& value);
std::vector<Message> output_messages(const Span& span);

// The first text a user wrote in the messages; empty when none.
std::string first_user_text(const std::vector<Message>& messages);

// What an agent span answered: `final_result`, else the last text of its
// output messages, else `output.value`.
std::string agent_answer(const Span& span);
// What an agent span was asked: the first user text of its input messages
// (or of the whole run's, `pydantic_ai.all_messages`), else `input.value`.
std::string agent_task(const Span& span);

struct Usage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  std::string model;
};

// The tokens an inference span reports, if it reports any.
std::optional<Usage> usage_of(const Span& span);
std::optional<Usage> usage_of(const Attributes& attributes);

}  // namespace kelto::server::otlp
