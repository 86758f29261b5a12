// model_mismatch, on a real agent: a demanding task on a small model tier.
// A model is judged by the tokens of its name ("gpt-4o-mini": gpt, 4o, mini)
// against a table of families and small tiers; a word never matches inside
// another ("mini" is no tier of "gemini"), and an unknown model is not judged.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "kelto/sdk/text.hpp"
#include "live_finding.hpp"

namespace kelto::detectors {
namespace {

// Families whose tiers the table knows, as the first token of the family name.
constexpr std::string_view kFamilies[] = {
    "gpt",      "o1",      "o3",      "o4",        "claude", "gemini", "gemma",
    "llama",    "mistral", "mixtral", "ministral", "qwen",   "qwen2",  "qwen3",
    "deepseek", "phi",     "command", "grok",      "nova",
};
// Tokens that name a small, cheap tier. "lite" counts only after "flash".
constexpr std::string_view kSmallTiers[] = {
    "mini", "nano", "haiku", "tiny", "small", "micro", "lite", "1b",
    "2b",   "3b",   "7b",    "8b",   "0.5b",  "1.5b",  "1.8b",
};
// Words that mark a task as demanding, as whole words of the task.
constexpr std::string_view kDemanding[] = {
    "refactor", "architecture", "security", "migrate", "implement", "design", "optimize",
};

// Reported for the record: the agent cannot change its own model.
constexpr std::span<const std::string_view> kStrategies{};

// The lower-cased words of a text: runs of letters, digits and dots.
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '.') {
      word += static_cast<char>(std::tolower(byte));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

template <std::size_t N>
bool listed(std::string_view word, const std::string_view (&table)[N]) {
  return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// The small tier a model name names, or nothing when the family is unknown
// or the tier is not small.
std::string_view small_tier(std::string_view model) {
  const std::vector<std::string> words = tokens(model);
  bool known = false;
  for (const std::string& word : words) known = known || listed(word, kFamilies);
  if (!known) return {};
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::string_view tier : kSmallTiers) {
      if (words[i] != tier) continue;
      if (tier == "lite" && (i == 0 || words[i - 1] != "flash")) continue;
      return tier;
    }
  }
  return {};
}

std::string_view demanding_word(std::string_view task) {
  for (const std::string& word : tokens(task)) {
    for (std::string_view demanding : kDemanding) {
      if (word == demanding) return demanding;
    }
  }
  return {};
}

class LiveModelMismatch final : public harness::LiveDetector {
 public:
  explicit LiveModelMismatch(const LiveSettings& settings) { learn_task(settings.task); }

  std::string_view name() const noexcept override { return "model_mismatch"; }

  void see(const harness::LiveEvent& event, harness::LiveFindings& found) override {
    using namespace sdk::event;
    switch (event.event.kind()) {
      case sdk::EventKind::started: learn_task(event.event.get_if<Started>()->task); break;
      case sdk::EventKind::message_received:
        for (const harness::LiveText& text : event.texts) {
          if (text.source == harness::TextSource::prompt) learn_task(text.text);
        }
        break;
      case sdk::EventKind::token_usage:
        judge(event.event.get_if<TokenUsage>()->model, found);
        break;
      default: break;
    }
  }

 private:
  // The first task stated counts, and is read once.
  void learn_task(std::string_view task) {
    if (task_known_ || task.empty()) return;
    task_known_ = true;
    task_ = std::string(live::shortened(task, 120));
    demanding_ = demanding_word(task);
  }

  void judge(const std::string& model, harness::LiveFindings& found) {
    if (demanding_.empty() || model.empty() || model == judged_) return;
    judged_ = model;  // each model once, while it is in use
    const std::string_view tier = small_tier(model);
    if (tier.empty()) return;
    found.push_back(live::finding(
        harness::kind::ModelMismatch{"complex", model, "a larger model of the same family"},
        detail::concat({"Demanding task ('", demanding_, "') on a small model: ", model, " (", tier,
                        " tier)"}),
        detail::concat({"task '", task_, "' on ", model}), kStrategies, 0.7,
        harness::Severity::warning));
  }

  std::string task_;
  std::string_view demanding_;
  std::string judged_;
  bool task_known_ = false;
};

}  // namespace

harness::LiveDetectorPtr make_live_model_mismatch(const LiveSettings& settings) {
  return std::make_unique<LiveModelMismatch>(settings);
}

}  // namespace kelto::detectors
