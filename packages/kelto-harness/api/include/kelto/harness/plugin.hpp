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

  // Every member its answers carry besides "dimension"; empty when not
  // declared. An observer declares them only when whether it answers an event
  // depends on that event alone. A run's passes then skip an observer that no
  // detector of the harness reads: asking it again could change nothing found.
  virtual std::span<const std::string_view> members() const noexcept { return {}; }
  // True when its answer to an event depends on that event alone: it keeps no
  // state. A run then asks it about each event once, as it is recorded, and
  // shows every pass the kept answers.
  virtual bool keeps_no_state() const noexcept { return false; }

  // A run asks every observer about the whole history again on every pass. A
  // live session asks about each event once, as it is recorded, and keeps the
  // answers for the passes that follow; these two fit an observer to that.
  //
  // Whether a live pass shows the detectors this observer's kept answers. The
  // listed observers measure, and no detector reads what they write; what
  // the detectors read of a real agent comes from the live watchers.
  virtual bool informs_live_detectors() const noexcept { return false; }
  // Brings a kept answer to what asking again would say, before a pass shows
  // it: before its first pass (`shown` false), before its second (`shown`
  // true), and after that whenever revision() has changed. True when it
  // changed the answer.
  virtual bool refresh(Observation& kept, bool shown) {
    (void)kept;
    (void)shown;
    return false;
  }
  // Changes when the observer learns what changes its earlier answers (the
  // live watcher: a task stated after the first events).
  virtual std::uint64_t revision() const noexcept { return 0; }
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

  // Every member it reads; empty when not declared. A detector declares them
  // only when an observation holding none of them changes nothing it finds,
  // wherever it stands in the list: a run's passes then show it only the
  // observations that may hold one.
  virtual std::span<const std::string_view> reads() const noexcept { return {}; }

  // True when it finds in a run of observations what it finds in each one
  // alone, in order, and keeps no state (secret_leak, prompt_injection). A
  // live session then asks it about each kept answer once and reuses the
  // findings on later passes.
  virtual bool judges_each_alone() const noexcept { return false; }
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
