#include "kelto/sdk/framework.hpp"

#include <array>
#include <string>

#include "kelto/sdk/text.hpp"

namespace kelto::sdk {
namespace {

constexpr std::array<std::string_view, kFrameworkCount> kNames = {
    "solo",         "custom",          "langgraph",    "crewai",      "autogen",     "langchain",
    "openai-swarm", "semantic-kernel", "haystack",     "dspy",        "llamaindex",  "taskweaver",
    "agno",         "atomic-agents",   "bee-agent",    "pydantic-ai", "claude-code", "aider",
    "cline",        "continue",        "vercel-ai",    "copilot",     "cursor",      "windsurf",
    "devin",        "amazon-q",        "replit-agent", "pearai",      "bolt-new",    "lovable",
    "v0",
};

struct Spelling {
  std::string_view text;
  AgentFramework framework;
};

constexpr Spelling kAlternatives[] = {
    {"crew_ai", AgentFramework::crewai},
    {"openaiswarm", AgentFramework::openai_swarm},
    {"openai_swarm", AgentFramework::openai_swarm},
    {"semantickernel", AgentFramework::semantic_kernel},
    {"llama-index", AgentFramework::llamaindex},
    {"atomicagents", AgentFramework::atomic_agents},
    {"beeagent", AgentFramework::bee_agent},
    {"pydanticai", AgentFramework::pydantic_ai},
    {"claudecode", AgentFramework::claude_code},
    {"vercelai", AgentFramework::vercel_ai},
    {"amazonq", AgentFramework::amazon_q},
    {"replitagent", AgentFramework::replit_agent},
    {"pear-ai", AgentFramework::pearai},
    {"boltnew", AgentFramework::bolt_new},
};

}  // namespace

std::string_view framework_name(AgentFramework framework) noexcept {
  return kNames[static_cast<std::size_t>(framework)];
}

AgentFramework parse_framework(std::string_view text) {
  const std::string lowered = lower_for_matching(text);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == lowered) return static_cast<AgentFramework>(i);
  }
  for (const Spelling& spelling : kAlternatives) {
    if (spelling.text == lowered) return spelling.framework;
  }
  return AgentFramework::solo;
}

}  // namespace kelto::sdk
