/*
 * Turns events into JSON text with long strings cut, and stores the texts in copy-on-write chunks.
 * The constructor and append() both end in append_texts(), which fills the tail chunk, opens new
 * ones as needed, then drops whole chunks from the front. kept_ and bytes_ must match the chunks
 * held, while total_ only grows. Nothing here locks, so callers sharing one log must serialise
 * appends.
 */
#include "session/event_log.hpp"

#include <algorithm>
#include <utility>

#include "kelto/sdk/event_json.hpp"

namespace kelto::server::session {
namespace {

// Cuts every text longer than the kept size, at a UTF-8 character's start.
void cut_long_texts(nlohmann::json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.size() <= EventLog::kKeptTextBytes) return;
    // text[cut] is in range because the text is longer than cut. If a three-byte character starts
    // at 65535, cut steps back from 65536 to 65535 and leaves it out whole.
    std::size_t cut = EventLog::kKeptTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const std::size_t left_out = text.size() - cut;
    text.resize(cut);
    text += "… [" + std::to_string(left_out) + " more bytes not kept]";
  } else if (value.is_structured()) {
    for (auto& item : value) cut_long_texts(item);
  }
}

}  // namespace

std::string kept_event_text(const sdk::AgentEvent& event) {
  std::optional<nlohmann::json> value = sdk::event_to_value(event);
  if (!value) return "{}";
  cut_long_texts(*value);
  try {
    return value->dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";  // a text that is not UTF-8: the positions still line up
  }
}

std::vector<std::string> kept_event_texts(const std::vector<sdk::AgentEvent>& events) {
  std::vector<std::string> texts;
  texts.reserve(events.size());
  for (const sdk::AgentEvent& event : events) {
    texts.push_back(kept_event_text(event));
    texts.back().shrink_to_fit();
  }
  return texts;
}

EventLog::EventLog(std::initializer_list<sdk::AgentEvent> events) {
  append(std::vector<sdk::AgentEvent>(events));
}

void EventLog::append(const std::vector<sdk::AgentEvent>& events) {
  append_texts(kept_event_texts(events));
}

void EventLog::append_texts(std::vector<std::string> texts) {
  auto next = texts.begin();
  while (next != texts.end()) {
    std::shared_ptr<Chunk> tail;
    if (!chunks_.empty() && chunks_.back()->texts.size() < kChunkEvents) {
      tail = std::make_shared<Chunk>(*chunks_.back());  // other copies may hold the old one
      chunks_.back() = tail;
    } else {
      tail = std::make_shared<Chunk>();
      chunks_.push_back(tail);
    }
    // Copying a vector need not carry over its spare capacity, so a copied tail reserves again
    // too.
    tail->texts.reserve(kChunkEvents);
    for (; next != texts.end() && tail->texts.size() < kChunkEvents; ++next) {
      std::string& text = *next;
      // Sizes are read before the move below empties the text.
      tail->bytes += text.size();
      bytes_ += text.size();
      tail->texts.push_back(std::move(text));
      ++kept_;
      ++total_;
    }
  }
  std::size_t dropped = 0;
  // The newest chunk stays even when it alone exceeds kKeptBytes. By count, a full oldest chunk
  // goes once 10,064 events are kept, leaving 10,000.
  while (dropped + 1 < chunks_.size() &&
         (kept_ - chunks_[dropped]->texts.size() >= kKeptEvents || bytes_ > kKeptBytes)) {
    kept_ -= chunks_[dropped]->texts.size();
    bytes_ -= chunks_[dropped]->bytes;
    ++dropped;
  }
  chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(dropped));
}

}  // namespace kelto::server::session
