#include "kelto/harness/pipeline.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::harness {

Pipeline::Pipeline(std::shared_ptr<const Harness> harness, bool dry_run, PassMode mode)
    : harness_(std::move(harness)),
      dry_run_(dry_run),
      mode_(mode),
      kept_(mode == PassMode::kept ? EventBus::kMaxHistory : 0),
      unread_answers_(mode == PassMode::kept ? 0 : EventBus::kMaxHistory) {
  if (mode_ == PassMode::replay) plan_replay();
}

void Pipeline::plan_replay() {
  std::vector<std::string_view> read;
  for (const DetectorPtr& detector : harness_->detectors()) {
    const std::span<const std::string_view> reads = detector->reads();
    if (reads.empty()) shows_everything_ = true;
    read.insert(read.end(), reads.begin(), reads.end());
    for (std::string_view key : reads) read_bits_ |= key_bit(key_tag(key));
  }
  // Members are matched by name: the key bits of unrelated names can meet.
  const auto is_read = [&](std::string_view key) {
    return std::find(read.begin(), read.end(), key) != read.end();
  };
  for (const ObserverPtr& observer : harness_->observers()) {
    const std::span<const std::string_view> members = observer->members();
    const bool asked = shows_everything_ || members.empty() ||
                       std::any_of(members.begin(), members.end(), is_read);
    (asked ? replayed_ : unread_).push_back(observer.get());
  }
}

void Pipeline::count_unread_answers(const sdk::AgentEvent& event) {
  if (unread_.empty()) return;
  if (unread_answers_.full()) unread_answer_count_ -= unread_answers_.front();
  std::uint32_t answered = 0;
  for (Observer* observer : unread_) answered += observer->observe(event).has_value() ? 1 : 0;
  unread_answer_count_ += answered;
  unread_answers_.push_back(answered);  // in step with the history: both drop their oldest
}

void Pipeline::publish(const sdk::AgentEvent& event) {
  bus_.publish(event);
  if (mode_ != PassMode::kept) {
    count_unread_answers(event);
    return;
  }

  if (kept_.full()) kept_answer_count_ -= kept_.front().answered;
  KeptAnswers answers;
  const std::vector<ObserverPtr>& observers = harness_->observers();
  for (std::uint32_t place = 0; place < observers.size(); ++place) {
    std::optional<Observation> answer = observers[place]->observe(event);
    if (!answer) continue;
    ++answers.answered;
    if (observers[place]->informs_live_detectors()) {
      answers.shown_answers.push_back(ShownAnswer{place, std::move(*answer), {}, false, false});
    }
  }
  kept_answer_count_ += answers.answered;
  kept_.push_back(std::move(answers));  // in step with the history: both drop their oldest
}

void Pipeline::observe_history() {
  replayed_answer_count_ = 0;
  for (Observer* observer : replayed_) {
    for (const sdk::AgentEvent& event : bus_.history()) {
      std::optional<Observation> observation = observer->observe(event);
      if (!observation) continue;
      ++replayed_answer_count_;
      if (shows_everything_ || observation->may_hold(read_bits_)) {
        observations_.push_back(std::move(*observation));
      }
    }
  }
}

// In the order a replay gives: observer by observer, oldest event first.
void Pipeline::show_kept_answers(std::string_view agent_id) {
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
    const bool revised = std::exchange(revisions_[place], revision) != revision;
    for (KeptAnswers& answers : kept_) {
      for (ShownAnswer& shown : answers.shown_answers) {
        if (shown.observer != place) continue;
        if (revised || !shown.settled) {
          if (observer.refresh(shown.answer, answers.shown)) shown.judged = false;
          shown.settled = answers.shown;
        }
        if (!shown.judged) judge_alone(agent_id, shown);
        for (const auto& [detector, detection] : shown.findings) {
          found_alone_[detector].push_back(detection);
        }
        observations_.push_back(shown.answer);
      }
    }
  }
  for (KeptAnswers& answers : kept_) answers.shown = true;
}

void Pipeline::judge_alone(std::string_view agent_id, ShownAnswer& shown) {
  shown.findings.clear();
  const std::vector<DetectorPtr>& detectors = harness_->detectors();
  for (std::uint32_t place = 0; place < detectors.size(); ++place) {
    if (!detectors[place]->judges_each_alone()) continue;
    for (Detection& detection : detectors[place]->detect(agent_id, {&shown.answer, 1})) {
      shown.findings.emplace_back(place, std::move(detection));
    }
  }
  shown.judged = true;
}

PassOutcome Pipeline::pass(std::string_view agent_id) {
  const bool from_kept = mode_ == PassMode::kept;
  if (from_kept) {
    show_kept_answers(agent_id);
  } else {
    observe_history();
  }

  std::vector<Detection> detections;
  const std::vector<DetectorPtr>& detectors = harness_->detectors();
  for (std::size_t place = 0; place < detectors.size(); ++place) {
    Detector& detector = *detectors[place];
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
  step.observation_count =
      from_kept ? kept_answer_count_ : replayed_answer_count_ + unread_answer_count_;
  step.detection_count = detections.size();
  observations_.clear();  // nothing reads them after the detectors; the capacity stays

  PassOutcome outcome;
  constexpr std::size_t kUnanswered = SIZE_MAX;
  std::vector<std::size_t> answer_of;  // per detection: its answer's index in step.results
  answer_of.reserve(detections.size());
  for (const Detection& detection : detections) {
    std::size_t answer = kUnanswered;
    for (const StrategyPtr& strategy : harness_->strategies()) {
      std::optional<StrategyResult> result = strategy->respond(detection);
      if (!result) continue;
      if (!dry_run_) outcome.deliveries.push_back(result->intervention);
      answer = step.results.size();
      step.results.push_back(std::move(*result));
      break;
    }
    answer_of.push_back(answer);
  }
  step.queued_intervention = !outcome.deliveries.empty();
  ++stats_.passes;
  stats_.detections += step.detection_count;
  if (step.queued_intervention) ++stats_.interventions;
  if (from_kept) steps_.clear();
  steps_.push_back(std::move(step));

  // The answers live on in the kept record; point at them there.
  const std::vector<StrategyResult>& kept = steps_.back().results;
  outcome.answers.reserve(answer_of.size());
  for (const std::size_t answer : answer_of) {
    outcome.answers.push_back(answer == kUnanswered ? nullptr : &kept[answer]);
  }
  outcome.detections = std::move(detections);
  return outcome;
}

}  // namespace kelto::harness
