#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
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
// those kept in the pass's StepRecord, valid as long as the pipeline.
struct PassOutcome {
  std::vector<Detection> detections;
  std::vector<const StrategyResult*> answers;       // one per detection
  std::vector<sdk::InterventionAction> deliveries;  // none in a dry run
};

// The harness's decision engine for one run. Driven by one task at a time.
class Pipeline {
 public:
  Pipeline(std::shared_ptr<const Harness> harness, bool dry_run);

  void publish(const sdk::AgentEvent& event) { bus_.publish(event); }
  template <class Value>
  void attach_broadcast(BroadcastSender<Value> sender) {
    bus_.attach_broadcast(std::move(sender));
  }

  // One pass: every observer over the recorded history, every detector over
  // the observations, and each detection offered to the strategies from the
  // highest priority down until one answers. Returns the interventions to
  // deliver (none in a dry run).
  std::vector<sdk::InterventionAction> process(std::string_view agent_id) {
    return pass(agent_id).deliveries;
  }

  // The same pass, with what it found.
  PassOutcome pass(std::string_view agent_id);

  PipelineStats stats() const noexcept;

  const EventBus& bus() const noexcept { return bus_; }
  const std::vector<StepRecord>& steps() const noexcept { return steps_; }

 private:
  EventBus bus_;
  std::vector<StepRecord> steps_;
  std::shared_ptr<const Harness> harness_;
  bool dry_run_;
  std::vector<Observation> observations_;  // scratch, reused by every pass
};

}  // namespace kelto::harness
