#pragma once

// Reads what a recorded event says for the live detectors, once, where it
// comes in: who wrote each of its texts, and for a tool call its identity and
// what it does (reads, edits, test runs), the same at its start and its end.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kelto/harness/live_detector.hpp"

namespace kelto::harness {

class LiveReader {
 public:
  // What the event says; refers to the event and to this reader until the
  // next read.
  LiveEvent read(const sdk::AgentEvent& event);

 private:
  struct Call {
    std::string agent;
    std::string tool;
    std::string shown;
    std::uint64_t digest = 0;
    sdk::ToolEffects effects;
  };

  Call& start(const sdk::event::ToolCallStart& start);
  Call& end(const sdk::event::ToolCallEnd& end);
  void add_text(TextSource source, std::string_view text);
  void add_texts(TextSource source, const nlohmann::json& value);

  std::uint64_t count_ = 0;
  std::deque<Call> open_;  // calls started and not yet ended, oldest first
  Call ended_;             // the call the latest tool_call_end ended
  LiveCall call_;
  std::vector<LiveText> texts_;
  std::string joined_;  // a JSON value's texts, one per line
};

}  // namespace kelto::harness
