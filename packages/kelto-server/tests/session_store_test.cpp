#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/store.hpp"

namespace kelto::server::session {
namespace {

TEST(SessionStoreTest, StatusTexts) {
  const std::pair<SessionStatus, const char*> cases[] = {
      {SessionStatus::pending, "pending"}, {SessionStatus::running, "running"},
      {SessionStatus::paused, "paused"},   {SessionStatus::completed, "completed"},
      {SessionStatus::failed, "failed"},   {SessionStatus::cancelled, "cancelled"},
  };
  for (const auto& [status, text] : cases) EXPECT_STREQ(status_text(status), text);
}

TEST(SessionStoreTest, NewRecordViewHasNullsAndNoEvents) {
  const auto view = view_json(make_record("id-1", "t", "solo", "crewai"));
  EXPECT_EQ(view["id"], "id-1");
  EXPECT_EQ(view["status"], "pending");
  EXPECT_TRUE(view["completed_at"].is_null());
  EXPECT_TRUE(view["health_score"].is_null());
  EXPECT_TRUE(view["result"].is_null());
  EXPECT_EQ(view["event_count"], 0);
  const auto created = view["created_at"].get<std::string>();
  EXPECT_EQ(created.substr(created.size() - 6), "+00:00");

  const auto summary = summary_json(make_record("id-1", "t", "solo", "crewai"));
  EXPECT_FALSE(summary.contains("event_count"));
  EXPECT_EQ(summary.size(), 9U);
}

TEST(SessionStoreTest, ResultHasExactlyFiveMembers) {
  const harness::HarnessRunResult result{"a", true, 3, 2, 1};
  EXPECT_EQ(result_json(result), nlohmann::json::parse(R"({"agent_id":"a","detection_count":2,
      "intervention_count":1,"observation_count":3,"success":true})"));
}

TEST(SessionStoreTest, CopiesShareOneTable) {
  SessionStore store;
  SessionStore copy = store;
  copy.insert(make_record("a", "t", "solo", "solo"));
  EXPECT_EQ(store.size(), 1U);
  EXPECT_TRUE(store.erase("a"));
  EXPECT_FALSE(copy.erase("a"));
  EXPECT_EQ(copy.size(), 0U);
}

TEST(SessionStoreTest, EveryCommandIsRefused) {
  SessionStore store;
  store.insert(make_record("a", "t", "solo", "solo"));
  EXPECT_EQ(store.offer_command("a", sdk::action::Resume{}), OfferOutcome::refused);
  EXPECT_EQ(store.offer_command("b", sdk::action::Resume{}), OfferOutcome::not_found);
}

TEST(SessionStoreTest, DeletionClosesTheEventChannel) {
  SessionStore store;
  store.insert(make_record("a", "t", "solo", "solo"));
  auto receiver = store.subscribe("a");
  ASSERT_TRUE(receiver.has_value());
  store.erase("a");
  EXPECT_TRUE(std::holds_alternative<harness::broadcast::Closed>(receiver->try_receive()));
}

TEST(SessionStoreTest, ListingWhileDeletingSeesWholeRecords) {
  SessionStore store;
  constexpr int kRecords = 200;
  for (int i = 0; i < kRecords; ++i) {
    store.insert(make_record(std::to_string(i), "task", "solo", "solo"));
  }
  std::thread deleter([&] {
    for (int i = 0; i < kRecords; ++i) store.erase(std::to_string(i));
  });
  std::atomic<bool> whole{true};
  while (store.size() > 0) {
    store.for_each([&](const SessionRecord& record) {
      if (record.task != "task" || record.id.empty()) whole = false;
    });
  }
  deleter.join();
  EXPECT_TRUE(whole);
}

SessionRecord record_with(std::string id, SessionStatus status) {
  auto record = make_record(std::move(id), "task", "solo", "solo");
  record.status = status;
  return record;
}

std::set<std::string> ids_in(const SessionStore& store) {
  std::set<std::string> ids;
  store.for_each([&](const SessionRecord& record) { ids.insert(record.id); });
  return ids;
}

void finish(SessionStore& store, const std::string& id) {
  store.update(id, [](SessionRecord& record) { record.status = SessionStatus::completed; });
}

TEST(SessionStoreTest, FinishedMeansTheRunHasEnded) {
  const std::pair<SessionStatus, bool> cases[] = {
      {SessionStatus::pending, false}, {SessionStatus::running, false},
      {SessionStatus::paused, false},  {SessionStatus::completed, true},
      {SessionStatus::failed, true},   {SessionStatus::cancelled, true},
  };
  for (const auto& [status, finished] : cases) {
    EXPECT_EQ(is_finished(status), finished) << status_text(status);
  }
}

TEST(SessionStoreTest, PastTheLimitTheOldestFinishedSessionIsDropped) {
  SessionStore store(2);
  EXPECT_EQ(store.max_sessions(), 2U);
  store.insert(record_with("running", SessionStatus::running));
  store.insert(record_with("old-done", SessionStatus::completed));
  store.insert(record_with("new-done", SessionStatus::failed));
  EXPECT_EQ(ids_in(store), (std::set<std::string>{"running", "new-done"}));

  // A paused session may resume: it is kept like a running one.
  store.insert(record_with("paused", SessionStatus::paused));
  EXPECT_EQ(ids_in(store), (std::set<std::string>{"running", "paused"}));

  // With nothing finished the limit is passed rather than a run dropped.
  store.insert(record_with("pending", SessionStatus::pending));
  EXPECT_EQ(ids_in(store), (std::set<std::string>{"running", "paused", "pending"}));

  // Once a run ends, the store shrinks back, oldest finished first.
  finish(store, "pending");
  EXPECT_EQ(ids_in(store), (std::set<std::string>{"running", "paused"}));
  finish(store, "running");
  store.insert(record_with("newest", SessionStatus::pending));
  EXPECT_EQ(ids_in(store), (std::set<std::string>{"paused", "newest"}));
}

TEST(SessionStoreTest, DroppingASessionEndsItsListenersAsDeletionDoes) {
  SessionStore store(1);
  store.insert(record_with("old", SessionStatus::completed));
  auto listener = store.subscribe("old");
  ASSERT_TRUE(listener.has_value());
  EXPECT_TRUE(std::holds_alternative<harness::broadcast::Empty>(listener->try_receive()));
  store.insert(record_with("new", SessionStatus::completed));
  EXPECT_FALSE(store.subscribe("old").has_value());
  EXPECT_TRUE(std::holds_alternative<harness::broadcast::Closed>(listener->try_receive()));
}

TEST(SessionStoreTest, NewestFirstWithTiesById) {
  SessionStore store;
  auto early = record_with("early", SessionStatus::completed);
  auto b = record_with("b", SessionStatus::completed);
  auto a = record_with("a", SessionStatus::completed);
  b.created_at = a.created_at;
  early.created_at = a.created_at - std::chrono::seconds(1);
  for (auto* record : {&b, &early, &a}) store.insert(*record);
  std::vector<std::string> order;
  for (const auto& session : store.newest_first()) order.push_back(session->record.id);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "early"}));
  EXPECT_EQ(store.newest_first().front()->summary_text(), summary_json(a).dump());
}

