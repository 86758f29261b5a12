// A session's kept events: shared between copies of a record, the oldest let
// go past the limit while the total still counts them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
  log.for_each([&](std::string_view text) {
    texts.push_back(nlohmann::json::parse(text).at("text").get<std::string>());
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

TEST(EventLog, KeepsWithinItsBytesTheLatestChunkAtLeast) {
  const std::string big(EventLog::kKeptTextBytes, 'x');
  EventLog log;
  const std::size_t appended = 4 * EventLog::kKeptBytes / EventLog::kKeptTextBytes;
  for (std::size_t i = 0; i < appended; ++i) {
    log.append({sdk::AgentEvent{sdk::event::ThinkingDelta{"a", big}}});
  }
  EXPECT_LE(log.bytes(), EventLog::kKeptBytes);
  EXPECT_GE(log.bytes(), EventLog::kKeptBytes - EventLog::kChunkEvents * (big.size() + 100));
  EXPECT_EQ(log.total(), appended);
  EXPECT_EQ(log.let_go(), appended - log.size());
  EventLog huge;
  huge.append({sdk::AgentEvent{sdk::event::ThinkingDelta{"a", big}}});
  EXPECT_EQ(huge.size(), 1u);  // one event is always kept, whatever its size
}

TEST(EventLog, AnOversizedTextIsKeptCutWithAMarker) {
  const std::string text = std::string(EventLog::kKeptTextBytes - 1, 'a') + "é" + "tail";
  EventLog log;
  log.append({sdk::AgentEvent{sdk::event::ThinkingDelta{"a", text}}});
  const auto kept = deltas(log).front();
  // Cut before the character that crosses the bound, never inside it.
  EXPECT_TRUE(kept == std::string(EventLog::kKeptTextBytes - 1, 'a') + "… [6 more bytes not kept]")
      << kept.substr(kept.size() - 40);
}

}  // namespace
}  // namespace kelto::server::session
