// A session's kept events: shared between copies of a record, the oldest let
// go past the limit while the total still counts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/event_log.hpp"

namespace kelto::server::session {
namespace {

// The text of an event is its number in the whole sequence, so a test can tell from the text alone
// which events were kept.
std::vector<sdk::AgentEvent> numbered(std::size_t from, std::size_t count) {
  std::vector<sdk::AgentEvent> events;
  for (std::size_t i = from; i < from + count; ++i) {
    events.push_back({sdk::event::ThinkingDelta{"a", std::to_string(i)}});
  }
  return events;
}

std::vector<std::string> deltas(const EventLog& log) {
  std::vector<std::string> texts;
  log.for_each([&](const sdk::AgentEvent& event) {
    texts.push_back(std::get<sdk::event::ThinkingDelta>(event.body).text);
  });
  return texts;
}

TEST(EventLog, AppendsInOrderAcrossChunksInBatchesOfAnySize) {
  // The first two batches fill one chunk exactly, the next single event starts a new one, and the
  // fourth runs across several. The empty batch must change nothing. With K events per chunk the
  // total is 3K + 9.
  const std::size_t batches[] = {
      1, EventLog::kChunkEvents - 1, 1, 2 * EventLog::kChunkEvents + 3, 0, 5};
  EventLog log;
  std::size_t appended = 0;
  for (const std::size_t size : batches) {
    log.append(numbered(appended, size));
    appended += size;
    const auto texts = deltas(log);
    ASSERT_EQ(texts.size(), appended);
    for (std::size_t i = 0; i < appended; ++i) ASSERT_EQ(texts[i], std::to_string(i));
    EXPECT_EQ(log.size(), appended);
    EXPECT_EQ(log.total(), appended);
  }
}

// The later append goes past a chunk boundary, and the earlier copy must still show its three
// events and its own total.
TEST(EventLog, ACopyKeepsWhatItHeld) {
  EventLog log;
  log.append(numbered(0, 3));
  const EventLog before = log;
  log.append(numbered(3, EventLog::kChunkEvents));
  EXPECT_EQ(deltas(before), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(before.total(), 3U);
  EXPECT_EQ(log.size(), 3 + EventLog::kChunkEvents);
}

// Appends three chunks and seven events more than the limit, in batches of 1000 with a shorter
// last one.
TEST(EventLog, KeepsAtLeastTheLatestPastTheLimit) {
  const std::size_t appended = EventLog::kKeptEvents + 3 * EventLog::kChunkEvents + 7;
  EventLog log;
  for (std::size_t from = 0; from < appended; from += 1000) {
    log.append(numbered(from, std::min<std::size_t>(1000, appended - from)));
  }
  EXPECT_EQ(log.total(), appended);
  EXPECT_GE(log.size(), EventLog::kKeptEvents);
  // The log may hold more than the limit, but by less than one chunk.
  EXPECT_LT(log.size(), EventLog::kKeptEvents + EventLog::kChunkEvents);
  const auto texts = deltas(log);
  ASSERT_EQ(texts.size(), log.size());
  EXPECT_EQ(texts.back(), std::to_string(appended - 1));
  // What remains must be an unbroken tail of the sequence: with 10 appended and 4 kept, it would
  // run from 6 to 9.
  EXPECT_EQ(texts.front(), std::to_string(appended - log.size()));
}

}  // namespace
}  // namespace kelto::server::session
