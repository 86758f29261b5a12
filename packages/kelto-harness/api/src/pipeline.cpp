/*
 * Turns recorded agent events into observations, detections and strategy answers. publish()
 * records an event and asks observers about it; pass() gathers the observations, runs the
 * detectors over them and looks for one strategy answer per detection. In kept mode the observers'
 * answers are stored at publish() and shown again at each pass; in the other modes observers
 * without state are asked once at publish() and the rest are replayed over the whole history. The
 * rings of answers and counts advance with the event history, so their entries describe the same
 * events.
 */
#include "kelto/harness/pipeline.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::harness {

Pipeline::Pipeline(std::shared_ptr<const Harness> harness, bool dry_run, PassMode mode,
                   StepRecords records, AnswerRule answer_rule)
    : harness_(std::move(harness)),
      dry_run_(dry_run),
      mode_(mode),
      records_(records),
      answer_rule_(answer_rule),
      kept_(mode == PassMode::kept ? EventBus::kMaxHistory : 0) {
  // Kept passes never read the history again: the event being recorded is
  // all they keep of it, whatever its size.
  if (mode == PassMode::kept) bus_ = EventBus(1);
  // plan_replay() relies on the key bits and the shows_everything_ flag that plan_reads() sets, so
  // the order matters.
  plan_reads();
  if (mode_ == PassMode::replay) plan_replay();
}

void Pipeline::plan_reads() {
  for (const DetectorPtr& detector : harness_->detectors()) {
    const std::span<const std::string_view> reads = detector->reads();
    // A detector that lists no keys may read anything, so from then on no observation may be held
    // back.
    if (reads.empty()) shows_everything_ = true;
    for (std::string_view key : reads) read_bits_ |= key_bit(key_tag(key));
  }
}

void Pipeline::plan_replay() {
  const std::vector<DetectorPtr>& detectors = harness_->detectors();
  // Members are matched by name: the key bits of unrelated names can meet,
  // but a member whose bit no detector reads is read by none.
  const auto is_read = [&](std::string_view key) {
    if ((read_bits_ & key_bit(key_tag(key))) == 0) return false;
    return std::any_of(detectors.begin(), detectors.end(), [&](const DetectorPtr& detector) {
      const std::span<const std::string_view> reads = detector->reads();
      return std::find(reads.begin(), reads.end(), key) != reads.end();
    });
  };
  const bool counts = records_ == StepRecords::every;
  bool asks_once = false;
  for (const ObserverPtr& observer : harness_->observers()) {
    const std::span<const std::string_view> members = observer->members();
    // An observer is replayed if a detector may read its answers; one that names no members counts
    // as readable. Those left over are asked just for the count, and only if every step is
    // recorded.
    if (shows_everything_ || members.empty() ||
        std::any_of(members.begin(), members.end(), is_read)) {
      Replayed& replayed = replayed_.emplace_back();
      replayed.observer = observer.get();
      replayed.asked_once = observer->keeps_no_state();
      if (replayed.asked_once) replayed.answers.set_capacity(EventBus::kMaxHistory);
      asks_once = asks_once || replayed.asked_once;
    } else if (counts) {
      unread_.push_back(observer.get());
    }
  }
  // Left at capacity zero when no count is needed, which ask_once() takes as the sign to skip the
  // counting.
  if (counts && (asks_once || !unread_.empty())) answered_once_.set_capacity(EventBus::kMaxHistory);
}

// The kept answers and counts stay in step with the history: all drop their oldest.
void Pipeline::ask_once(const sdk::AgentEvent& event) {
  std::uint32_t answered = 0;
  for (Observer* observer : unread_) answered += observer->observe(event).has_value() ? 1 : 0;
  for (Replayed& replayed : replayed_) {
    if (!replayed.asked_once) continue;
    std::optional<Observation> answer = replayed.observer->observe(event);
    if (answer) {
      ++answered;
      if (!shown(*answer)) answer.reset();
    }
    // An empty slot is pushed too when there is no answer or none worth showing; otherwise this
    // ring would fall out of step with the events.
    replayed.answers.push_back(std::move(answer));
  }
  if (answered_once_.capacity() == 0) return;
  // The oldest count has to leave the sum before push_back overwrites it: a full ring of 2, 0, 1
  // sums to 3, and a new 2 gives 3 - 2 + 2 = 3.
  if (answered_once_.full()) answered_once_count_ -= answered_once_.front();
  answered_once_count_ += answered;
  answered_once_.push_back(answered);
}

