/*
 * Keeps the plug-in lists of a harness: observers and detectors are held once per name, in the
 * order the names first came, while strategies are sorted from the highest priority down.
 */
#include "kelto/harness/harness.hpp"

#include <algorithm>

namespace kelto::harness {
namespace {

template <class Plugin>
void insert_by_name(std::vector<std::shared_ptr<Plugin>>& plugins, std::shared_ptr<Plugin> plugin) {
  const auto same_name = [&](const auto& other) { return other->name() == plugin->name(); };
  // A plug-in whose name is already listed takes over the old one's position.
  if (auto at = std::find_if(plugins.begin(), plugins.end(), same_name); at != plugins.end()) {
    *at = std::move(plugin);
  } else {
    plugins.push_back(std::move(plugin));
  }
}

}  // namespace

void Harness::add_observer(ObserverPtr observer) {
  insert_by_name(observers_, std::move(observer));
}

void Harness::add_detector(DetectorPtr detector) {
  insert_by_name(detectors_, std::move(detector));
}

void Harness::add_strategy(StrategyPtr strategy) {
  // After every strategy of the same or a higher priority: a stable order.
  const std::uint32_t priority = strategy->priority();
  // With priorities 9, 5, 1 a new 5 goes in front of the 1; with none lower it goes last.
  const auto after = std::find_if(strategies_.begin(), strategies_.end(),
                                  [&](const auto& other) { return other->priority() < priority; });
  strategies_.insert(after, std::move(strategy));
}

}  // namespace kelto::harness
