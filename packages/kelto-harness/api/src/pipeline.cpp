#include "kelto/harness/pipeline.hpp"

namespace kelto::harness {

Pipeline::Pipeline(std::shared_ptr<const Harness> harness, bool dry_run)
    : harness_(std::move(harness)), dry_run_(dry_run) {}

std::vector<sdk::InterventionAction> Pipeline::process(std::string_view agent_id) {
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

  std::vector<sdk::InterventionAction> deliveries;
  for (const Detection& detection : detections) {
    for (const StrategyPtr& strategy : harness_->strategies()) {
      std::optional<StrategyResult> result = strategy->respond(detection);
      if (!result) continue;
      if (!dry_run_) deliveries.push_back(result->intervention);
      step.results.push_back(std::move(*result));
      break;
    }
  }
  step.queued_intervention = !deliveries.empty();
  steps_.push_back(std::move(step));
  return deliveries;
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
