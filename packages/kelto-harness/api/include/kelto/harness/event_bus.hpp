#pragma once

#include <boost/circular_buffer.hpp>
#include <optional>

#include "kelto/harness/broadcast.hpp"
#include "kelto/sdk/agent_event.hpp"

namespace kelto::harness {

// Where a run records its agent events, oldest first, and offers them to live
// listeners. It belongs to the task that runs its pipeline, so the history
// needs no lock; listeners touch only the broadcast channel.
class EventBus {
 public:
  static constexpr std::size_t kMaxHistory = 500;

  EventBus() : history_(kMaxHistory) {}

  // Records a copy (dropping the oldest beyond 500) and offers another to
  // the attached listeners, if any.
  void publish(const sdk::AgentEvent& event);

  const boost::circular_buffer<sdk::AgentEvent>& history() const noexcept { return history_; }

  // Replaces (and so releases) any sender attached before.
  void attach_broadcast(BroadcastSender<sdk::AgentEvent> sender) {
    broadcast_.emplace(std::move(sender));
  }

 private:
  boost::circular_buffer<sdk::AgentEvent> history_;
  std::optional<BroadcastSender<sdk::AgentEvent>> broadcast_;
};

}  // namespace kelto::harness