TEST(SessionStoreTest, ReadersDoNotWaitForAWriter) {
  SessionStore store;
  store.insert(record_with("a", SessionStatus::running));
  // Readers run on another thread while a writer is inside its change.
  std::future<std::size_t> read;
  store.update("a", [&](SessionRecord& record) {
    read = std::async(std::launch::async, [&] {
      std::size_t seen = store.newest_first().size() + store.size();
      store.read("a", [&](const SessionRecord& before) {
        if (before.status == SessionStatus::running) ++seen;
      });
      static_cast<void>(store.subscribe("a"));
      return seen;
    });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    record.status = SessionStatus::completed;
  });
  EXPECT_EQ(read.get(), 3U);
  store.read("a",
             [](const SessionRecord& after) { EXPECT_EQ(after.status, SessionStatus::completed); });
}

// Writers insert, finish and delete past the limit while readers list, look
// up and subscribe: every snapshot a reader takes is whole and within bounds.
TEST(SessionStoreTest, ConcurrentReadersSeeWholeSnapshotsWhileWritersChurn) {
  constexpr std::size_t kLimit = 16;
  constexpr int kPerWriter = 400;
  SessionStore store(kLimit);
  std::atomic<int> writers_left{2};
  std::atomic<bool> whole{true};
  auto writer = [&](const std::string& prefix) {
    for (int i = 0; i < kPerWriter; ++i) {
      const auto id = prefix + std::to_string(i);
      store.insert(record_with(id, SessionStatus::pending));
      if (auto sender = store.event_sender(id)) {
        sender->send(sdk::AgentEvent{sdk::event::ThinkingDelta{id, "t"}});
      }
      store.update(id, [](SessionRecord& record) { record.status = SessionStatus::running; });
      finish(store, id);
      if (i % 3 == 0) store.erase(id);
    }
    --writers_left;
  };
  auto reader = [&] {
    while (writers_left > 0) {
      const auto sessions = store.newest_first();
      // Only two sessions are ever unfinished at once, so the limit holds.
      if (sessions.size() > kLimit) whole = false;
      for (const auto& session : sessions) {
        const auto parsed = nlohmann::json::parse(session->summary_text());
        if (parsed["id"] != session->record.id || session->record.task != "task") whole = false;
        if (auto listener = store.subscribe(session->record.id)) {
          static_cast<void>(listener->try_receive());
        }
      }
      store.for_each([&](const SessionRecord& record) {
        if (record.id.empty()) whole = false;
      });
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(writer, "x-");
  threads.emplace_back(writer, "y-");
  threads.emplace_back(reader);
  threads.emplace_back(reader);
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(whole);
  EXPECT_LE(store.size(), kLimit);
}

TEST(HealthScoreTest, OptionalDimensionsAreNull) {
  HealthScore score{
      .agent_id = "a", .overall = 0.5, .dimensions = {}, .trend = HealthTrend::degrading};
  score.dimensions.memory = 0.25;
  const auto json = to_json(score);
  EXPECT_EQ(json["trend"], "Degrading");
  EXPECT_TRUE(json["dimensions"]["communication"].is_null());
  EXPECT_TRUE(json["dimensions"]["diversity"].is_null());
  EXPECT_EQ(json["dimensions"]["memory"], 0.25);
  EXPECT_TRUE(json["dimensions"]["latency"].is_number());
  EXPECT_EQ(json["dimensions"].size(), 12U);
}

}  // namespace
}  // namespace kelto::server::session
