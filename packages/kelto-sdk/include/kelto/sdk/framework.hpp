#pragma once

#include <cstdint>
#include <string_view>

namespace kelto::sdk {

// The agent framework an agent represents. It labels the agent; it does not
// change what the agent does.
enum class AgentFramework : std::uint8_t {
  solo,
  custom,
  langgraph,
  crewai,
  autogen,
  langchain,
  openai_swarm,
  semantic_kernel,
  haystack,
  dspy,
  llamaindex,
  taskweaver,
  agno,
  atomic_agents,
  bee_agent,
  pydantic_ai,
  claude_code,
  aider,
  cline,
  continue_,
  vercel_ai,
  copilot,
  cursor,
  windsurf,
  devin,
  amazon_q,
  replit_agent,
  pearai,
  bolt_new,
  lovable,
  v0,
};

inline constexpr std::size_t kFrameworkCount = 31;

// "solo", "openai-swarm", ...
std::string_view framework_name(AgentFramework framework) noexcept;

// Resolves a requested agent type: lower-cased, then matched against the
// framework names and their alternative spellings; anything else is solo.
AgentFramework parse_framework(std::string_view text);

}  // namespace kelto::sdk
