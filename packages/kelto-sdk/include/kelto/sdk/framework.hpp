#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelto::sdk {

// The agent framework an agent represents. It labels the agent; it does not
// change what the agent does.
enum class AgentFramework : std::uint8_t {
#define KELTO_FRAMEWORK(id, name) id,
#include "kelto/sdk/frameworks.def"
};

inline constexpr std::size_t kFrameworkCount = 0
#define KELTO_FRAMEWORK(id, name) +1
#include "kelto/sdk/frameworks.def"
    ;

// "solo", "openai-swarm", ...
std::string_view framework_name(AgentFramework framework) noexcept;

// Resolves a requested agent type: lower-cased, then matched against the
// framework names and their alternative spellings; anything else is solo.
AgentFramework parse_framework(std::string_view text);

}  // namespace kelto::sdk
