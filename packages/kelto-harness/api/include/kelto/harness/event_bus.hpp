#pragma once

#include <boost/circular_buffer.hpp>
#include <functional>
#include <utility>

#include "kelto/harness/broadcast.hpp"
#include "kelto/sdk/agent_event.hpp"

namespace kelto::harness {

// Where a run records its agent events, oldest first, and offers them to live
// listeners. It belongs to the task that runs its pipeline, so the history
// needs no lock; listeners touch only the broadcast channel.
class EventBus {
 public:
  static constexpr std::size_t kMaxHistory = 500;

  // Keeps the latest `kept` events (at least one).
  explicit EventBus(std::size_t kept = kMaxHistory) : history_(kept == 0 ? 1 : kept) {}

  // Records a copy (dropping the oldest beyond those kept, 500 by default)
  // and offers another to the attached listeners, if any.
  void publish(const sdk::AgentEvent& event) { publish(sdk::AgentEvent(event)); }
  void publish(sdk::AgentEvent&& event);

  const boost::circular_buffer<sdk::AgentEvent>& history() const noexcept { return history_; }

  // Replaces (and so releases) any sender attached before. The channel may
  // carry more than events (a server's channel also carries findings).
  template <class Value>
  void attach_broadcast(BroadcastSender<Value> sender) {
    broadcast_ = [sender = std::move(sender)](const sdk::AgentEvent& event) mutable {
      sender.send(event);
    };
  }

 private:
  boost::circular_buffer<sdk::AgentEvent> history_;
  std::function<void(const sdk::AgentEvent&)> broadcast_;
};

}  // namespace kelto::harness
