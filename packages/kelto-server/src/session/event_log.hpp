#pragma once

// The events a session keeps, as its records hold them: copied with every
// change to a record, so a copy shares the events rather than copying them.
//
// Each event is kept as its JSON text, what the audit trail and replay serve,
// at about its size in memory; a text inside it longer than kKeptTextBytes
// is cut there with a marker (the detectors saw it whole when it came).
// Events sit in chunks of kChunkEvents, shared between the copies that hold
// them and never changed once another copy may see them: appending copies
// only the last, partly filled chunk and the chunk pointers. Past
// kKeptEvents, or kKeptBytes of text, whole chunks of the oldest events are
// let go; total() still counts them.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelto/sdk/agent_event.hpp"

namespace kelto::server::session {

class EventLog {
 public:
  static constexpr std::size_t kChunkEvents = 64;
  // At least this many of the latest events are kept, while they fit in
  // kKeptBytes; the latest chunk is always kept.
  static constexpr std::size_t kKeptEvents = 10'000;
  static constexpr std::size_t kKeptBytes = 32 * 1'048'576;
  // A longer text in an event is kept cut to this many bytes.
  static constexpr std::size_t kKeptTextBytes = 64 * 1024;

  EventLog() = default;
  EventLog(std::initializer_list<sdk::AgentEvent> events);

  // Adds the events after those already kept.
  void append(const std::vector<sdk::AgentEvent>& events);
  // The same for events already written as kept_event_text() writes them
  // (done before a writer's lock is taken).
  void append_texts(std::vector<std::string> texts);

  // The events kept.
  std::size_t size() const noexcept { return kept_; }
  bool empty() const noexcept { return kept_ == 0; }
  // Every event appended, those let go included.
  std::uint64_t total() const noexcept { return total_; }
  // The older events let go to keep within the bounds.
  std::uint64_t let_go() const noexcept { return total_ - kept_; }
  // The bytes of JSON text kept.
  std::size_t bytes() const noexcept { return bytes_; }

  // Calls visit(json_text) on each kept event, oldest first.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const auto& chunk : chunks_) {
      for (const std::string& text : chunk->texts) visit(std::string_view(text));
    }
  }

 private:
  struct Chunk {
    std::vector<std::string> texts;
    std::size_t bytes = 0;
  };
  std::vector<std::shared_ptr<const Chunk>> chunks_;
  std::size_t kept_ = 0;
  std::size_t bytes_ = 0;
  std::uint64_t total_ = 0;
};

// The JSON text an event is kept as: its JSON form, each text longer than
// EventLog::kKeptTextBytes cut with a marker saying how much was left out;
// "{}" for an event that has none.
std::string kept_event_text(const sdk::AgentEvent& event);
std::vector<std::string> kept_event_texts(const std::vector<sdk::AgentEvent>& events);

}  // namespace kelto::server::session
