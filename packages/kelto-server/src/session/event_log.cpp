/*
 * Appends by filling the last chunk through a private copy, then opening new chunks, and finally
 * trims whole chunks from the front.
 */
#include "session/event_log.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kelto::server::session {

EventLog::EventLog(std::initializer_list<sdk::AgentEvent> events) {
  append(std::vector<sdk::AgentEvent>(events));
}

void EventLog::append(std::vector<sdk::AgentEvent> events) {
  auto next = events.begin();
  while (next != events.end()) {
    std::shared_ptr<Chunk> tail;
    if (!chunks_.empty() && chunks_.back()->size() < kChunkEvents) {
      tail = std::make_shared<Chunk>();
      tail->reserve(kChunkEvents);
      *tail = *chunks_.back();  // other copies may hold the old one
      chunks_.back() = tail;
    } else {
      tail = std::make_shared<Chunk>();
      tail->reserve(kChunkEvents);
      chunks_.push_back(tail);
    }
    const auto room = static_cast<std::ptrdiff_t>(kChunkEvents - tail->size());
    // With 60 events in the tail and 10 new ones, 4 fill it and the next round puts 6 in a new
    // chunk.
    const auto taken = std::min(room, std::distance(next, events.end()));
    tail->insert(tail->end(), std::make_move_iterator(next), std::make_move_iterator(next + taken));
    next += taken;
    kept_ += static_cast<std::size_t>(taken);
    total_ += static_cast<std::uint64_t>(taken);
  }
  std::size_t dropped = 0;
  // A chunk goes only if 10,000 events remain without it: 10,063 events lose nothing, while 10,064
  // lose the first 64.
  while (dropped < chunks_.size() && kept_ - chunks_[dropped]->size() >= kKeptEvents) {
    kept_ -= chunks_[dropped]->size();
    ++dropped;
  }
  chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(dropped));
}

}  // namespace kelto::server::session
