#pragma once

#include <boost/circular_buffer.hpp>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelto/harness/event_bus.hpp"
#include "kelto/harness/harness.hpp"

namespace kelto::harness {

// What a pass leaves behind. A pass's observations and detections are needed
// only within the pass, so a record keeps their counts, not the objects: a
// long run's memory grows with its passes, not with observations × passes.
struct StepRecord {
  std::uint64_t observation_count = 0;
  std::uint64_t detection_count = 0;
  std::vector<StrategyResult> results;  // the accepted answer per answered detection
  bool queued_intervention = false;     // false in a dry run

  // The last intervention the pass queued: the answer to its last answered
  // detection.
  const sdk::InterventionAction* intervention() const noexcept {
    return queued_intervention ? &results.back().intervention : nullptr;
  }
};

struct PipelineStats {
  std::uint64_t passes = 0;
  std::uint64_t detections = 0;
  std::uint64_t interventions = 0;  // passes that queued at least one
};

// What one pass found: every detection in the order found, and for each the
// answer the strategies gave, or null when none answered. The answers are
// those kept in the pass's StepRecord, valid as long as the pipeline (with
// kept passes: until the next pass).
struct PassOutcome {
  std::vector<Detection> detections;
  std::vector<const StrategyResult*> answers;       // one per detection
  std::vector<sdk::InterventionAction> deliveries;  // none in a dry run
};

// Where a pass's observations come from.
enum class PassMode : std::uint8_t {
  replay,  // a run: every pass asks every observer about the whole history
  kept,    // a live session: each event is asked about once, as it is recorded
};

// Which strategy answers a detection.
enum class AnswerRule : std::uint8_t {
  by_priority,    // a run's: the strategies from the highest priority down, until one answers
  by_suggestion,  // a live session's: those the detection suggests, in the order suggested,
                  // save the ones that start a fresh agent (replace, fork): a live agent runs
                  // elsewhere, and the answer must fit the finding
};

// What a pipeline keeps of its passes besides the totals of stats().
enum class StepRecords : std::uint8_t {
  every,   // every pass's record (with kept passes: the latest)
  latest,  // the latest pass's record alone, its observation_count left at 0: for a run
           // that reports its totals only, whose passes then never ask the observers
           // no detector reads
};

// The harness's decision engine for one run. Driven by one task at a time.
class Pipeline {
 public:
  Pipeline(std::shared_ptr<const Harness> harness, bool dry_run, PassMode mode = PassMode::replay,
           StepRecords records = StepRecords::every,
           AnswerRule answer_rule = AnswerRule::by_priority);

  // Records the event; with kept passes, asks every observer about it.
  void publish(const sdk::AgentEvent& event) { publish(sdk::AgentEvent(event)); }
  void publish(sdk::AgentEvent&& event);
  template <class Value>
  void attach_broadcast(BroadcastSender<Value> sender) {
    bus_.attach_broadcast(std::move(sender));
  }

  // One pass: every observer over the recorded history (with kept passes:
  // the kept answers of the observers that inform the detectors), every
  // detector over the observations, and each detection offered to the
  // strategies from the highest priority down until one answers. Returns the
  // interventions to deliver (none in a dry run).
  std::vector<sdk::InterventionAction> process(std::string_view agent_id) {
    return pass(agent_id).deliveries;
  }

  // The same pass, with what it found.
  PassOutcome pass(std::string_view agent_id);

  // Offers findings made outside a pass (a live session's detectors judge
  // each event as it comes) to the strategies by the answer rule, and counts
  // them with the passes' findings.
  struct Answered {
    std::vector<Detection> detections;
    std::vector<std::optional<StrategyResult>> answers;  // one per detection
  };
  Answered answer(std::vector<Detection> detections);

  // The answer the rule gives the detection, if any strategy gives one,
  // neither delivered nor counted (a finding that holds is answered again).
  std::optional<StrategyResult> answer_of(const Detection& detection) const;

  PipelineStats stats() const noexcept { return stats_; }

  const EventBus& bus() const noexcept { return bus_; }
  // Every pass's record, oldest first; with kept passes only the latest, as
  // a live session can make passes without end (and with StepRecords::latest).
  const std::vector<StepRecord>& steps() const noexcept { return steps_; }

 private:
  // A kept answer of an observer that informs the detectors.
  struct ShownAnswer {
    std::uint32_t observer = 0;  // its place among the harness's observers
    Observation answer;
    // What the detectors that judge each answer alone found in it, as
    // (detector's place, detection); valid while `judged`.
    std::vector<std::pair<std::uint32_t, Detection>> findings;
    bool judged = false;
    bool settled = false;  // refreshed as shown before, at its observer's revision
  };
  // What the observers said about one recorded event, kept for later passes.
  struct KeptAnswers {
    std::uint32_t answered = 0;  // by any observer
    boost::container::small_vector<ShownAnswer, 2> shown_answers;
    bool shown = false;  // by an earlier pass
  };

  // With replayed passes: an observer some detector may read. One that keeps
  // no state is asked once per recorded event, and its answers are kept in
  // step with the history (nothing where it did not answer, or where no
  // detector may read the answer).
  struct Replayed {
    Observer* observer = nullptr;
    bool asked_once = false;
    boost::circular_buffer<std::optional<Observation>> answers;
  };

  void plan_reads();
  void plan_replay();
  bool shown(const Observation& observation) const noexcept {
    return shows_everything_ || observation.may_hold(read_bits_);
  }
  void ask_once(const sdk::AgentEvent& event);
  void observe_history();
  void show_kept_answers(std::string_view agent_id);
  void judge_alone(std::string_view agent_id, ShownAnswer& shown);

  EventBus bus_;
  std::vector<StepRecord> steps_;
  PipelineStats stats_;  // over every pass made
  std::shared_ptr<const Harness> harness_;
  bool dry_run_;
  PassMode mode_;
  StepRecords records_;
  AnswerRule answer_rule_;
  boost::circular_buffer<KeptAnswers> kept_;  // beside the history, with kept passes
  std::uint64_t kept_answer_count_ = 0;       // the kept events' answered, summed
  std::vector<std::uint64_t> revisions_;      // by observer's place: as last refreshed
  std::string judged_for_;                    // the agent the kept findings name
  // The members the detectors read, and with replayed passes the observers a
  // pass shows (those some detector may read) and those it skips; when a
  // detector has not declared them, every observer is shown and every answer.
  std::vector<Replayed> replayed_;
  std::vector<Observer*> unread_;  // none when nothing counts their answers
  std::uint64_t read_bits_ = 0;    // key_bit of every member read
  bool shows_everything_ = false;
  // The answers of the observers asked once per event (the skipped ones and
  // those that keep no state), per recorded event, beside the history: the
  // passes' counts stay as if they were asked every time.
  boost::circular_buffer<std::uint32_t> answered_once_;
  std::uint64_t answered_once_count_ = 0;            // summed over the recorded events
  std::uint64_t replayed_answer_count_ = 0;          // scratch: the pass's own answers
  std::vector<Observation> observations_;            // scratch, reused by every pass
  std::vector<std::vector<Detection>> found_alone_;  // scratch: by detector's place
};

}  // namespace kelto::harness
