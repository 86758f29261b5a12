#pragma once

// A harness fed one event at a time by an agent that runs elsewhere (a
// Python loop, a coding assistant's hooks, a trace exporter), answering each
// event with a verdict in time to stop a tool call.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelto/harness/cadence.hpp"
#include "kelto/harness/factory.hpp"
#include "kelto/harness/live_detector.hpp"
#include "kelto/harness/live_reader.hpp"
#include "kelto/harness/live_totals.hpp"
#include "kelto/harness/pipeline.hpp"
#include "kelto/harness/runner.hpp"
#include "kelto/harness/verdict.hpp"

namespace kelto::harness {

struct LiveOptions {
  std::string task;
  Preset preset = Preset::solo;
  std::string agent_id = "agent";
  bool dry_run = false;                      // decide and report, but always allow
  std::optional<std::filesystem::path> cwd;  // where relative file paths are looked up
  DecisionOverrides decisions;               // by detector kind
  std::vector<std::string> detectors;        // listed detectors to run besides the preset's
  std::optional<double> budget_usd;          // what the user will spend on the run, if set;
                                             // runaway_cost then watches it under any preset
};

// Detectors every live session runs, whatever its preset.
inline constexpr std::string_view kAlwaysOnDetectors[] = {"secret_leak", "prompt_injection"};

// The harness a live session runs: the preset's plug-ins, the live watchers
// around its observers, the detectors always on and those asked for, less
// the kinds a live detector judges (live_detector_names()). Throws
// std::invalid_argument naming an unknown detector or kind.
std::shared_ptr<const Harness> build_live_harness(const LiveOptions& options);

// The kinds a live session with these options judges with live detectors, in
// the order they are asked.
std::vector<std::string_view> live_detector_names(const LiveOptions& options);

// What the caller of one record sets for that event alone, in place of the
// session's own settings (a coding assistant's hook call carries its own).
struct CallSettings {
  const DecisionOverrides* decisions = nullptr;  // by detector kind; none: the session's
  std::optional<double> budget_usd{};            // none: the session's
};

class LiveSession {
 public:
  // Throws std::invalid_argument naming an unknown detector or kind.
  explicit LiveSession(LiveOptions options);

  // Records one event and answers it. The live detectors judge every event
  // as it comes, and their findings are answered on its own verdict. The
  // other detectors judge in passes, at a run's cadence (every third counted
  // event and every tool_call_end) plus one for every tool_call_start, so a
  // tool call is judged before it runs, and one for the end of the work
  // (output_complete, completed, failed); a finding of a pass is reported
  // once: seen again on the following passes, it is not reported again until
  // a pass goes without it. Safe from several threads: records are taken one
  // at a time. Throws std::logic_error once closed.
  //
  // Reporting once does not decide once. A finding that holds on this event
  // decides it again and is in the verdict's `held`: the same content again
  // (a credential in a retried call, an injected prompt sent again), a call
  // repeated while its loop goes on, and a pass's finding on the identical
  // retry of the tool call it was first found on.
  //
  // `Judge::now` makes a pass after the event whatever the cadence, for a
  // caller that can still refuse what the event reports (a prompt).
  enum class Judge : std::uint8_t { at_cadence, now };
  Verdict record(sdk::AgentEvent event, Judge judge = Judge::at_cadence,
                 const CallSettings& call = {});
  // The same when no other record is being taken: the verdict, or nothing
  // (and `event` untouched) when one is, for a caller that would rather wait
  // elsewhere than here.
  std::optional<Verdict> try_record(sdk::AgentEvent& event);

  // Records "completed" or "failed" (unless the agent already reported its
  // end), makes the final pass and answers the run's counts. Throws
  // std::logic_error when already closed.
  // What the closing found is added to `found` when given.
  HarnessRunResult close(bool success, Verdict* found = nullptr);

  bool closed() const;
  LiveTotals totals() const;
  const LiveOptions& options() const noexcept { return options_; }

 private:
  Verdict record_locked(sdk::AgentEvent event, Judge judge, const CallSettings& call);
  Verdict judge_live(LiveEvent& event, const DecisionOverrides& decisions);
  Verdict report(PassOutcome outcome, std::uint64_t tool_call, const DecisionOverrides& decisions);
  void count_found(const Detection& detection, bool answered);
  void watch_budget(const LiveEvent& event);

  const LiveOptions options_;
  mutable std::mutex mutex_;
  Pipeline pipeline_;
  LiveReader reader_;
  std::vector<LiveDetectorPtr> live_detectors_;
  Cadence cadence_;
  // Findings of the last pass, by identity, with the digest of the tool call
  // whose start they were first found on (0: none).
  std::unordered_map<std::string, std::uint64_t> reported_;
  // Live findings reported, by identity and the content that raised them;
  // the same again holds. Bounded: past kRememberedFindings it starts afresh.
  std::unordered_set<std::string> reported_live_;
  bool watches_budget_ = false;  // a runaway_cost detector is among the live ones
  LiveTotals totals_;
  bool ended_ = false;  // the agent reported "completed" or "failed"
  bool closed_ = false;
};

}  // namespace kelto::harness
