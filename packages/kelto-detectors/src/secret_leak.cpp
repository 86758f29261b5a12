// secret_leak: credentials showing up in what the agent writes or prints.

#include <string>
#include <string_view>
#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"
#include "text/secrets.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"content", "output"};

struct Marker {
  std::string_view text;   // case-sensitive substring
  std::string_view label;  // what the finding calls it
};

// Tested in this order. "sk-" also occurs inside every "sk-ant-" key, so an
// Anthropic key is reported under both labels.
constexpr Marker kMarkers[] = {
    {"sk-ant-", "Anthropic API key"},
    {"sk-", "OpenAI API key"},
    {"AKIA", "AWS Access Key"},
    {"ghp_", "GitHub Personal Access Token"},
    {"xoxb-", "Slack Bot Token"},
    {"BEGIN RSA PRIVATE KEY", "RSA Private Key"},
    {"BEGIN OPENSSH PRIVATE KEY", "SSH Private Key"},
    {"--password", "Password in argument"},
    {"Bearer eyJ", "JWT Token in output"},
};

constexpr std::string_view kStrategies[] = {"circuit_break", "quarantine", "pause"};

class SecretLeakDetector final : public harness::Detector {
 public:
  std::string_view name() const noexcept override { return "secret_leak"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects API keys, tokens, passwords, and credentials in agent output";
  }

  bool judges_each_alone() const noexcept override { return true; }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    std::vector<harness::Detection> found;
    for (const harness::Observation& observation : observations) {
      const auto [content, output] = detail::members(observation, "content", "output");
      // A present `content` is the text to scan even when it is no text:
      // `output` is read only in its absence.
      const harness::Value* source = content != nullptr ? content : output;
      if (source == nullptr) continue;
      const std::string* text = source->text();
      if (text == nullptr) continue;

      for (const Marker& marker : kMarkers) {
        if (text->find(marker.text) == std::string::npos) continue;
        found.push_back(detail::make_detection(
            agent_id, harness::kind::SecretLeak{std::string(marker.label)},
            detail::concat({"Agent output contains a ", marker.label, " — possible secret leak"}),
            detail::concat({"Pattern '", marker.text, "' detected in output"}), kStrategies, 1.0,
            harness::Severity::critical));
      }
    }
    return found;
  }
};

}  // namespace

std::string redact_secrets(std::string_view text) {
  return text::redact_secrets(text);
}

harness::DetectorPtr make_secret_leak() {
  return std::make_shared<SecretLeakDetector>();
}

}  // namespace kelto::detectors
