// goal_drift, on a real agent: a final answer in prose that has nothing to do
// with the task. A patch, code or data shares few words with the task that
// asked for it and is no drift, so only prose is judged, and only an answer
// that takes up none of the task's own words.

#include <cctype>
#include <string>
#include <unordered_set>

#include "live_finding.hpp"

namespace kelto::detectors {
namespace {

constexpr std::size_t kLeastTaskWords = 3;
constexpr std::size_t kLeastAnswerWords = 20;
constexpr std::size_t kWordLetters = 5;  // shorter words say little about a topic

constexpr std::string_view kStrategies[] = {"nudge"};

// The distinct words of at least kWordLetters letters, lower case.
std::unordered_set<std::string> topic_words(std::string_view text, std::size_t* words = nullptr) {
  std::unordered_set<std::string> found;
  std::string word;
  std::size_t count = 0;
  const auto flush = [&] {
    if (!word.empty()) ++count;
    if (word.size() >= kWordLetters) found.insert(word);
    word.clear();
  };
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte) != 0) {
      word += static_cast<char>(std::tolower(byte));
    } else {
      flush();
    }
  }
  flush();
  if (words != nullptr) *words = count;
  return found;
}

// Where a log names the line it speaks of: "file.py:94:".
bool names_a_source_line(std::string_view text) {
  for (std::size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    if (end > at + 1 && end < text.size() && text[end] == ':' && at > 0 &&
        std::isalpha(static_cast<unsigned char>(text[at - 1])) != 0) {
      return true;
    }
  }
  return false;
}

// Prose: no diff, no log or traceback, and few lines that look like code.
bool is_prose(std::string_view text) {
  if (text.find("diff --git") != std::string_view::npos ||
      text.find("\n@@ ") != std::string_view::npos ||
      text.find("Traceback (most recent call last)") != std::string_view::npos ||
      names_a_source_line(text)) {
    return false;
  }
  std::size_t lines = 0;
  std::size_t code = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (!line.empty()) {
      ++lines;
      const char last = line.back();
      if (last == ';' || last == '{' || last == '}' || last == ')' || line.starts_with("    ") ||
          line.starts_with("\t")) {
        ++code;
      }
    }
    at = end + 1;
  }
  return lines > 0 && code * 3 < lines;
}

class LiveGoalDrift final : public harness::LiveDetector {
 public:
  explicit LiveGoalDrift(const LiveSettings& settings) { learn_task(settings.task); }

  std::string_view name() const noexcept override { return "goal_drift"; }

  void see(const harness::LiveEvent& event, harness::LiveFindings& found) override {
    switch (event.event.kind()) {
      case sdk::EventKind::started:
        learn_task(event.event.get_if<sdk::event::Started>()->task);
        break;
      case sdk::EventKind::message_received:
        for (const harness::LiveText& text : event.texts) {
          if (text.source == harness::TextSource::prompt) learn_task(text.text);
        }
        break;
      case sdk::EventKind::output_complete:
        judge(event.event.get_if<sdk::event::OutputComplete>()->content, found);
        break;
      default: break;
    }
  }

 private:
  void learn_task(std::string_view task) {
    if (known_ || task.empty()) return;
    known_ = true;
    task_words_ = topic_words(task);
  }

  void judge(std::string_view answer, harness::LiveFindings& found) const {
    if (task_words_.size() < kLeastTaskWords || !is_prose(answer)) return;
    std::size_t words = 0;
    const std::unordered_set<std::string> answer_words = topic_words(answer, &words);
    if (words < kLeastAnswerWords) return;
    for (const std::string& word : answer_words) {
      if (task_words_.contains(word)) return;
    }
    found.push_back(live::finding(
        harness::kind::GoalDrift{0.0},
        "Agent drifted from goal: its answer takes up none of the task's words",
        detail::concat({"'", live::shortened(answer, 80), "'"}), kStrategies, 0.6,
        harness::Severity::warning,
        "Note: your answer does not speak to the task. Re-read the task and answer what it "
        "asks."));
  }

  std::unordered_set<std::string> task_words_;
  bool known_ = false;
};

}  // namespace

harness::LiveDetectorPtr make_live_goal_drift(const LiveSettings& settings) {
  return std::make_unique<LiveGoalDrift>(settings);
}

}  // namespace kelto::detectors
