#include "kelto/harness/live_session.hpp"

#include <algorithm>
#include <boost/pfr.hpp>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "kelto/detectors/detectors.hpp"
#include "kelto/detectors/live.hpp"
#include "kelto/observers/observers.hpp"

namespace kelto::harness {

namespace {

// Live findings remembered to tell a repeat from a new one; past this many
// the record starts afresh (a repeat is then reported once more).
constexpr std::size_t kRememberedFindings = 4096;

}  // namespace

std::vector<std::string_view> live_detector_names(const LiveOptions& options) {
  std::vector<std::string_view> names;
  const auto add = [&](std::string_view name) {
    if (detectors::has_live_detector(name) &&
        std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  };
  for (std::string_view name : preset_detectors(options.preset)) add(name);
  for (std::string_view name : kAlwaysOnDetectors) add(name);
  // A budget set is a budget watched, whatever the preset.
  if (options.budget_usd) add("runaway_cost");
  for (const std::string& name : options.detectors) add(name);
  return names;
}

std::shared_ptr<const Harness> build_live_harness(const LiveOptions& options) {
  HarnessExtras extras;
  extras.first_observers.push_back(
      observers::make_live_watcher({.task = options.task, .cwd = options.cwd}));
  extras.last_observers.push_back(observers::make_live_output_watcher());
  // Without a working directory no file the agent names can be looked for:
  // hallucination would find nothing, and is left out.
  const auto not_in_passes = [&](std::string_view name) {
    return detectors::has_live_detector(name) || (name == "hallucination" && !options.cwd);
  };
  const auto add_detector = [&](std::string_view name) {
    DetectorPtr detector = detectors::make_detector(name);
    if (!detector) throw std::invalid_argument("unknown detector: " + std::string(name));
    if (not_in_passes(name)) return;
    extras.detectors.push_back(std::move(detector));
  };
  for (std::string_view name : preset_detectors(options.preset)) {
    if (not_in_passes(name)) extras.left_out.push_back(name);
  }
  for (std::string_view name : kAlwaysOnDetectors) add_detector(name);
  for (const std::string& name : options.detectors) add_detector(name);
  for (const auto& [kind, decision] : options.decisions) {
    if (detectors::make_detector(kind) == nullptr) {
      throw std::invalid_argument("unknown detector: " + kind);
    }
  }
  return build_harness(options.preset, std::move(extras));
}

namespace {

// What makes two findings the same: their kind, payload and evidence. Each
// part is written with its size first, so no two findings share a key.
template <class Part>
void append_identity(std::string& key, const Part& part) {
  // Numbers go in as raw bytes without a size, since their type fixes their width. The key is only
  // meant for comparison within this process.
  if constexpr (std::is_arithmetic_v<Part>) {
    const auto at = key.size();
    key.resize(at + sizeof part);
    std::memcpy(key.data() + at, &part, sizeof part);
  } else if constexpr (std::is_convertible_v<const Part&, std::string_view>) {
    const std::string_view text = part;
    // The size keeps neighbouring texts apart: "ab","c" and "a","bc" would both read "abc" without
    // it.
    append_identity(key, text.size());
    key += text;
  } else {  // a list of texts
    append_identity(key, part.size());
    for (const auto& item : part) append_identity(key, item);
  }
}

// The kind's index goes first because it settles which payload members follow. Severity and
// message are left out, so a finding that changes only in those still counts as the same one.
std::string identity_of(const Detection& detection) {
  std::string key;
  append_identity(key, detection.kind.index());
  append_identity(key, detection.evidence);
  std::visit(
      [&](const auto& payload) {
        boost::pfr::for_each_field(payload,
                                   [&](const auto& member) { append_identity(key, member); });
      },
      detection.kind);
  return key;
}

// What makes two events the same content: their kind and every text they
// carry, each with its writer.
std::uint64_t content_digest(const LiveEvent& event) {
  std::uint64_t digest = static_cast<std::uint64_t>(event.event.kind()) + 1;
  const auto mix = [&](std::uint64_t value) {
    digest ^= value + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2);
  };
  if (event.call != nullptr) mix(event.call->digest);
  mix(event.result_digest);
  for (const LiveText& text : event.texts) {
    mix(static_cast<std::uint64_t>(text.source));
    mix(std::hash<std::string_view>{}(text.text));
  }
  return digest;
}

// Adds what one of the agent's events says to the session's figures.
void count_event(LiveTotals& totals, const sdk::AgentEvent& event) {
  ++totals.events;
  if (const auto* usage = event.get_if<sdk::event::TokenUsage>()) {
    totals.tokens += usage->input + usage->output + usage->cache_read + usage->cache_write;
    totals.cost += observers::usage_cost(*usage);
  } else if (const auto* end = event.get_if<sdk::event::ToolCallEnd>()) {
    ++totals.tool_calls;
    if (end->result.is_error) ++totals.failed_tool_calls;
  }
}

}  // namespace

LiveSession::LiveSession(LiveOptions options)
    : options_(std::move(options)),
      pipeline_(build_live_harness(options_), options_.dry_run, PassMode::kept, StepRecords::every,
                AnswerRule::by_suggestion) {
  const detectors::LiveSettings settings{.task = options_.task};
  for (std::string_view name : live_detector_names(options_)) {
    live_detectors_.push_back(detectors::make_live_detector(name, settings));
    if (name == "runaway_cost") watches_budget_ = true;
  }
  // As in a run, the harness records the start itself.
  pipeline_.publish(sdk::AgentEvent{sdk::event::Started{options_.agent_id, options_.task}});
}

Verdict LiveSession::record(sdk::AgentEvent event, Judge judge, const CallSettings& call) {
  std::lock_guard lock(mutex_);
  if (closed_) throw std::logic_error("the session is closed");
  return record_locked(std::move(event), judge, call);
}

std::optional<Verdict> LiveSession::try_record(sdk::AgentEvent& event) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  if (closed_) throw std::logic_error("the session is closed");
  return record_locked(std::move(event), Judge::at_cadence, {});
}

