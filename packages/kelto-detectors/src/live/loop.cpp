// loop, on a real agent: no progress. A call repeated is a loop only when
// nothing came of the repeat: it was answered with the same output again, or
// nothing that changes the state (an edit, a write, an install) happened
// since it last ran. Re-running a script after an edit, with a new output, is
// the work itself. An agent that says it is going in circles, and one that
// sends the same message again and again, are in a loop too.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelto/sdk/text.hpp"
#include "live_finding.hpp"

namespace kelto::detectors {
namespace {

using harness::LiveEvent;
using harness::Severity;

constexpr std::uint64_t kWindow = 10;     // calls (messages) a repeat is counted within
constexpr std::uint32_t kFirst = 3;       // the repeat that is reported
constexpr std::uint32_t kLongStreak = 6;  // from here a person is asked
constexpr std::uint32_t kEvery = 3;       // a longer streak is reported again this often
constexpr std::size_t kShownBytes = 100;
constexpr std::size_t kTracked = 256;  // calls remembered, at most

constexpr std::string_view kStrategies[] = {"nudge", "interject"};

// How an agent says it is going in circles, lower case. A progress ledger's
// "is_in_loop" with the answer true says it too.
constexpr std::string_view kAdmissions[] = {
    "stuck in a loop",        "caught in a loop",        "we are in a loop",
    "i am in a loop",         "i'm in a loop",           "we're in a loop",
    "going in circles",       "going around in circles", "running in circles",
    "stuck in the same loop", "keep repeating the same", "repeating the same steps",
};
constexpr std::string_view kLedgerKey = "\"is_in_loop\"";

// Where the streak of one call stands.
struct Streak {
  std::deque<std::uint64_t> at;     // the calls of the streak within the window
  std::uint32_t length = 0;         // the whole streak, window or not
  std::uint32_t reported = 0;       // the length last reported
  std::uint64_t last = 0;           // the call that last ran it
  std::uint64_t changes_after = 0;  // state changes counted when it last ran
  std::uint64_t result = 0;         // what it last answered
  // What it answered within the window, by the call that ran it: the same
  // output three times is a loop, whatever came between.
  std::deque<std::pair<std::uint64_t, std::uint64_t>> answers;
  bool answered = false;
  bool pending = false;  // repeated after a change: its output decides
};

// Where the agent says it is going in circles: the admission, or the
// ledger's reason; npos when it does not.
std::size_t admits_looping(std::string_view text) {
  if (text.size() < 12) return std::string_view::npos;
  const std::string lowered = sdk::lower_for_matching(text);
  for (std::string_view admission : kAdmissions) {
    if (const std::size_t at = lowered.find(admission); at != std::string::npos) return at;
  }
  // "is_in_loop": {"reason": "...", "answer": true}
  for (std::size_t at = lowered.find(kLedgerKey); at != std::string::npos;
       at = lowered.find(kLedgerKey, at + 1)) {
    const std::size_t answer = lowered.find("\"answer\"", at);
    if (answer == std::string::npos || answer - at > 1000) continue;
    const std::size_t value = lowered.find_first_not_of(" \t\r\n:", answer + 8);
    if (value == std::string::npos || lowered.compare(value, 4, "true") != 0) continue;
    const std::size_t reason = lowered.find("\"reason\"", at);
    return reason < answer ? reason : at;
  }
  return std::string_view::npos;
}

class LiveLoop final : public harness::LiveDetector {
 public:
  std::string_view name() const noexcept override { return "loop"; }

  void see(const LiveEvent& event, harness::LiveFindings& found) override {
    switch (event.event.kind()) {
      case sdk::EventKind::tool_call_start: on_start(*event.call, found); break;
      case sdk::EventKind::tool_call_end: on_end(*event.call, event.result_digest, found); break;
      case sdk::EventKind::thinking_delta:
      case sdk::EventKind::message_sent: on_words(event, found); break;
      default: break;
    }
  }

 private:
  void on_start(const harness::LiveCall& call, harness::LiveFindings& found) {
    ++calls_;
    Streak& streak = streaks_[call.digest];
    const bool repeat = streak.length > 0 && calls_ - streak.last <= kWindow;
    streak.pending = false;
    if (!repeat) {
      restart(streak);
    } else if (changes_ == streak.changes_after && live::changes_nothing(call.effects)) {
      extend(streak, call, false, found);  // nothing changed since it last ran
    } else {
      streak.pending = true;  // something changed: its output will tell
    }
    streak.last = calls_;
    if (!live::changes_nothing(call.effects)) ++changes_;  // or may have
    streak.changes_after = changes_;
    if (streaks_.size() > kTracked) forget_old();
  }

  void on_end(const harness::LiveCall& call, std::uint64_t result, harness::LiveFindings& found) {
    const auto it = streaks_.find(call.digest);
    if (it == streaks_.end()) return;
    Streak& streak = it->second;
    if (streak.pending) {
      streak.pending = false;
      if (streak.answered && streak.result == result) {
        extend(streak, call, true, found);
      } else {
        restart(streak);
      }
    }
    streak.result = result;
    streak.answered = true;
    streak.answers.emplace_back(streak.last, result);
    while (streak.last - streak.answers.front().first >= kWindow) streak.answers.pop_front();
    if (streak.reported != 0) return;
    std::uint32_t same = 0;
    std::uint64_t first = 0;
    for (const auto& [at, output] : streak.answers) {
      if (output == result && same++ == 0) first = at;
    }
    if (same < kFirst) return;
    streak.reported = std::max(streak.length, kFirst);
    report(call, same, streak.last - first + 1, streak.length, true, found);
  }

  void restart(Streak& streak) {
    streak.at.assign(1, calls_);
    streak.length = 1;
    streak.reported = 0;
  }

