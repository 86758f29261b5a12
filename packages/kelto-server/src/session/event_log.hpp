#pragma once

// The events a session keeps, as its records hold them: copied with every
// change to a record, so a copy shares the events rather than copying them.
//
// Events sit in chunks of kChunkEvents, shared between the copies that hold
// them and never changed once another copy may see them: appending copies
// only the last, partly filled chunk and the chunk pointers. Past
// kKeptEvents, whole chunks of the oldest events are let go; total() still
// counts them.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "kelto/sdk/agent_event.hpp"

namespace kelto::server::session {

class EventLog {
 public:
  static constexpr std::size_t kChunkEvents = 64;
  // At least this many of the latest events are kept.
  static constexpr std::size_t kKeptEvents = 10'000;

  EventLog() = default;
  EventLog(std::initializer_list<sdk::AgentEvent> events);

  // Adds the events after those already kept.
  void append(std::vector<sdk::AgentEvent> events);

  // The events kept.
  std::size_t size() const noexcept { return kept_; }
  bool empty() const noexcept { return kept_ == 0; }
  // Every event appended, those let go included.
  std::uint64_t total() const noexcept { return total_; }

  // Calls visit(event) on each kept event, oldest first.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const auto& chunk : chunks_) {
      for (const auto& event : *chunk) visit(event);
    }
  }

 private:
  using Chunk = std::vector<sdk::AgentEvent>;
  std::vector<std::shared_ptr<const Chunk>> chunks_;
  std::size_t kept_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace kelto::server::session
