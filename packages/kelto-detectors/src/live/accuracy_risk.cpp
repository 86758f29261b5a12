// accuracy_risk, on a real agent: it finishes (or says it is done) with code
// it read and changed since it last ran the tests, or since it last ran
// anything at all. Edits made and tested, or run by the script that checks
// them, are fine; only the end of the work is judged, never the first edit.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "live_finding.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kStrategies[] = {"nudge"};
constexpr std::size_t kNamed = 3;          // files named in a message
constexpr std::size_t kRemembered = 4096;  // files read, at most

// What is no code to test, by the name's extension: settings, docs, data, backups.
constexpr std::string_view kNotCode[] = {
    ".toml", ".ini",   ".cfg",  ".conf", ".json", ".yaml", ".yml", ".md",   ".rst", ".txt",
    ".lock", ".bak",   ".orig", ".rej",  ".log",  ".csv",  ".xml", ".html", ".css", ".svg",
    ".png",  ".patch", ".diff", ".pyc",  ".tmp",  ".swp",  ".env", ".in"};

// Code is a file with an extension that is none of those, or one the call
// does not name (SWE-agent's edit of the open file); a name without an
// extension is most often a directory.
bool is_code(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file.empty();
  const std::string_view extension = name.substr(dot);
  return std::find(std::begin(kNotCode), std::end(kNotCode), extension) == std::end(kNotCode);
}

class LiveAccuracyRisk final : public harness::LiveDetector {
 public:
  std::string_view name() const noexcept override { return "accuracy_risk"; }

  void see(const harness::LiveEvent& event, harness::LiveFindings& found) override {
    switch (event.event.kind()) {
      case sdk::EventKind::tool_call_start: on_call(*event.call->effects, found); break;
      case sdk::EventKind::output_complete:
      case sdk::EventKind::completed: finish(found); break;
      default: break;
    }
  }

 private:
  void on_call(const sdk::ToolEffects& effects, harness::LiveFindings& found) {
    if (read_.size() < kRemembered) read_.insert(effects.reads.begin(), effects.reads.end());
    if (effects.runs_tests) {
      tested_ = true;
      untested_.clear();
    } else if (effects.runs_code) {
      untested_.clear();  // what changed has been run since
    }
    for (const std::string& file : effects.edits) {
      // Removing a scratch script or putting a file back as the repository
      // has it is no change to test, nor is a change to what is not code.
      if (std::find(effects.reverts.begin(), effects.reverts.end(), file) !=
              effects.reverts.end() ||
          !is_code(file)) {
        continue;
      }
      // The project's code: a file it read and then changed, or one in the
      // project's folders. A file it wrote from nothing at the top of the
      // working directory (a script to reproduce the issue, a scratch test)
      // is its own.
      if (!file.empty() && !read_.contains(file) && file.find('/') == std::string::npos) continue;
      if (std::find(untested_.begin(), untested_.end(), file) == untested_.end()) {
        untested_.push_back(file);
      }
    }
    if (effects.finishes) finish(found);
  }

  void finish(harness::LiveFindings& found) {
    if (untested_.empty()) return;
    std::vector<std::string> reasons;
    std::string files;
    for (std::size_t i = 0; i < untested_.size() && i < kNamed; ++i) {
      if (i > 0) files += ", ";
      files += untested_[i].empty() ? std::string("the open file") : "'" + untested_[i] + "'";
    }
    if (untested_.size() > kNamed)
      files += detail::concat({" and ", detail::decimal(untested_.size() - kNamed), " more"});
    const std::string_view since = tested_ ? "since the last test run" : "and no test was run";
    reasons.push_back(detail::concat({"changed ", files, " ", since}));
    found.push_back(live::finding(
        harness::kind::AccuracyRisk{reasons},
        detail::concat({"Finished with ", files, " changed ", since, " — untested changes"}),
        detail::concat({"edits not run or tested: ", files}), kStrategies, 0.7,
        harness::Severity::warning,
        detail::concat({"Note: you changed ", files, " ", since,
                        ". Run the tests (or at least the code you changed) before you finish."})));
    untested_.clear();  // reported once for these edits
  }

  std::vector<std::string> untested_;     // edited since code last ran, in order
  std::unordered_set<std::string> read_;  // files read so far
  bool tested_ = false;
};

}  // namespace

harness::LiveDetectorPtr make_live_accuracy_risk(const LiveSettings&) {
  return std::make_unique<LiveAccuracyRisk>();
}

}  // namespace kelto::detectors