  void extend(Streak& streak, const harness::LiveCall& call, bool same_output,
              harness::LiveFindings& found) {
    streak.at.push_back(calls_);
    while (calls_ - streak.at.front() >= kWindow) streak.at.pop_front();
    ++streak.length;
    const auto within = static_cast<std::uint32_t>(streak.at.size());
    const bool first = streak.reported == 0 && within >= kFirst;
    const bool longer = streak.reported != 0 && streak.length >= kLongStreak &&
                        streak.length >= streak.reported + kEvery;
    const std::uint64_t span = calls_ - streak.at.front() + 1;
    if (!first && !longer) {
      // Reported already, and the call is repeated again with nothing come of
      // it: the finding holds for this repeat too.
      if (streak.reported != 0) report(call, within, span, streak.length, same_output, found.held);
      return;
    }
    streak.reported = streak.length;
    report(call, within, span, streak.length, same_output, found);
  }

  // `count` runs within the last `span` calls, of `length` runs without
  // progress in all.
  void report(const harness::LiveCall& call, std::uint32_t count, std::uint64_t span,
              std::uint32_t length, bool same_output,
              std::vector<harness::Detection>& found) const {
    const std::string shown = live::shortened(call.shown, kShownBytes);
    const std::string_view why =
        same_output ? "with the same output each time" : "with nothing changed in between";
    const std::string counted =
        detail::concat({live::times(count), " in the last ", detail::decimal(span), " calls"});
    const bool long_streak = length >= kLongStreak;
    std::string message =
        detail::concat({"'", shown, "' ran ", counted, ", ", why, " — no progress"});
    if (length > count) {
      message += detail::concat({" (", detail::decimal(length), " times without progress)"});
    }
    found.push_back(live::finding(
        harness::kind::Loop{shown, count, std::max(length, count)}, std::move(message),
        detail::concat({"'", shown, "': ", counted, ", ", why}), kStrategies,
        std::min(1.0, double(std::max(length, count)) / double(kLongStreak)),
        long_streak ? Severity::error : Severity::warning,
        detail::concat({"Note: you have run '", shown, "' ", counted, ", ", why,
                        ". Running it again will not tell you anything new: change your approach, "
                        "or go on with what you already have."})));
  }

  // An agent that says it is going in circles, or that sends the same
  // message again and again.
  void on_words(const LiveEvent& event, harness::LiveFindings& found) {
    for (const harness::LiveText& text : event.texts) {
      if (text.source != harness::TextSource::thinking &&
          text.source != harness::TextSource::agent_output) {
        continue;
      }
      if (const std::size_t at = admits_looping(text.text); at != std::string_view::npos) {
        if (admissions_++ % kEvery != 0) return;
        found.push_back(live::finding(
            harness::kind::Loop{"(the agent's own words)", admissions_, admissions_},
            "The agent says it is going in circles — no progress",
            detail::concat(
                {"'",
                 live::shortened(text.text.substr(std::min(at, text.text.size())), kShownBytes),
                 "'"}),
            kStrategies, 0.8, admissions_ > kEvery ? Severity::error : Severity::warning,
            "Note: you said you are going in circles. Step back and try a different approach "
            "instead of repeating the last steps."));
        return;
      }
    }
    if (event.event.kind() == sdk::EventKind::message_sent) on_message(event, found);
  }

  void on_message(const LiveEvent& event, harness::LiveFindings& found) {
    if (event.texts.empty()) return;
    const std::string_view text = event.texts.front().text;
    if (text.size() < 8) return;
    ++messages_;
    const std::uint64_t digest = std::hash<std::string_view>{}(text);
    if (messages_seen_.size() >= kTracked && !messages_seen_.contains(digest)) {
      messages_seen_.clear();
    }
    Streak& streak = messages_seen_[digest];
    if (streak.length == 0 || messages_ - streak.last > kWindow) {
      streak.at.assign(1, messages_);
      streak.length = 1;
      streak.reported = 0;
    } else {
      streak.at.push_back(messages_);
      while (messages_ - streak.at.front() >= kWindow) streak.at.pop_front();
      ++streak.length;
    }
    streak.last = messages_;
    const auto count = static_cast<std::uint32_t>(streak.at.size());
    if (count < kFirst) return;
    const bool holds = streak.reported != 0 && streak.length < streak.reported + kEvery;
    if (!holds) streak.reported = streak.length;
    const std::string shown = live::shortened(text, kShownBytes);
    (holds ? found.held : found)
        .push_back(live::finding(
            harness::kind::Loop{shown, count, streak.length},
            detail::concat({"The same message was sent ", live::times(count), " in the last ",
                            detail::decimal(messages_ - streak.at.front() + 1),
                            " messages — no progress"}),
            detail::concat({"'", shown, "'"}), kStrategies, 0.8,
            streak.length >= kLongStreak ? Severity::error : Severity::warning,
            "Note: the same message has been sent again and again without a different result. "
            "Change the request or the plan instead of repeating it."));
  }

  // Calls that ran longer ago than the window start afresh anyway.
  void forget_old() {
    std::erase_if(streaks_,
                  [&](const auto& entry) { return calls_ - entry.second.last > kWindow; });
  }

  std::unordered_map<std::uint64_t, Streak> streaks_;  // by call digest
  std::unordered_map<std::uint64_t, Streak> messages_seen_;
  std::uint64_t calls_ = 0;
  std::uint64_t changes_ = 0;  // calls that changed the state so far
  std::uint64_t messages_ = 0;
  std::uint32_t admissions_ = 0;
};

}  // namespace

harness::LiveDetectorPtr make_live_loop(const LiveSettings&) {
  return std::make_unique<LiveLoop>();
}

}  // namespace kelto::detectors
