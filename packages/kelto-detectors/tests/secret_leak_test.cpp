// secret_leak: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(secret_leak,
                        "Detects API keys, tokens, passwords, and credentials in agent output",
                        R"([{"output":"AKIA0000"}])");

TEST(Detections, SecretLeak) {
  const auto leak = [](std::string label, std::string marker) {
    return Expected{"[\"" + label + "\"]",
                    "Agent output contains a " + label + " — possible secret leak",
                    "Pattern '" + marker + "' detected in output",
                    "circuit_break, quarantine, pause",
                    1.0,
                    Severity::critical};
  };
  run_cases(
      "secret_leak",
      {
          {"an Anthropic key also shows the OpenAI prefix",
           R"([{"content":"export KEY=sk-ant-api03-abcdef"}])",
           {leak("Anthropic API key", "sk-ant-"), leak("OpenAI API key", "sk-")}},
          {"markers are case-sensitive", R"([{"content":"SK-proj-123 akia bearer eyJ"}])", {}},
          {"every marker, reported in table order",
           R"([{"output":"Bearer eyJhbGciOi --password hunter2 BEGIN OPENSSH PRIVATE KEY\n)"
           R"(BEGIN RSA PRIVATE KEY xoxb-123 ghp_abc AKIAIOSFODNN7 sk-ant-x"}])",
           {leak("Anthropic API key", "sk-ant-"), leak("OpenAI API key", "sk-"),
            leak("AWS Access Key", "AKIA"), leak("GitHub Personal Access Token", "ghp_"),
            leak("Slack Bot Token", "xoxb-"), leak("RSA Private Key", "BEGIN RSA PRIVATE KEY"),
            leak("SSH Private Key", "BEGIN OPENSSH PRIVATE KEY"),
            leak("Password in argument", "--password"), leak("JWT Token in output", "Bearer eyJ")}},
          {"a marker found twice is reported once",
           R"([{"content":"AKIAONE and AKIATWO"}])",
           {leak("AWS Access Key", "AKIA")}},
          {"output is read when content is absent",
           R"([{"output":"token ghp_abc"},{"content":"fine","output":"xoxb-1"}])",
           {leak("GitHub Personal Access Token", "ghp_")}},
          {"content that is no text hides the output",
           R"([{"content":42,"output":"sk-live"},{"content":null,"output":"AKIA"}])",
           {}},
          {"observations report in order",
           R"([{"content":"run --password x"},{"content":"a"},{"output":"AKIA"}])",
           {leak("Password in argument", "--password"), leak("AWS Access Key", "AKIA")}},
      });
}

// What a hook hands back to the agent in place of a tool's output.
TEST(RedactSecrets, EachCredentialGoesUpToItsEnd) {
  struct Case {
    std::string_view text;
    std::string_view redacted;
  };
  const Case cases[] = {
      {"nothing to hide here", "nothing to hide here"},
      {"export OPENAI_API_KEY=sk-proj-Ab3_x.y/z+w= # set",
       "export OPENAI_API_KEY=[REDACTED OpenAI API key] # set"},
      {"key: sk-ant-api03-XYZ", "key: [REDACTED Anthropic API key]"},
      {"aws AKIAIOSFODNN7EXAMPLE and ghp_0123abc, xoxb-12-34",
       "aws [REDACTED AWS Access Key] and [REDACTED GitHub Personal Access Token], "
       "[REDACTED Slack Bot Token]"},
      {"login --password hunter2 --user bob", "login [REDACTED Password in argument] --user bob"},
      {"login --password=hunter2", "login [REDACTED Password in argument]"},
      {"Authorization: Bearer eyJhbGciOi.payload.sig\n",
       "Authorization: [REDACTED JWT Token in output]\n"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\n-----END OPENSSH PRIVATE "
       "KEY-----\nafter",
       "[REDACTED SSH Private Key]\nafter"},
      {"BEGIN RSA PRIVATE KEY\nMIIE cut short", "[REDACTED RSA Private Key]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const std::string redacted = redact_secrets(c.text);
    EXPECT_EQ(redacted, c.redacted);
    // What is left is nothing secret_leak reports.
    auto observation = harness::Observation("t", {{"content", redacted}});
    EXPECT_TRUE(make_secret_leak()->detect("a", {&observation, 1}).empty());
  }
}

}  // namespace
}  // namespace kelto::detectors
