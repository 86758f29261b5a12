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

// What a hook hands back to the agent in place of a tool's output: each
// credential the live detector finds, up to its end, and nothing else.
TEST(RedactSecrets, EachCredentialGoesUpToItsEnd) {
  struct Case {
    std::string_view text;
    std::string_view redacted;
  };
  const Case cases[] = {
      {"nothing to hide here", "nothing to hide here"},
      {"Downloading flask-3.1.2-py3-none-any.whl", "Downloading flask-3.1.2-py3-none-any.whl"},
      {"aws AKIAQ3EGPXK7WZ5RTM2N # set", "aws [REDACTED AWS access key] # set"},
      {"aws AKIAIOSFODNN7EXAMPLE (the documented example)",
       "aws AKIAIOSFODNN7EXAMPLE (the documented example)"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB\n"
       "-----END OPENSSH PRIVATE KEY-----\nafter",
       "[REDACTED private key]\nafter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(redact_secrets(c.text), c.redacted);
  }
}

}  // namespace
}  // namespace kelto::detectors