Verdict LiveSession::record_locked(sdk::AgentEvent event, Judge judge, const CallSettings& call) {
  const sdk::EventKind kind = event.kind();
  const DecisionOverrides& decisions =
      call.decisions != nullptr ? *call.decisions : options_.decisions;
  count_event(totals_, event);
  pipeline_.publish(std::move(event));
  LiveEvent read = reader_.read(pipeline_.bus().history().back());
  read.budget_usd = call.budget_usd ? call.budget_usd : options_.budget_usd;
  const std::uint64_t tool_call =
      kind == sdk::EventKind::tool_call_start && read.call != nullptr ? read.call->digest : 0;
  Verdict verdict = judge_live(read, decisions);
  if (Cadence::ends_run(kind)) ended_ = true;
  // A run's cadence, a pass before every tool call runs, and one at the end
  // of the work.
  const bool due = cadence_.due_after(kind);
  if (due || kind == sdk::EventKind::tool_call_start || judge == Judge::now ||
      Cadence::ends_run(kind) || kind == sdk::EventKind::output_complete) {
    merge_into(verdict, report(pipeline_.pass(options_.agent_id), tool_call, decisions));
  }
  return verdict;
}

void LiveSession::watch_budget(const LiveEvent& event) {
  if (watches_budget_ || !event.budget_usd) return;
  // A budget first set by a later call: watched from here, counting what was
  // spent before this event.
  watches_budget_ = true;
  live_detectors_.push_back(detectors::make_live_detector(
      "runaway_cost", {.task = options_.task, .spent_usd = totals_.cost - event.cost}));
}

