/*
 * Checks what the audit, replay, report and export handlers answer for a single session. SetUp
 * stores two sessions: "empty", still pending with no events or result, and "full", completed with
 * a result and three events, the second of which cannot be written as JSON. Tests go through ask,
 * which builds a request from an id and a raw query string, calls the handler directly and returns
 * its JSON. The id "nope" is never stored and stands for an unknown session.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "route_testing.hpp"
#include "routes/handlers.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;
using Handler = http::HandlerResult (*)(App&, const http::Request&);

// Fills in the id path parameter itself, since no router runs here. The query stays
// percent-encoded, so decoding it is left to the handler under test.
http::Request request_for(std::string id, std::string query = {}) {
  http::Request request;
  request.params = {{"id", std::move(id)}};
  request.query = std::move(query);
  return request;
}

using testing::answer;

sdk::AgentEvent started(std::string agent) {
  return {.body = sdk::event::Started{.agent_id = std::move(agent), .task = "t"}};
}

// A structured message content that is not an object cannot be written.
sdk::AgentEvent unwritable() {
  return {.body = sdk::event::MessageSent{
              .from = "a", .to = std::nullopt, .content = sdk::content::Structured{json::array()}}};
}

// SetUp runs before each test on a new App, so the change one test makes to "full" does not reach
// the others.
class AuditRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.sessions.insert(session::make_record("empty", "task e", "solo", "solo"));
    auto full = session::make_record("full", "task f", "crewai", "crewai");
    full.status = session::SessionStatus::completed;
    full.result = harness::HarnessRunResult{.agent_id = "agent",
                                            .success = true,
                                            .observation_count = 4,
                                            .detection_count = 2,
                                            .intervention_count = 1};
    // The unwritable event sits in the middle so that tests can see the events after it are still
    // listed.
    full.events = {started("first"), unwritable(), started("third")};
    app_.sessions.insert(std::move(full));
  }
  json ask(Handler handler, std::string id, std::string query = {}) {
    return answer(handler(app_, request_for(std::move(id), std::move(query))));
  }

  App app_;
};

// The filters come back as the strings they were sent as, so the limit is "5" and not 5. None of
// the events in "full" is a tool_call_start, yet all three are returned, which shows that the
// filter selects nothing.
TEST_F(AuditRoutesTest, AuditEchoesFiltersWithoutSelecting) {
  const auto audit = ask(session_audit, "empty", "type=tool_call_start&limit=5");
  EXPECT_EQ(audit, json::parse(R"({"count": 0, "events": [], "session_id": "empty",
                                   "filters": {"limit": "5", "type": "tool_call_start"}})"));
  const auto full = ask(session_audit, "full", "type=tool_call_start");
  EXPECT_EQ(full["count"], 3);
  ASSERT_EQ(full["events"].size(), 3U);
  EXPECT_EQ(full["events"][0]["agent_id"], "first");
  EXPECT_EQ(full["events"][0]["type"], "started");
  // An event that cannot be written becomes an empty object instead of being dropped, so the count
  // stays 3 and positions still match the recorded order.
  EXPECT_EQ(full["events"][1], json::object());
  EXPECT_EQ(full["events"][2]["agent_id"], "third");
}

TEST_F(AuditRoutesTest, ReplayListsEventsInRecordedOrder) {
  const auto replay = ask(audit_replay, "full");
  EXPECT_EQ(replay["bookmarks"], json::array());
  EXPECT_EQ(replay["session_id"], "full");
  ASSERT_EQ(replay["timeline"].size(), 3U);
  EXPECT_EQ(replay["timeline"][0]["agent_id"], "first");
  EXPECT_EQ(replay["timeline"][1], json::object());
  // Pins the answer to exactly three members: bookmarks, session_id and timeline.
  EXPECT_EQ(replay.size(), 3U);
}

// The handlers differ for an unknown id. The audit adds an empty event list and the id to the
// error, report and replay give the error alone, and export reports no error but an export of zero
// events.
TEST_F(AuditRoutesTest, UnknownSessionAnswers) {
  const struct {
    Handler handler;
    const char* expected;
  } cases[] = {
      {session_audit, R"({"error": "session not found", "events": [], "session_id": "nope"})"},
      {audit_report, R"({"error": "session not found"})"},
      {audit_replay, R"({"error": "session not found"})"},
      {audit_export, R"({"events": 0, "exported": true, "format": "json", "session_id": "nope"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.handler, "nope"), json::parse(c.expected));
}

// Effectiveness is "active" for one intervention and "passive" when there is no result or the
// count is zero.
TEST_F(AuditRoutesTest, ReportEffectivenessFollowsInterventions) {
  EXPECT_EQ(ask(audit_report, "full"), json::parse(R"({
      "agent_type": "crewai", "events_count": 3, "harness_effectiveness": "active",
      "session_id": "full", "status": "completed", "task": "task f",
      "result": {"agent_id": "agent", "success": true, "observation_count": 4,
                 "detection_count": 2, "intervention_count": 1}})"));
  const auto pending = ask(audit_report, "empty");
  EXPECT_EQ(pending["harness_effectiveness"], "passive");
  EXPECT_EQ(pending["result"], nullptr);
  EXPECT_EQ(pending["status"], "pending");

  // Only the intervention count changes. The two detections and four observations remain, so they
  // cannot be what makes a session active. Dereferencing the result is valid because SetUp gave
  // "full" one.
  app_.sessions.update(
      "full", [](session::SessionRecord& record) { record.result->intervention_count = 0; });
  EXPECT_EQ(ask(audit_report, "full")["harness_effectiveness"], "passive");
}

// The format defaults to json when the query has none, and is otherwise echoed after decoding, so
// "anything%20else" comes back as "anything else". Other parameters, such as x=1, are ignored, and
// an unknown session still exports, with 0 events.
TEST_F(AuditRoutesTest, ExportUsesTheFormatUnchecked) {
  const struct {
    const char* id;
    const char* query;
    const char* format;
    int events;
  } cases[] = {
      {"full", "", "json", 3},
      {"full", "format=csv", "csv", 3},
      {"empty", "format=pdf&x=1", "pdf", 0},
      {"nope", "format=anything%20else", "anything else", 0},
      {"full", "format=", "", 3},
  };
  for (const auto& c : cases) {
    const auto exported = ask(audit_export, c.id, c.query);
    EXPECT_EQ(exported["format"], c.format) << c.query;
    EXPECT_EQ(exported["events"], c.events) << c.query;
    EXPECT_EQ(exported["exported"], true) << c.query;
    EXPECT_EQ(exported["session_id"], c.id) << c.query;
  }
}

// Z is not a hexadecimal digit, so %ZZ is no valid percent escape and the query cannot be decoded.
// Both handlers that read the query must refuse it, even though the session exists.
TEST_F(AuditRoutesTest, UnreadableQueryIsRefused) {
  for (const Handler handler : {session_audit, audit_export}) {
    auto result = handler(app_, request_for("full", "format=%ZZ"));
    auto* refusal = std::get_if<http::Response>(&result);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->status, 400);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the rest of the message may vary.
    EXPECT_EQ(refusal->body.rfind("Failed to deserialize query string", 0), 0U) << refusal->body;
  }
}

}  // namespace
}  // namespace kelto::server::routes
