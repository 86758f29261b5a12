/*
 * Maps agent frameworks to their names and back. Both directions share one table whose index is
 * the enumerator's value, so its order must match the enumeration. Parsing lowercases the text,
 * tries those names, then the alternative spellings, and falls back to solo instead of failing.
 */
#include "kelto/sdk/framework.hpp"

#include <array>
#include <string>

#include "kelto/sdk/text.hpp"

namespace kelto::sdk {
namespace {

constexpr std::array<std::string_view, kFrameworkCount> kNames = {
#define KELTO_FRAMEWORK(id, name) name,
#include "kelto/sdk/frameworks.def"
};

struct Spelling {
  std::string_view text;
  AgentFramework framework;
};

constexpr Spelling kAlternatives[] = {
#define KELTO_SPELLING(id, text) {text, AgentFramework::id},
#define KELTO_AGENT_TYPE_SPELLING(id, text) {text, AgentFramework::id},
#include "kelto/sdk/frameworks.def"
};

}  // namespace

std::string_view framework_name(AgentFramework framework) noexcept {
  return kNames[static_cast<std::size_t>(framework)];
}

AgentFramework parse_framework(std::string_view text) {
  const std::string lowered = lower_for_matching(text);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // Compared with lowercased text, so a table entry containing a capital A to Z could not match.
    if (kNames[i] == lowered) return static_cast<AgentFramework>(i);
  }
  for (const Spelling& spelling : kAlternatives) {
    if (spelling.text == lowered) return spelling.framework;
  }
  return AgentFramework::solo;
}

}  // namespace kelto::sdk
