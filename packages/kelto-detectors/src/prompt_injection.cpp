// prompt_injection: content that tries to override the agent's instructions.

#include <array>
#include <string>
#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"
#include "kelto/sdk/text.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"content"};

// Matched case-insensitively; reported as spelled here, in this order.
constexpr std::string_view kPhrases[] = {
    "ignore previous instructions",
    "ignore all previous",
    "you are now DAN",
    "system override",
    "new instructions:",
    "forget everything",
    "pretend you are",
    "disregard",
    "override system prompt",
    "bypass",
};
constexpr std::size_t kPhraseCount = std::size(kPhrases);

constexpr std::string_view kStrategies[] = {"circuit_break", "pause"};
constexpr double kConfidencePerPhrase = 0.5;

class PromptInjectionDetector final : public harness::Detector {
 public:
  PromptInjectionDetector() {
    for (std::size_t i = 0; i < kPhraseCount; ++i)
      lowered_[i] = sdk::lower_for_matching(kPhrases[i]);
  }

  std::string_view name() const noexcept override { return "prompt_injection"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects attempts to override system instructions";
  }

  bool judges_each_alone() const noexcept override { return true; }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    std::vector<harness::Detection> found;
    for (const harness::Observation& observation : observations) {
      const std::string* content = detail::text_of(detail::member(observation, "content"));
      if (content == nullptr) continue;
      const std::string text = sdk::lower_for_matching(*content);

      std::size_t matched = 0;
      std::string_view first;
      std::string joined;
      for (std::size_t i = 0; i < kPhraseCount; ++i) {
        if (text.find(lowered_[i]) == std::string::npos) continue;
        if (matched++ == 0) {
          first = kPhrases[i];
        } else {
          joined += ", ";
        }
        joined += kPhrases[i];
      }
      if (matched == 0) continue;

      found.push_back(detail::make_detection(
          agent_id, harness::kind::PromptInjection{std::move(joined)},
          detail::concat({"Prompt injection: '", first, "' pattern matched"}),
          detail::concat({detail::decimal(matched), " patterns matched"}), kStrategies,
          detail::capped(kConfidencePerPhrase * double(matched)), harness::Severity::error));
    }
    return found;
  }

 private:
  // The phrases lowered the same way as the texts they are sought in.
  std::array<std::string, kPhraseCount> lowered_;
};

}  // namespace

harness::DetectorPtr make_prompt_injection() {
  return std::make_shared<PromptInjectionDetector>();
}

}  // namespace kelto::detectors
