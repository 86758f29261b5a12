#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelto/harness/plugin.hpp"

namespace kelto::observers {

#define KELTO_OBSERVER(name) harness::ObserverPtr make_##name##_watcher();
#include "kelto/harness/observers.def"
#undef KELTO_OBSERVER

// A fresh observer with zeroed state, or nullptr for an unknown name.
harness::ObserverPtr make_observer(std::string_view name);

// Every member's name, in listing order.
std::span<const std::string_view> observer_names() noexcept;

// The two observers of a live session, which no preset runs and no listing
// shows. They turn a real agent's events into the members the detectors read.
struct LiveWatcherOptions {
  std::string task;                          // empty: learned from the events
  std::optional<std::filesystem::path> cwd;  // the agent's working directory
};

// "live": goes first in a live session's harness, so that the first
// observation of a pass carries the task.
harness::ObserverPtr make_live_watcher(LiveWatcherOptions options);

// "live_output": goes last, so that the last observation of a pass carries
// the latest output.
harness::ObserverPtr make_live_output_watcher();

// A usage report's tokens priced by its model's list prices, in US dollars.
double usage_cost(const sdk::event::TokenUsage& usage);

}  // namespace kelto::observers
