#include "kelto/harness/event_bus.hpp"

namespace kelto::harness {

void EventBus::publish(const sdk::AgentEvent& event) {
  history_.push_back(event);  // a full ring overwrites its oldest entry
  if (broadcast_) broadcast_(event);
}

}  // namespace kelto::harness
