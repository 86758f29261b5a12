/*
 * Calls the analytics handlers directly on an App and compares the JSON they answer. A test fills
 * the fixture's session store through seed, then asks a handler through ask, which sends a request
 * with no query. Lists whose order a test does not care about go through by_id first, while the
 * paging test checks the order itself and builds its own requests. Some answers are compared as
 * dumped text and some as parsed JSON, and the two are not equally strict about number types.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "route_testing.hpp"
#include "routes/handlers.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;
using session::SessionStatus;

using testing::answer;

// Store order is unspecified: compare lists by session id.
json by_id(json list) {
  // Ids compare as JSON strings, so the order is lexicographic and expected lists must be written
  // that way: "scored-down", "scored-up", "steady". The list is a copy, so the caller's answer
  // keeps its own order.
  std::sort(list.begin(), list.end(),
            [](const json& a, const json& b) { return a["session_id"] < b["session_id"]; });
  return list;
}

// One session to store. Without interventions the record gets no run result at all, which is a
// different state from a result that counts zero. Without a score the session counts as unscored.
struct Seed {
  const char* id;
  SessionStatus status;
  std::optional<std::uint64_t> interventions;
  std::optional<session::HealthScore> score;
};

class AnalyticsRoutesTest : public ::testing::Test {
 protected:
  // Inserts in the order given, and the paging test depends on that: the last seed is the newest
  // session.
  void seed(const std::vector<Seed>& seeds) {
    for (const auto& s : seeds) {
      auto record = session::make_record(s.id, "t", "solo", "solo");
      record.status = s.status;
      if (s.interventions) {
        record.result = harness::HarnessRunResult{.agent_id = "a",
                                                  .success = true,
                                                  .observation_count = 0,
                                                  .detection_count = 0,
                                                  .intervention_count = *s.interventions};
      }
      record.health_score = s.score;
      app_.sessions.insert(std::move(record));
    }
  }
  // The default request carries no query and no path parameters, so handlers answer with their
  // unpaged defaults. Tests that need a query call the handler themselves.
  json ask(http::HandlerResult (*handler)(App&, const http::Request&)) {
    return answer(handler(app_, {}));
  }

  App app_;
};

// Comparing dumped text also pins number forms such as 1.0, which JSON equality would accept as 1.
// With no sessions the average health is expected to be 1.0 rather than a division by zero or a
// null.
TEST_F(AnalyticsRoutesTest, EmptyStore) {
  EXPECT_EQ(ask(analytics_overview).dump(),
            R"({"avg_health":1.0,"completed":0,"interventions_total":0,"running":0,)"
            R"("total_cost":0.0,"total_sessions":0,"total_tokens":0})");
  EXPECT_EQ(ask(analytics_tokens).dump(), R"({"tokens":[]})");
  EXPECT_EQ(ask(analytics_costs).dump(), R"({"costs":[]})");
  EXPECT_EQ(ask(analytics_interventions).dump(), R"({"interventions":[],"total":0})");
  EXPECT_EQ(ask(analytics_health).dump(), R"({"health_trend":[]})");
}

// Two sessions are completed and the other five statuses have one session each. All seven count
// towards total_sessions, but paused, pending, failed and cancelled get no counter of their own.
TEST_F(AnalyticsRoutesTest, OverviewCountsOnlyCompletedAndRunning) {
  seed({{"a", SessionStatus::completed, 3, {}},
        {"b", SessionStatus::completed, 2, {}},
        {"c", SessionStatus::running, {}, {}},
        {"d", SessionStatus::paused, {}, {}},
        {"e", SessionStatus::pending, {}, {}},
        {"f", SessionStatus::failed, {}, {}},
        {"g", SessionStatus::cancelled, {}, {}}});
  EXPECT_EQ(ask(analytics_overview).dump(),
            R"({"avg_health":1.0,"completed":2,"interventions_total":0,"running":1,)"
            R"("total_cost":0.0,"total_sessions":7,"total_tokens":0})");
  // The total is the sum over stored run results, here 3 + 2 = 5. The five sessions without a
  // result add nothing.
  EXPECT_EQ(ask(analytics_interventions).dump(), R"({"interventions":[],"total":5})");
}

// Neither session has a run result, yet both still get a row, with zero tokens and zero cost.
TEST_F(AnalyticsRoutesTest, PerSessionListsCoverEverySession) {
  seed({{"a", SessionStatus::completed, {}, {}}, {"b", SessionStatus::paused, {}, {}}});
  EXPECT_EQ(by_id(ask(analytics_tokens)["tokens"]), json::parse(R"([
      {"session_id": "a", "status": "completed", "tokens": 0},
      {"session_id": "b", "status": "paused", "tokens": 0}])"));
  const auto costs = by_id(ask(analytics_costs)["costs"]);
  EXPECT_EQ(costs, json::parse(R"([
      {"cost": 0.0, "session_id": "a", "status": "completed"},
      {"cost": 0.0, "session_id": "b", "status": "paused"}])"));
  // JSON equality treats 0 and 0.0 as the same value, so the comparison above would also pass for
  // an integer cost. This line pins the floating-point type.
  EXPECT_TRUE(costs[0]["cost"].is_number_float());
}

// One scored session per trend plus one without a score. The overall values 0.25, 0.75 and 1.0 are
// exact in binary, so comparing them for equality is sound.
TEST_F(AnalyticsRoutesTest, HealthTrendLeavesOutUnscoredSessions) {
  using session::HealthTrend;
  seed({{"scored-up",
         SessionStatus::completed,
         {},
         session::HealthScore{
             .agent_id = "x", .overall = 0.75, .dimensions = {}, .trend = HealthTrend::improving}},
        {"scored-down",
         SessionStatus::running,
         {},
         session::HealthScore{
             .agent_id = "y", .overall = 0.25, .dimensions = {}, .trend = HealthTrend::degrading}},
        {"steady",
         SessionStatus::running,
         {},
         session::HealthScore{
             .agent_id = "z", .overall = 1.0, .dimensions = {}, .trend = HealthTrend::stable}},
        {"unscored", SessionStatus::pending, {}, {}}});
  EXPECT_EQ(by_id(ask(analytics_health)["health_trend"]), json::parse(R"([
      {"overall": 0.25, "session_id": "scored-down", "trend": "Degrading"},
      {"overall": 0.75, "session_id": "scored-up", "trend": "Improving"},
      {"overall": 1.0, "session_id": "steady", "trend": "Stable"}])"));
  // Shows that the unscored session really is in the store: the token list has four rows where the
  // health trend has three.
  EXPECT_EQ(ask(analytics_tokens)["tokens"].size(), 4U);
}

// Skipping one row and taking one must give the middle session: of third, second, first that is
// "second".
TEST_F(AnalyticsRoutesTest, PerSessionListsAreNewestFirstAndPaged) {
  seed({{"first", SessionStatus::completed, {}, {}},
        {"second", SessionStatus::running, {}, {}},
        {"third", SessionStatus::failed, {}, {}}});
  http::Request request;
  request.query = "offset=1&limit=1";
  using Handler = http::HandlerResult (*)(App&, const http::Request&);
  const std::pair<Handler, const char*> lists[] = {{analytics_tokens, "tokens"},
                                                   {analytics_costs, "costs"}};
  for (const auto& [handler, member] : lists) {
    const auto all = ask(handler)[member];
    // Fatal, because the rows are indexed right after, and reading past the end of a const JSON
    // array is undefined.
    ASSERT_EQ(all.size(), 3U) << member;
    EXPECT_EQ(all[0]["session_id"], "third") << member;
    EXPECT_EQ(all[2]["session_id"], "first") << member;
    // The inner braces make a one-element array, so the expected answer is an object whose list
    // holds just the middle row.
    EXPECT_EQ(answer(handler(app_, request)), (json{{member, {all[1]}}})) << member;
  }
  // A limit that is not a number is refused with 400. The result is taken out of the variant by
  // hand because the status matters here, not a JSON body.
  request.query = "limit=many";
  EXPECT_EQ(std::get<http::Response>(analytics_health(app_, request)).status, 400);
}

}  // namespace
}  // namespace kelto::server::routes