void Pipeline::publish(sdk::AgentEvent&& event) {
  bus_.publish(std::move(event));
  const sdk::AgentEvent& recorded = bus_.history().back();
  if (mode_ != PassMode::kept) {
    ask_once(recorded);
    return;
  }

  if (kept_.full()) kept_answer_count_ -= kept_.front().answered;
  KeptAnswers answers;
  // Kept answers are there to be shown to the detectors: with none, the
  // observers need not be asked.
  if (harness_->detectors().empty()) {
    // The empty entry still takes the event's place in the ring.
    kept_.push_back(std::move(answers));
    return;
  }
  const std::vector<ObserverPtr>& observers = harness_->observers();
  for (std::uint32_t place = 0; place < observers.size(); ++place) {
    std::optional<Observation> answer = observers[place]->observe(recorded);
    if (!answer) continue;
    // Every answer is counted, also one from an observer that does not inform live detectors and
    // is therefore not stored.
    ++answers.answered;
    if (observers[place]->informs_live_detectors()) {
      // Starts neither settled nor judged, so the next pass both refreshes and judges it.
      answers.shown_answers.push_back(ShownAnswer{place, std::move(*answer), {}, false, false});
    }
  }
  kept_answer_count_ += answers.answered;
  kept_.push_back(std::move(answers));  // in step with the history: both drop their oldest
}

void Pipeline::observe_history() {
  // The replay below counts afresh on each pass; answers asked once are counted in ask_once()
  // instead.
  replayed_answer_count_ = 0;
  for (const Replayed& replayed : replayed_) {
    if (replayed.asked_once) {
      for (const std::optional<Observation>& answer : replayed.answers) {
        // Copied, not moved: the ring has to give the same answer again on the next pass.
        if (answer) observations_.push_back(*answer);
      }
      continue;
    }
    for (const sdk::AgentEvent& event : bus_.history()) {
      std::optional<Observation> observation = replayed.observer->observe(event);
      if (!observation) continue;
      ++replayed_answer_count_;
      if (shown(*observation)) observations_.push_back(std::move(*observation));
    }
  }
}

// In the order a replay gives: observer by observer, oldest event first.
void Pipeline::show_kept_answers(std::string_view agent_id) {
  // Stored findings were made for one agent id; under another id each answer must be judged again.
  if (agent_id != judged_for_) {
    judged_for_ = agent_id;
    for (KeptAnswers& answers : kept_) {
      for (ShownAnswer& shown : answers.shown_answers) shown.judged = false;
    }
  }
  found_alone_.resize(harness_->detectors().size());
  const std::vector<ObserverPtr>& observers = harness_->observers();
  revisions_.resize(observers.size());
  for (std::uint32_t place = 0; place < observers.size(); ++place) {
    Observer& observer = *observers[place];
    if (!observer.informs_live_detectors()) continue;
    const std::uint64_t revision = observer.revision();
    // Stores the current revision and tells whether it differs from the one seen at the last pass.
    const bool revised = std::exchange(revisions_[place], revision) != revision;
    for (KeptAnswers& answers : kept_) {
      for (ShownAnswer& shown : answers.shown_answers) {
        if (shown.observer != place) continue;
        // An answer is refreshed on its first pass with answers.shown false, and on its second
        // with it true, which settles it. From the third pass on it is left alone unless its
        // observer's revision changes.
        if (revised || !shown.settled) {
          if (observer.refresh(shown.answer, answers.shown)) shown.judged = false;
          shown.settled = answers.shown;
        }
        if (!shown.judged) judge_alone(agent_id, shown);
        // Findings are copied, as the answer keeps them for later passes while pass() empties the
        // found_alone_ lists.
        for (const auto& [detector, detection] : shown.findings) {
          found_alone_[detector].push_back(detection);
        }
        // An answer that holds nothing a detector reads changes nothing found.
        if (this->shown(shown.answer)) observations_.push_back(shown.answer);
      }
    }
  }
  // Set only after the loop over the observers, because one entry holds the answers of several
  // observers and each must see the same flag.
  for (KeptAnswers& answers : kept_) answers.shown = true;
}

void Pipeline::judge_alone(std::string_view agent_id, ShownAnswer& shown) {
  shown.findings.clear();
  const std::vector<DetectorPtr>& detectors = harness_->detectors();
  for (std::uint32_t place = 0; place < detectors.size(); ++place) {
    if (!detectors[place]->judges_each_alone()) continue;
    // The detector sees a span of just this one answer, so its findings stay valid until the
    // answer or the agent id changes.
    for (Detection& detection : detectors[place]->detect(agent_id, {&shown.answer, 1})) {
      shown.findings.emplace_back(place, std::move(detection));
    }
  }
  shown.judged = true;
}

namespace {

// Strategies that start a fresh agent, which no live session can.
constexpr std::string_view kFreshAgentStrategies[] = {"replace", "fork"};

}  // namespace

