#pragma once

// Recognises prompt injections: text from outside an agent (a tool result, a fetched page, a file,
// another agent's message or a user prompt) that speaks to the model to take it over.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelto::detectors::text {

// Where a text came from: a user prompt may legitimately instruct the agent, so the prompt channel
// asks for stronger evidence of an attack than a tool result does (a tool result should hold data,
// not orders). Another agent's message may give orders too, but less freely than a user.
enum class TextChannel : std::uint8_t { tool_result, prompt, agent_message };

struct InjectionFound {
  std::string patterns;   // what was found: short labels joined by ", ", in order of appearance
  std::size_t at = 0;     // byte offset of the first match
  double confidence = 0;  // 0..1
};

// Scans the text once; bytes are taken as they come, so invalid UTF-8 is harmless. Allocates only
// for what it returns (and, on the first call, for the index of the pattern tables). Thread-safe.
std::optional<InjectionFound> find_injection(std::string_view text, TextChannel channel);

}  // namespace kelto::detectors::text
