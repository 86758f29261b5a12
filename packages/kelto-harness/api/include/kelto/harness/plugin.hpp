#pragma once

// The three plug-in families through which the harness supervises an agent.
//
// A harness belongs to one run, and the pipeline calls its plug-ins strictly
// one after another from that run's task, so plug-in state needs no locks.
// Plug-in calls never wait and never fail: a missing or mistyped input yields
// no finding.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelto/harness/detection.hpp"
#include "kelto/harness/observation.hpp"
#include "kelto/sdk/agent_event.hpp"
#include "kelto/sdk/intervention.hpp"

namespace kelto::harness {

// An intervention a strategy proposes for a detection.
struct StrategyResult {
  std::string strategy_name;
  sdk::InterventionAction intervention;
  std::uint32_t priority = 0;
  std::string reasoning;
  double confidence = 0.0;
};

// Turns agent events into observations, keeping running totals across calls.
class Observer {
 public:
  virtual ~Observer() = default;

  // Registry key, and the "dimension" member of every observation it makes.
  virtual std::string_view name() const noexcept = 0;
  // The quality dimension it reports on.
  virtual std::string_view dimension() const noexcept = 0;
  // Nothing when the observer has nothing to say about the event.
  virtual std::optional<Observation> observe(const sdk::AgentEvent& event) = 0;
};

// Recognises a failure pattern in the observations of one pipeline pass.
class Detector {
 public:
  virtual ~Detector() = default;

  virtual std::string_view name() const noexcept = 0;
  virtual std::string_view description() const noexcept = 0;
  // Detections in the order found; usually none or one.
  virtual std::vector<Detection> detect(std::string_view agent_id,
                                        std::span<const Observation> observations) = 0;
};

// Answers a detection with a proposed intervention, or declines.
class Strategy {
 public:
  virtual ~Strategy() = default;

  virtual std::string_view name() const noexcept = 0;
  // Larger is asked first.
  virtual std::uint32_t priority() const noexcept = 0;
  virtual std::optional<StrategyResult> respond(const Detection& detection) const = 0;
};

using ObserverPtr = std::shared_ptr<Observer>;
using DetectorPtr = std::shared_ptr<Detector>;
using StrategyPtr = std::shared_ptr<Strategy>;

}  // namespace kelto::harness
