#pragma once

#include <cstddef>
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
  // Room for that many of each, so that adding them allocates nothing more.
  void reserve(std::size_t observers, std::size_t detectors, std::size_t strategies) {
    observers_.reserve(observers);
    detectors_.reserve(detectors);
    strategies_.reserve(strategies);
  }

  const std::vector<ObserverPtr>& observers() const noexcept { return observers_; }
  const std::vector<DetectorPtr>& detectors() const noexcept { return detectors_; }
  const std::vector<StrategyPtr>& strategies() const noexcept { return strategies_; }

 private:
  std::vector<ObserverPtr> observers_;
  std::vector<DetectorPtr> detectors_;
  std::vector<StrategyPtr> strategies_;
};

}  // namespace kelto::harness
