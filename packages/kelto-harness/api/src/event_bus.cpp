#include "kelto/harness/event_bus.hpp"

namespace kelto::harness {

void EventBus::publish(sdk::AgentEvent&& event) {
  if (broadcast_) broadcast_(event);
  history_.push_back(std::move(event));  // a full ring overwrites its oldest entry
}

}  // namespace kelto::harness
