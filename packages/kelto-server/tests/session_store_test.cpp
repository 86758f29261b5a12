#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kelto/server/session/store.hpp"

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
  EXPECT_EQ(store.offer_command("a", harness::action::Resume{}), OfferOutcome::refused);
  EXPECT_EQ(store.offer_command("b", harness::action::Resume{}), OfferOutcome::not_found);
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
