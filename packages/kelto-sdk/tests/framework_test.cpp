/*
 * Pins both directions between AgentFramework values and text: framework_name gives one fixed
 * spelling, while parse_framework accepts looser ones. Text that matches no framework yields solo
 * rather than an error, so a caller cannot tell an unknown name from a real "solo".
 */
#include <gtest/gtest.h>

#include "kelto/sdk/framework.hpp"

namespace kelto::sdk {
namespace {

TEST(Framework, NamesInDeclarationOrder) {
  EXPECT_EQ(framework_name(AgentFramework::solo), "solo");
  EXPECT_EQ(framework_name(AgentFramework::custom), "custom");
  EXPECT_EQ(framework_name(AgentFramework::openai_swarm), "openai-swarm");
  // The enumerator carries an underscore because continue is a C++ keyword; the name drops it.
  EXPECT_EQ(framework_name(AgentFramework::continue_), "continue");
  EXPECT_EQ(framework_name(AgentFramework::v0), "v0");
}

// Letter case, hyphens and underscores do not count, so "pear-ai" reaches pearai. Spaces do count,
// so " langgraph" falls back to solo.
TEST(Framework, ParseResolvesNamesAndSpellings) {
  // Literals are split after \xAA because a hex escape would also swallow the "e" of "ernel".
  const std::pair<std::string_view, AgentFramework> cases[] = {
      {"langgraph", AgentFramework::langgraph},
      {"LangGraph", AgentFramework::langgraph},
      {"openai_swarm", AgentFramework::openai_swarm},
      {"OpenAISwarm", AgentFramework::openai_swarm},
      {"crew_ai", AgentFramework::crewai},
      {"llama-index", AgentFramework::llamaindex},
      {"pear-ai", AgentFramework::pearai},
      {"CLAUDE-CODE", AgentFramework::claude_code},
      {"custom", AgentFramework::custom},
      {"v0", AgentFramework::v0},
      // Only these spellings: the short preset aliases are not framework names.
      {"crew", AgentFramework::solo},
      {"sk", AgentFramework::solo},
      {"q", AgentFramework::solo},
      {"", AgentFramework::solo},
      {" langgraph", AgentFramework::solo},
      {"langgraph ", AgentFramework::solo},
      {"whatever", AgentFramework::solo},
      // The Kelvin sign lower-cases to 'k'; other letters with accents never match.
      {"\xE2\x84\xAA"
       "ernel",
       AgentFramework::solo},
      {"semantic\xE2\x84\xAA"
       "ernel",
       AgentFramework::semantic_kernel},
      {"\xC3\x80gno", AgentFramework::solo},
  };
  for (const auto& [text, framework] : cases) {
    EXPECT_EQ(parse_framework(text), framework) << text;
  }
}

}  // namespace
}  // namespace kelto::sdk
