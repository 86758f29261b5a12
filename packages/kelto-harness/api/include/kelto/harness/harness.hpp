#pragma once

#include <vector>

#include "kelto/harness/plugin.hpp"

namespace kelto::harness {

// The plug-ins that supervise one run. Observers and detectors are keyed by
// name (adding a name again replaces the earlier instance) and kept in the
// order they were first added; strategies are kept sorted by descending
// priority, equal priorities in the order added.
class Harness {
 public:
  void add_observer(ObserverPtr observer);
  void add_detector(DetectorPtr detector);
  void add_strategy(StrategyPtr strategy);

  const std::vector<ObserverPtr>& observers() const noexcept { return observers_; }
  const std::vector<DetectorPtr>& detectors() const noexcept { return detectors_; }
  const std::vector<StrategyPtr>& strategies() const noexcept { return strategies_; }

 private:
  std::vector<ObserverPtr> observers_;
  std::vector<DetectorPtr> detectors_;
  std::vector<StrategyPtr> strategies_;
};

}  // namespace kelto::harness
