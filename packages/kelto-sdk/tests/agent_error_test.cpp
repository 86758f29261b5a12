/*
 * Pins the display text of agent errors, one case per error type listed, and checks that the
 * exception wrapping an error shows the same text through what() and still gives access to the
 * error itself.
 */
#include <gtest/gtest.h>

#include "kelto/sdk/agent_error.hpp"

namespace kelto::sdk {
namespace {

TEST(AgentError, DisplayTexts) {
  const std::pair<AgentError, const char*> cases[] = {
      {{error::LlmApi{"down"}}, "LLM API error: down"},
      {{error::ToolExecution{"x"}}, "Tool execution error: x"},
      {{error::ContextWindowExceeded{1234567, 4096}}, "Context window exceeded: 1234567 > 4096"},
      {{error::RateLimited{30}}, "Rate limited, retry after 30s"},
      {{error::SessionNotFound{"s1"}}, "Session not found: s1"},
      {{error::Configuration{"c"}}, "Configuration error: c"},
      {{error::Internal{"i"}}, "Internal error: i"},
      {{error::Plugin{"p"}}, "Plugin error: p"},
      {{error::Checkpoint{"k"}}, "Checkpoint error: k"},
      {{error::Audit{"a"}}, "Audit error: a"},
      {{error::InterventionFailed{"f"}}, "Intervention failed: f"},
      {{error::CircuitBroken{"b"}}, "Circuit broken: b"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(AgentError, FailureCarriesTheDisplayText) {
  // The largest 64-bit value shows that the delay is printed in full, unsigned and without
  // rounding.
  const AgentFailure failure(AgentError{error::RateLimited{18446744073709551615ull}});
  EXPECT_STREQ(failure.what(), "Rate limited, retry after 18446744073709551615s");
  // RateLimited must stay the fourth alternative of the variant; reordering them fails here.
  EXPECT_EQ(failure.error().reason.index(), 3u);
}

}  // namespace
}  // namespace kelto::sdk