Verdict LiveSession::judge_live(LiveEvent& event, const DecisionOverrides& decisions) {
  watch_budget(event);
  LiveFindings found;
  for (const LiveDetectorPtr& detector : live_detectors_) detector->see(event, found);
  if (found.empty() && found.held.empty()) return {};

  // The same finding from the same content holds: it was reported already.
  const std::uint64_t content = content_digest(event);
  std::vector<Detection> fresh;
  for (Detection& detection : found) {
    detection.agent_id = options_.agent_id;
    std::string identity = identity_of(detection);
    append_identity(identity, content);
    if (reported_live_.size() >= kRememberedFindings) reported_live_.clear();
    if (reported_live_.insert(std::move(identity)).second) {
      fresh.push_back(std::move(detection));
    } else {
      found.held.push_back(std::move(detection));
    }
  }

  Pipeline::Answered answered = pipeline_.answer(std::move(fresh));
  std::vector<const StrategyResult*> answers;
  answers.reserve(answered.answers.size());
  for (std::size_t i = 0; i < answered.detections.size(); ++i) {
    const auto& answer = answered.answers[i];
    count_found(answered.detections[i], answer.has_value());
    answers.push_back(answer ? &*answer : nullptr);
  }
  Verdict verdict = judge(std::move(answered.detections), answers, decisions, options_.dry_run);

  std::vector<std::optional<StrategyResult>> held_answers;
  std::vector<const StrategyResult*> held_pointers;
  held_answers.reserve(found.held.size());
  for (Detection& detection : found.held) {
    detection.agent_id = options_.agent_id;
    held_answers.push_back(pipeline_.answer_of(detection));
  }
  for (const auto& answer : held_answers) held_pointers.push_back(answer ? &*answer : nullptr);
  hold(verdict, std::move(found.held), held_pointers, decisions, options_.dry_run);
  return verdict;
}

void LiveSession::count_found(const Detection& detection, bool answered) {
  ++totals_.detections;
  ++totals_.by_kind[detection.kind.index()][static_cast<std::size_t>(detection.severity)];
  totals_.last_detection_at = totals_.events;
  if (answered) ++totals_.interventions;
}

Verdict LiveSession::report(PassOutcome outcome, std::uint64_t tool_call,
                            const DecisionOverrides& decisions) {
  std::unordered_map<std::string, std::uint64_t> seen;
  std::vector<Detection> fresh;
  std::vector<const StrategyResult*> answers;
  std::vector<Detection> held;
  std::vector<const StrategyResult*> held_answers;
  for (std::size_t i = 0; i < outcome.detections.size(); ++i) {
    std::string identity = identity_of(outcome.detections[i]);
    const auto known = reported_.find(identity);
    const std::uint64_t found_on = known != reported_.end() ? known->second : tool_call;
    if (!seen.emplace(std::move(identity), found_on).second) continue;
    if (known != reported_.end()) {
      // Known already: it decides again on the identical retry of the call
      // it was found on.
      if (tool_call != 0 && found_on == tool_call) {
        held.push_back(std::move(outcome.detections[i]));
        held_answers.push_back(outcome.answers[i]);
      }
      continue;
    }
    count_found(outcome.detections[i], outcome.answers[i] != nullptr);
    fresh.push_back(std::move(outcome.detections[i]));
    answers.push_back(outcome.answers[i]);
  }
  reported_ = std::move(seen);
  Verdict verdict = judge(std::move(fresh), answers, decisions, options_.dry_run);
  hold(verdict, std::move(held), held_answers, decisions, options_.dry_run);
  return verdict;
}

HarnessRunResult LiveSession::close(bool success, Verdict* found) {
  std::lock_guard lock(mutex_);
  if (closed_) throw std::logic_error("the session is closed");
  Verdict verdict;
  if (!ended_) {
    pipeline_.publish(success ? sdk::AgentEvent{sdk::event::Completed{options_.agent_id, ""}}
                              : sdk::AgentEvent{sdk::event::Failed{options_.agent_id, ""}});
    LiveEvent read = reader_.read(pipeline_.bus().history().back());
    read.budget_usd = options_.budget_usd;
    verdict = judge_live(read, options_.decisions);
  }
  // The final pass, as after a run.
  merge_into(verdict, report(pipeline_.pass(options_.agent_id), 0, options_.decisions));
  if (found != nullptr) merge_into(*found, std::move(verdict));
  closed_ = true;
  const PipelineStats stats = pipeline_.stats();
  return HarnessRunResult{options_.agent_id, success, stats.passes, stats.detections,
                          stats.interventions};
}

LiveTotals LiveSession::totals() const {
  std::lock_guard lock(mutex_);
  return totals_;
}

bool LiveSession::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace kelto::harness
