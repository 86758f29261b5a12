#pragma once

#include <cstdint>

#include "kelto/sdk/agent_event.hpp"

namespace kelto::harness {

// When a supervised run makes a pass: after every third counted event and
// after every tool_call_end. The events that end a run ("completed",
// "failed") are not counted.
class Cadence {
 public:
  static bool ends_run(sdk::EventKind kind) noexcept {
    return kind == sdk::EventKind::completed || kind == sdk::EventKind::failed;
  }

  // Counts the event; true when a pass is due after it.
  bool due_after(sdk::EventKind kind) noexcept {
    if (ends_run(kind)) return false;
    return ++counted_ % 3 == 0 || kind == sdk::EventKind::tool_call_end;
  }

 private:
  std::uint64_t counted_ = 0;
};

}  // namespace kelto::harness