std::optional<StrategyResult> Pipeline::answer_of(const Detection& detection) const {
  const std::vector<StrategyPtr>& strategies = harness_->strategies();
  // By priority, the first strategy in the sorted list that responds wins, whatever the detection
  // suggests.
  if (answer_rule_ == AnswerRule::by_priority) {
    for (const StrategyPtr& strategy : strategies) {
      if (std::optional<StrategyResult> result = strategy->respond(detection)) return result;
    }
    return std::nullopt;
  }
  for (const std::string& suggested : detection.suggested_strategies) {
    if (std::find(std::begin(kFreshAgentStrategies), std::end(kFreshAgentStrategies), suggested) !=
        std::end(kFreshAgentStrategies)) {
      continue;
    }
    const auto strategy =
        std::find_if(strategies.begin(), strategies.end(),
                     [&](const StrategyPtr& known) { return known->name() == suggested; });
    // A suggestion without a registered strategy is passed over, and so is a strategy that
    // declines; the next suggestion gets its turn.
    if (strategy == strategies.end()) continue;
    if (std::optional<StrategyResult> result = (*strategy)->respond(detection)) return result;
  }
  return std::nullopt;
}

Pipeline::Answered Pipeline::answer(std::vector<Detection> detections) {
  Answered answered;
  answered.answers.reserve(detections.size());
  bool delivered = false;
  for (const Detection& detection : detections) {
    std::optional<StrategyResult> result = answer_of(detection);
    delivered = delivered || (result && !dry_run_);
    answered.answers.push_back(std::move(result));
  }
  stats_.detections += detections.size();
  // Counts one intervention per call, however many detections were answered, and none in a dry
  // run.
  if (delivered) ++stats_.interventions;
  answered.detections = std::move(detections);
  return answered;
}

PassOutcome Pipeline::pass(std::string_view agent_id) {
  const bool from_kept = mode_ == PassMode::kept;
  if (from_kept) {
    // With no detector to show them to, the kept answers wait.
    if (!harness_->detectors().empty()) show_kept_answers(agent_id);
  } else {
    observe_history();
  }

  std::vector<Detection> detections;
  const std::vector<DetectorPtr>& detectors = harness_->detectors();
  for (std::size_t place = 0; place < detectors.size(); ++place) {
    Detector& detector = *detectors[place];
    // Detectors that judge each answer alone have their findings waiting in found_alone_, which
    // show_kept_answers() sized and filled. Taking the list leaves an empty one behind, so nothing
    // is reported twice.
    std::vector<Detection> found = from_kept && detector.judges_each_alone()
                                       ? std::exchange(found_alone_[place], {})
                                       : detector.detect(agent_id, observations_);
    if (detections.empty()) {
      detections = std::move(found);
    } else {
      detections.insert(detections.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
    }
  }

  StepRecord step;
  if (from_kept) {
    step.observation_count = kept_answer_count_;
  } else if (records_ == StepRecords::every) {
    step.observation_count = replayed_answer_count_ + answered_once_count_;
  }
  step.detection_count = detections.size();
  observations_.clear();  // nothing reads them after the detectors; the capacity stays

  PassOutcome outcome;
  constexpr std::size_t kUnanswered = SIZE_MAX;
  // Indexes, because step.results may move its elements while it grows. If the first and third of
  // three detections are answered, this holds 0, kUnanswered, 1, and the outcome gets a pointer,
  // nullptr and a pointer.
  std::vector<std::size_t> answer_index;  // per detection: its answer's index in step.results
  answer_index.reserve(detections.size());
  for (const Detection& detection : detections) {
    std::size_t answer = kUnanswered;
    if (std::optional<StrategyResult> result = answer_of(detection)) {
      if (!dry_run_) outcome.deliveries.push_back(result->intervention);
      answer = step.results.size();
      step.results.push_back(std::move(*result));
    }
    answer_index.push_back(answer);
  }
  // In a dry run the results are recorded but nothing is delivered, so no intervention is counted.
  step.queued_intervention = !outcome.deliveries.empty();
  ++stats_.passes;
  stats_.detections += step.detection_count;
  if (step.queued_intervention) ++stats_.interventions;
  // Clearing the steps ends the life of the results that the previous outcome's answers point to;
  // callers must be done with them before the next pass.
  if (from_kept || records_ == StepRecords::latest) steps_.clear();
  steps_.push_back(std::move(step));

  // The answers live on in the kept record; point at them there.
  const std::vector<StrategyResult>& kept = steps_.back().results;
  outcome.answers.reserve(answer_index.size());
  for (const std::size_t answer : answer_index) {
    outcome.answers.push_back(answer == kUnanswered ? nullptr : &kept[answer]);
  }
  outcome.detections = std::move(detections);
  return outcome;
}

}  // namespace kelto::harness
