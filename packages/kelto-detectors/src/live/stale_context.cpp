// stale_context, on a real agent: the same content read again with nothing
// changed since, by whatever tool or command read it (`cat`, `sed -n`, an
// editor's view, Read, ...), or the context window filling up.

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "live_finding.hpp"

namespace kelto::detectors {
namespace {

using harness::LiveEvent;
using harness::Severity;

constexpr std::uint32_t kFirst = 3;  // the read reported first
constexpr std::uint32_t kEvery = 3;  // and again this often after
constexpr double kPressure = 0.85;
constexpr double kSeverePressure = 0.95;
constexpr std::size_t kTracked = 256;  // reads remembered, at most
constexpr std::size_t kShownBytes = 100;
constexpr std::size_t kLinesRemembered = 4096;  // lines of the reads since the last change

constexpr std::string_view kReadStrategies[] = {"nudge", "compact"};
constexpr std::string_view kPressureStrategies[] = {"compact", "nudge"};

// Programs that search files rather than show them: a search asked again
// with nothing changed is a loop, not a reread.
constexpr std::string_view kSearches[] = {"grep", "egrep", "fgrep", "rg", "ag", "ack", "git"};

bool searches(std::string_view command) {
  const std::string_view program = command.substr(0, command.find(' '));
  return std::find(std::begin(kSearches), std::end(kSearches), program) != std::end(kSearches);
}

struct Read {
  std::uint32_t count = 0;
  std::uint32_t reported = 0;                 // the count last reported
  std::uint64_t shown = 0;                    // what the first read showed
  bool same = true;                           // every read since showed the same
  bool repeated = false;                      // a read showed mostly lines shown before
  std::unordered_set<std::uint64_t> lines{};  // those shown since the first read
};

class LiveStaleContext final : public harness::LiveDetector {
 public:
  std::string_view name() const noexcept override { return "stale_context"; }

  void see(const LiveEvent& event, harness::LiveFindings& found) override {
    switch (event.event.kind()) {
      case sdk::EventKind::tool_call_start: {
        // After a change every read is new: what was read before is let go.
        if (!live::changes_nothing(event.call->effects)) {
          reads_.clear();
          lines_ = 0;
        }
        break;
      }
      case sdk::EventKind::tool_call_end: on_result(event, found); break;
      case sdk::EventKind::context_pressure:
        on_pressure(event.event.get_if<sdk::event::ContextPressure>()->current_ratio, found);
        break;
      default: break;
    }
  }

 private:
  // A file read again by the same command (`nl -ba a.py`, whatever part of
  // it the pipe goes on to show), with nothing changed since it was first read.
  void on_result(const LiveEvent& event, harness::LiveFindings& found) {
    const sdk::ToolEffects* effects = event.call->effects;
    if (effects == nullptr || !effects->only_reads || effects->reads.empty()) return;
    const auto& end = *event.event.get_if<sdk::event::ToolCallEnd>();
    if (end.result.is_error || end.result.content.empty()) return;
    if (reads_.size() > kTracked) {
      reads_.clear();
      lines_ = 0;
    }
    for (std::size_t i = 0; i < effects->reads.size(); ++i) {
      const std::string& file = effects->reads[i];
      const std::string_view by =
          i < effects->read_by.size() ? std::string_view(effects->read_by[i]) : event.call->tool;
      if (searches(by)) continue;
      Read& read = reads_[std::hash<std::string>{}(file)*31 + std::hash<std::string_view>{}(by)];
      if (read.count == 0) read = Read{.shown = event.result_digest};
      read.same = read.same && read.shown == event.result_digest;
      read.repeated = seen_before(read, end.result.content) || read.repeated;
      ++read.count;
      // The third read when it shows again what was shown, else the fourth.
      const bool due = read.reported == 0 ? read.count >= (read.repeated ? kFirst : kFirst + 1)
                                          : read.count >= read.reported + kEvery;
      if (!due) continue;
      read.reported = read.count;
      report(file, by, read, found);
      return;  // one finding a call
    }
  }

  // Whether most of the output's lines were shown by an earlier read; takes
  // them in. Paging on through a file shows new lines; reading again shows
  // old ones.
  bool seen_before(Read& read, std::string_view output) {
    std::size_t lines = 0;
    std::size_t seen = 0;
    for (std::size_t at = 0; at < output.size();) {
      std::size_t end = output.find('\n', at);
      if (end == std::string_view::npos) end = output.size();
      const std::string_view line = output.substr(at, end - at);
      at = end + 1;
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      ++lines;
      const std::uint64_t digest = std::hash<std::string_view>{}(line);
      if (read.lines.contains(digest)) {
        ++seen;
      } else if (lines_ < kLinesRemembered) {
        read.lines.insert(digest);
        ++lines_;
      }
    }
    return lines > 0 && seen * 2 > lines;
  }

  static void report(const std::string& file, std::string_view by, const Read& read,
                     harness::LiveFindings& found) {
    const std::string shown = live::shortened(by, kShownBytes);
    const std::string name = file.empty() ? std::string("the open file") : "'" + file + "'";
    const std::string count = live::times(read.count);
    // The same content each time, or parts of the file one after another.
    const std::string_view what = read.same ? "the same content" : "parts of it";
    std::string advice =
        read.same
            ? detail::concat({"Note: you have read ", name, " ", count,
                              " and it has not changed: what it says is already in your "
                              "context. Go on with it instead of reading it again."})
            : detail::concat({"Note: you have read ", name, " ", count,
                              " since anything changed. Find what you need in it (grep -n) "
                              "and read that part once, instead of paging through it again."});
    found.push_back(live::finding(
        harness::kind::StaleContext{file.empty() ? std::string("(the open file)") : file, 0.0,
                                    read.count},
        detail::concat({name, " read ", count, " (", what,
                        ") with nothing changed since the first read — stale context"}),
        detail::concat({"'", shown, "' ", count}), kReadStrategies, 0.8, Severity::warning,
        std::move(advice)));
  }

  void on_pressure(double ratio, harness::LiveFindings& found) {
    const int level = ratio >= kSeverePressure ? 2 : ratio >= kPressure ? 1 : 0;
    if (level <= pressure_level_) {
      if (level == 0) pressure_level_ = 0;  // it eased: the next rise is news
      return;
    }
    pressure_level_ = level;
    const std::string percent = std::to_string(static_cast<int>(ratio * 100.0 + 0.5));
    found.push_back(live::finding(
        harness::kind::StaleContext{"n/a", ratio, 0},
        detail::concat({"Context window ", percent, "% full"}),
        detail::concat({"Context pressure ", percent, "%"}), kPressureStrategies, ratio,
        Severity::warning,
        "Note: your context window is nearly full. Summarise what you have learned so far and "
        "drop what you no longer need before you go on."));
  }

  std::unordered_map<std::uint64_t, Read> reads_;
  std::size_t lines_ = 0;  // line digests remembered, over every read
  int pressure_level_ = 0;
};

}  // namespace

harness::LiveDetectorPtr make_live_stale_context(const LiveSettings&) {
  return std::make_unique<LiveStaleContext>();
}

}  // namespace kelto::detectors
