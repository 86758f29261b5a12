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

}  // namespace
}  // namespace kelto::detectors
