/*
 * Calls the session and health handlers directly, with no router in between, so the requests carry
 * the path parameters that routing would otherwise fill in. Session tests share one App and one
 * io_context within a test: creating a session runs a coroutine on that context until no work is
 * left, and the later lookups, listings and deletions are plain calls on the same store. A session
 * has therefore finished once the create helper returns, although its answer still describes the
 * start. The health tests need no context.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "route_testing.hpp"
#include "routes/handlers.hpp"
#include "routes/health.hpp"
#include "session/manager.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// Sets the JSON content type in advance, because create_session refuses other types. An empty id
// leaves the parameters empty, as on a route that has none.
http::Request request_for(std::string id = {}, std::string body = {}) {
  http::Request request;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  if (!id.empty()) request.params = {{"id", std::move(id)}};
  return request;
}

using testing::answer;

// Holds the state a test's calls share. GoogleTest builds a new fixture for each test, so each
// starts with an empty store.
class SessionRoutesTest : public ::testing::Test {
 protected:
  // Runs create_session to its end, the session's own run included. The sink stays in app_ until
  // the next call replaces it, by default with an empty one. The request lives in this frame while
  // the coroutine uses it.
  http::HandlerResult create(std::string body, log::Sink log = {}) {
    auto request = request_for({}, std::move(body));
    app_.log = std::move(log);
    auto future =
        boost::asio::co_spawn(context_, create_session(app_, request), boost::asio::use_future);
    context_.run();
    // A context that ran out of work counts as stopped, and a further run() would return at once.
    // Without this, a second create() in the same test would wait forever in get().
    context_.restart();
    return future.get();
  }
  json lookup(const std::string& id) { return answer(get_session(app_, request_for(id))); }

  // Declared before app_ and so destroyed after it.
  boost::asio::io_context context_;
  App app_;
};

TEST_F(SessionRoutesTest, DefaultsForMissingOrMistypedMembers) {
  // A missing member, one of the wrong type and a body that is not an object are all treated
  // alike: the defaults apply and nothing is refused.
  const std::string bodies[] = {"{}", "[1,2]", R"({"task": 5, "preset": null})", "\"text\"",
                                "null"};
  for (const auto& body : bodies) {
    const auto created = answer(create(body));
    EXPECT_EQ(created["task"], "default task") << body;
    EXPECT_EQ(created["agent_type"], "solo") << body;
    EXPECT_EQ(created["preset"], "solo") << body;
    // The answer is a snapshot from the start of the session. The run has finished by now, and a
    // lookup would show "completed".
    EXPECT_EQ(created["status"], "running") << body;
    EXPECT_EQ(created.size(), 5U) << body;
  }
}

// A preset does not change agent_type, which keeps its own default, and an unknown member such as
// "extra" is ignored.
TEST_F(SessionRoutesTest, AnswerKeepsTextsAsSent) {
  const auto created = answer(create(R"({"task": "t", "preset": "crewai", "extra": 1})"));
  EXPECT_EQ(created["task"], "t");
  EXPECT_EQ(created["preset"], "crewai");
  EXPECT_EQ(created["agent_type"], "solo");
  EXPECT_EQ(created["id"].get<std::string>().size(), 36U);
}

// Spawns the handler itself, because create() can only send the JSON content type. The refusal
// must also leave the store empty.
TEST_F(SessionRoutesTest, RefusesBodiesTheReaderRefuses) {
  auto plain = request_for({}, "{}");
  plain.headers = {{"content-type", "text/plain"}};
  auto future =
      boost::asio::co_spawn(context_, create_session(app_, plain), boost::asio::use_future);
  context_.run();
  auto result = future.get();
  auto* refusal = std::get_if<http::Response>(&result);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->status, 415);
  EXPECT_EQ(app_.sessions.size(), 0U);
}

TEST_F(SessionRoutesTest, FinishedSessionIsCompletedWithItsResult) {
  const auto id = answer(create(R"({"agent_type": "claudecode"})"))["id"].get<std::string>();
  const auto view = lookup(id);
  EXPECT_EQ(view["status"], "completed");
  EXPECT_EQ(view["result"]["agent_id"], id);
  EXPECT_EQ(view["result"]["success"], true);
  EXPECT_EQ(view["agent_type"], "claudecode");
  EXPECT_TRUE(view["health_score"].is_null());
  EXPECT_EQ(view["event_count"], 0);
  // Ends the test if the value is null, as get<std::string>() below would then throw.
  ASSERT_TRUE(view["completed_at"].is_string());
  // Same format and offset, so the texts order as the instants do.
  EXPECT_GE(view["completed_at"].get<std::string>().substr(0, 19),
            view["created_at"].get<std::string>().substr(0, 19));
}

TEST_F(SessionRoutesTest, LogsStartAndCompletion) {
  std::vector<std::string> messages;
  const auto id =
      answer(create(R"({"task": "t"})", [&](log::Level, std::string_view target,
                                            std::string_view message, const log::Fields& fields) {
        EXPECT_EQ(target, session::kManagerLogTarget);
        EXPECT_EQ(fields.front().first, "session_id");
        // Copied into a string, since a view need not stay valid after the sink returns.
        messages.emplace_back(message);
      }));
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Starting harness session", "Harness session completed"}));
}

// Three sessions are created in turn, so ids[2] is the newest and has to be listed first.
TEST_F(SessionRoutesTest, ListIsNewestFirstAndDeletionRemoves) {
  EXPECT_EQ(answer(list_sessions(app_, request_for())),
            json::parse(R"({"sessions":[],"total":0})"));
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(answer(create("{}"))["id"].get<std::string>());
  EXPECT_NE(ids[0], ids[1]);
  auto listed = answer(list_sessions(app_, request_for()));
  EXPECT_EQ(listed["total"], 3);
  EXPECT_EQ(listed["sessions"][0]["id"], ids[2]);
  EXPECT_EQ(listed["sessions"][2]["id"], ids[0]);

  EXPECT_EQ(answer(delete_session(app_, request_for(ids[1]))), json({{"deleted", ids[1]}}));
  listed = answer(list_sessions(app_, request_for()));
  EXPECT_EQ(listed["total"], 2);
  // Deleting an id the store does not hold gives the same answer as a real deletion, so repeating
  // a request does no harm.
  EXPECT_EQ(answer(delete_session(app_, request_for("nope"))), json({{"deleted", "nope"}}));
}

TEST_F(SessionRoutesTest, ListIsWrittenAsTheJsonWriterWouldAndPaged) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(answer(create("{}"))["id"].get<std::string>());
  auto whole = json::array();
  // Goes through the ids backwards to build the expected list newest first, from the same
  // summary_json the store's records give.
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    app_.sessions.read(*id, [&](const session::SessionRecord& record) {
      whole.push_back(session::summary_json(record));
    });
  }
  struct Case {
    const char* query;
    std::size_t first;
    std::size_t count;
  };
  // Each case names the slice of the whole list it should show. For "offset=2&limit=5" only
  // whole[2] is left, so one entry comes back although five were asked for.
  const Case cases[] = {{"", 0, 3},
                        {"limit=1&offset=1", 1, 1},
                        {"offset=2&limit=5", 2, 1},
                        {"offset=3", 3, 0},
                        {"limit=0", 0, 0}};
  for (const auto& c : cases) {
    auto request = request_for();
    request.query = c.query;
    auto listed = list_sessions(app_, request);
    // Throws if the handler returned a json value, so this also checks that the list was written
    // as text.
    const auto& response = std::get<http::Response>(listed);
    auto shown = json::array();
    for (std::size_t i = c.first; i < c.first + c.count; ++i) shown.push_back(whole[i]);
    // Compares the text itself, so key order and spacing count too. The total stays 3 whatever the
    // page shows.
    EXPECT_EQ(response.body, (json{{"sessions", shown}, {"total", 3}}).dump()) << c.query;
    EXPECT_EQ(*response.header("content-type"), "application/json");
  }
  auto refused = request_for();
  refused.query = "limit=x";
  EXPECT_EQ(std::get<http::Response>(list_sessions(app_, refused)).status, 400);
}

// An unknown id is reported inside a normal JSON answer: answer() would fail on another status.
// The checkpoints handler gives its fixed answer for any id here.
TEST_F(SessionRoutesTest, UnknownIds) {
  EXPECT_EQ(answer(get_session(app_, request_for("nope"))),
            json({{"error", "session not found"}, {"id", "nope"}}));
  EXPECT_EQ(answer(pause_session(app_, request_for("nope"))),
            json({{"error", "session not found"}}));
  EXPECT_EQ(answer(resume_session(app_, request_for("nope"))),
            json({{"error", "session not found"}}));
  EXPECT_EQ(answer(session_checkpoints(app_, request_for("anything"))),
            json::parse(R"({"checkpoints":[],"message":"Checkpoints not yet persisted to API"})"));
}

// The session has already finished when the calls arrive. Both are answered with "channel_full",
// and the stored status stays "completed".
TEST_F(SessionRoutesTest, PauseAndResumeAreRefusedAndLeaveStatus) {
  const auto id = answer(create("{}"))["id"].get<std::string>();
  EXPECT_EQ(answer(pause_session(app_, request_for(id))),
            json({{"paused", id}, {"status", "channel_full"}}));
  EXPECT_EQ(answer(resume_session(app_, request_for(id))),
            json({{"resumed", id}, {"status", "channel_full"}}));
  EXPECT_EQ(lookup(id)["status"], "completed");
}

// Steps the context by hand, because create() would finish the session before it could be deleted.
TEST_F(SessionRoutesTest, DeletionDuringTheRunIsNotRecorded) {
  auto request = request_for({}, "{}");
  auto future =
      boost::asio::co_spawn(context_, create_session(app_, request), boost::asio::use_future);
  std::string id;
  // Runs one queued step at a time until the store shows a running session. run_one() returns 0
  // when no work is left, which ends the loop and leaves the failure to the ASSERT below.
  while (id.empty() && context_.run_one() > 0) {
    app_.sessions.for_each([&](const session::SessionRecord& record) {
      if (record.status == session::SessionStatus::running) id = record.id;
    });
  }
  ASSERT_FALSE(id.empty());
  app_.sessions.erase(id);
  // Lets the session finish after its record is gone. Completion must not put the record back,
  // which the size check at the end shows.
  context_.run();
  EXPECT_EQ(answer(future.get())["status"], "running");
  EXPECT_EQ(app_.sessions.size(), 0U);
}

// status() only reads the counter, while health() adds one and includes its own request: one call,
// then two more, give 3, and the next call reports 4. The uptime of 0 holds while the test stays
// within the first second.
TEST(HealthRoutesTest, CounterAndUptime) {
  HealthCounters counters;
  EXPECT_EQ(counters.status(), json({{"requests", 0}, {"uptime_secs", 0}, {"version", "0.2.3"}}));
  // Written directly, the answer matches what the JSON writer would write.
  EXPECT_EQ(counters.health(), json({{"requests", 1}, {"status", "ok"}, {"uptime_secs", 0}}).dump());
  counters.health();
  counters.health();
  EXPECT_EQ(counters.status()["requests"], 3);
  EXPECT_EQ(counters.status()["requests"], 3);
  EXPECT_EQ(json::parse(counters.health())["requests"], 4);
}

TEST(HealthRoutesTest, FirstHealthRequestCountsOne) {
  HealthCounters counters;
  EXPECT_EQ(json::parse(counters.health()),
            json({{"requests", 1}, {"status", "ok"}, {"uptime_secs", 0}}));
}

TEST(HealthRoutesTest, HandlersAnswer) {
  App app;
  EXPECT_EQ(answer(readiness(app, request_for())),
            json({{"ready", true}, {"store", "in_memory"}, {"version", "0.2.3"}}));
  // Read first and compared by difference, so the test does not depend on where the counter of a
  // new App starts.
  const auto before = answer(status(app, request_for()))["requests"].get<std::uint64_t>();
  EXPECT_EQ(answer(health(app, request_for()))["requests"], before + 1);
  EXPECT_EQ(answer(status(app, request_for()))["requests"], before + 1);
}

}  // namespace
}  // namespace kelto::server::routes
