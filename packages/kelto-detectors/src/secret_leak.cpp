// secret_leak: credentials showing up in what the agent writes or prints.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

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

// Where the credential that a marker found at `at` ends.
std::size_t secret_end(std::string_view text, std::size_t at, const Marker& marker) {
  const auto token_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
           c == '/' || c == '+' || c == '=';
  };
  std::size_t end = at + marker.text.size();
  if (marker.text.starts_with("BEGIN ")) {  // the whole block, through its END line
    const std::size_t last = text.find("-----END", end);
    if (last == std::string_view::npos) return text.size();
    const std::size_t dashes = text.find("-----", last + 8);
    return dashes == std::string_view::npos ? text.size() : dashes + 5;
  }
  if (marker.text == "--password") {  // its value: "=value" or " value"
    if (end < text.size() && text[end] == '=') {
      ++end;
    } else {
      while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    }
  }
  while (end < text.size() && token_char(text[end])) ++end;
  return end;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string redacted;
  std::size_t from = 0;
  for (;;) {
    // The earliest marker; at one place the first listed ("sk-ant-" before "sk-").
    std::size_t at = std::string_view::npos;
    const Marker* found = nullptr;
    for (const Marker& marker : kMarkers) {
      const std::size_t position = text.find(marker.text, from);
      if (position < at) {
        at = position;
        found = &marker;
      }
    }
    if (found == nullptr) break;
    std::size_t start = at;
    if (found->text.starts_with("BEGIN ") && start >= 5 && text.substr(start - 5, 5) == "-----") {
      start -= 5;
    }
    redacted.append(text.substr(from, start - from));
    redacted.append("[REDACTED ").append(found->label).append("]");
    from = secret_end(text, at, *found);
  }
  redacted.append(text.substr(from));
  return redacted;
}

harness::DetectorPtr make_secret_leak() {
  return std::make_shared<SecretLeakDetector>();
}

}  // namespace kelto::detectors
