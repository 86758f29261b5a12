#include "kelto/harness/pipeline.hpp"

#include <cstdint>

namespace kelto::harness {

Pipeline::Pipeline(std::shared_ptr<const Harness> harness, bool dry_run)
    : harness_(std::move(harness)), dry_run_(dry_run) {}

PassOutcome Pipeline::pass(std::string_view agent_id) {
  for (const ObserverPtr& observer : harness_->observers()) {
    for (const sdk::AgentEvent& event : bus_.history()) {
      if (auto observation = observer->observe(event)) {
        observations_.push_back(std::move(*observation));
      }
    }
  }

  std::vector<Detection> detections;
  for (const DetectorPtr& detector : harness_->detectors()) {
    std::vector<Detection> found = detector->detect(agent_id, observations_);
    if (detections.empty()) {
      detections = std::move(found);
    } else {
      detections.insert(detections.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
    }
  }

  StepRecord step;
  step.observation_count = observations_.size();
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

PipelineStats Pipeline::stats() const noexcept {
  PipelineStats stats;
  stats.passes = steps_.size();
  for (const StepRecord& step : steps_) {
    stats.detections += step.detection_count;
    if (step.queued_intervention) ++stats.interventions;
  }
  return stats;
}

}  // namespace kelto::harness
