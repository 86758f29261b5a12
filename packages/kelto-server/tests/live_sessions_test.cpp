// Live sessions over the routes: created without a simulated agent, fed
// batches of events, answering verdicts, ended by their agent, and reached by
// pause and resume.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "route_testing.hpp"
#include "routes/handlers.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;
using testing::answer;

const json kKeyCommand = {
    {"type", "tool_call_start"},
    {"agent_id", "agent"},
    {"tool", "Bash"},
    {"args", {{"command", "echo '-----BEGIN RSA PRIVATE KEY-----\nMIIE' > id_rsa"}}}};
const json kThinking = {{"type", "thinking_delta"}, {"agent_id", "agent"}, {"text", "plan"}};

http::Request live_request(std::string id, std::string body = {},
                           std::string content_type = "application/json") {
  auto request =
      testing::json_request(http::Method::post, std::move(body), std::move(content_type));
  if (!id.empty()) request.params = {{"id", std::move(id)}};
  return request;
}

std::vector<std::string> kinds(const json& verdict) {
  std::vector<std::string> found;
  for (const auto& detection : verdict["detections"]) found.push_back(detection["kind"]);
  return found;
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class LiveSessionsTest : public ::testing::Test {
 protected:
  http::HandlerResult create_result(const json& body) {
    auto request = live_request({}, body.dump());
    auto future =
        boost::asio::co_spawn(context_, create_session(app_, request), boost::asio::use_future);
    context_.run();
    context_.restart();
    return future.get();
  }
  std::string create_live(json body = json::object()) {
    body["live"] = true;
    const auto created = answer(create_result(body));
    EXPECT_EQ(created["status"], "running");
    EXPECT_EQ(created["live"], true);
    return created["id"].get<std::string>();
  }
  http::HandlerResult post(const std::string& id, std::string body,
                           std::string content_type = "application/json") {
    auto request = live_request(id, std::move(body), std::move(content_type));
    auto future =
        boost::asio::co_spawn(context_, session_events(app_, request), boost::asio::use_future);
    context_.run();
    context_.restart();
    return future.get();
  }
  json send(const std::string& id, const json& events) { return answer(post(id, events.dump())); }
  json view(const std::string& id) { return answer(get_session(app_, live_request(id))); }

  boost::asio::io_context context_;
  App app_;
};

TEST_F(LiveSessionsTest, CreatedRunningWithoutASimulatedRun) {
  auto created = answer(create_result({{"live", true}, {"task", "deploy"}, {"preset", "crewai"}}));
  const auto id = created["id"].get<std::string>();
  created.erase("id");
  EXPECT_EQ(created, json({{"agent_type", "solo"},
                           {"live", true},
                           {"preset", "crewai"},
                           {"status", "running"},
                           {"task", "deploy"}}));
  const auto shown = view(id);
  EXPECT_EQ(shown["status"], "running");
  EXPECT_EQ(shown["live"], true);
  EXPECT_EQ(shown["event_count"], 0);
  EXPECT_TRUE(shown["result"].is_null());
  EXPECT_TRUE(shown["completed_at"].is_null());
}

TEST_F(LiveSessionsTest, NotLiveIsTheSimulatedRun) {
  for (const char* body : {R"({"live": false})", R"({"live": null})"}) {
    const auto created = answer(create_result(json::parse(body)));
    EXPECT_EQ(created.size(), 5U) << body;
    const auto shown = view(created["id"]);
    EXPECT_EQ(shown["status"], "completed") << body;
    EXPECT_FALSE(shown.contains("live")) << body;
  }
}

TEST_F(LiveSessionsTest, BadSettingsAreRefusedAndCreateNothing) {
  struct Case {
    json body;
    const char* words;
  };
  const Case cases[] = {
      {{{"live", "yes"}}, "live must be true or false"},
      {{{"live", true}, {"decisions", {{"loop", "stop"}}}}, "decisions.loop"},
      {{{"live", true}, {"decisions", {{"loop", 1}}}}, "is not allow, ask or deny"},
      {{{"live", true}, {"decisions", {"loop"}}}, "decisions must be an object"},
      {{{"live", true}, {"decisions", {{"no_such", "deny"}}}}, "unknown detector: no_such"},
      {{{"live", true}, {"detectors", {"loop", "no_such"}}}, "unknown detector: no_such"},
      {{{"live", true}, {"detectors", {"loop", 3}}}, "detectors[1]"},
      {{{"live", true}, {"detectors", "loop"}}, "detectors must be an array"},
      {{{"live", true}, {"cwd", 7}}, "cwd must be a text"},
  };
  for (const auto& c : cases) {
    auto result = create_result(c.body);
    auto* refusal = std::get_if<http::Response>(&result);
    ASSERT_NE(refusal, nullptr) << c.body;
    EXPECT_EQ(refusal->status, 400) << c.body;
    EXPECT_NE(refusal->body.find(c.words), std::string::npos) << refusal->body;
  }
  EXPECT_EQ(app_.sessions.size(), 0U);
}

TEST_F(LiveSessionsTest, APrivateKeyInACommandIsDeniedAndRecorded) {
  const auto id = create_live({{"task", "deploy the service"}});
  const auto verdict = send(id, kKeyCommand);
  EXPECT_EQ(verdict["decision"], "deny");
  EXPECT_TRUE(contains(kinds(verdict), "secret_leak"));
  EXPECT_FALSE(verdict["reason"].get<std::string>().empty());
  EXPECT_EQ(verdict["accepted"], 1);
  EXPECT_EQ(verdict["commands"], json::array());
  EXPECT_EQ(view(id)["event_count"], 1);
  const auto audit = answer(session_audit(app_, live_request(id)));
  ASSERT_EQ(audit["events"].size(), 1U);
  EXPECT_EQ(audit["events"][0]["tool"], "Bash");
}

// A batch answers the strongest decision of its events, with every finding.
TEST_F(LiveSessionsTest, ABatchAnswersTheStrongestOfItsEvents) {
  const auto id = create_live({{"decisions", {{"loop", "ask"}}}});
  const json grep = {
      {"type", "tool_call_start"}, {"agent_id", "a"}, {"tool", "Grep"}, {"args", {{"p", "x"}}}};
  const auto looped = send(id, {grep, grep, grep, grep});
  EXPECT_EQ(looped["decision"], "ask");
  EXPECT_EQ(kinds(looped), std::vector<std::string>{"loop"});
  EXPECT_EQ(looped["accepted"], 4);

  const auto mixed = send(id, {kThinking, kKeyCommand, kThinking});
  EXPECT_EQ(mixed["decision"], "deny");
  EXPECT_TRUE(contains(kinds(mixed), "secret_leak"));
  EXPECT_EQ(mixed["accepted"], 3);
  EXPECT_EQ(view(id)["event_count"], 7);
}

TEST_F(LiveSessionsTest, NdjsonLinesAreOneBatch) {
  const auto id = create_live();
  const auto text = kThinking.dump() + "\r\n\n" + kKeyCommand.dump() + "\n";
  const auto verdict = answer(post(id, text, "application/x-ndjson"));
  EXPECT_EQ(verdict["decision"], "deny");
  EXPECT_EQ(verdict["accepted"], 2);
  const auto audit = answer(session_audit(app_, live_request(id)));
  ASSERT_EQ(audit["events"].size(), 2U);
  EXPECT_EQ(audit["events"][0]["type"], "thinking_delta");
  EXPECT_EQ(audit["events"][1]["type"], "tool_call_start");
}

// A batch with one event that cannot be read is refused whole: the answer
// names the event and its member, and nothing of the batch is recorded.
TEST_F(LiveSessionsTest, ABadEventRefusesTheWholeBatch) {
  const json completed = {{"type", "completed"}, {"agent_id", "a"}, {"summary", "done"}};
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    std::size_t index;
    const char* member;
  };
  const Case cases[] = {
      {"unknown type", json({kThinking, {{"type", "nope"}}}).dump(), "application/json", 1, "type"},
      {"missing member", json({{"type", "started"}, {"task", "t"}}).dump(), "application/json", 0,
       "agent_id"},
      {"count out of range",
       json({kThinking,
             kThinking,
             {{"type", "token_usage"},
              {"agent_id", "a"},
              {"input", -1},
              {"output", 0},
              {"cache_read", 0},
              {"cache_write", 0},
              {"model", "m"}}})
           .dump(),
       "application/json", 2, "input"},
      {"an ndjson line",
       kThinking.dump() + "\n" + R"({"type": "tool_call_start", "agent_id": "a"})",
       "application/x-ndjson", 1, "tool"},
      {"an event after the end", json({completed, kThinking}).dump(), "application/json", 1,
       "type"},
  };
  const auto id = create_live();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = post(id, c.body, c.content_type);
    auto* refusal = std::get_if<http::Response>(&result);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->status, 400);
    const auto body = json::parse(refusal->body);
    EXPECT_EQ(body["index"], c.index);
    EXPECT_EQ(body["member"], c.member);
    EXPECT_NE(body["error"].get<std::string>().find("event " + std::to_string(c.index)),
              std::string::npos);
  }
  const auto shown = view(id);
  EXPECT_EQ(shown["event_count"], 0);
  EXPECT_EQ(shown["status"], "running");
}

TEST_F(LiveSessionsTest, BodiesTheReadersRefuse) {
  struct Case {
    const char* name;
    std::string body;
    const char* content_type;
    int status;
  };
  const Case cases[] = {
      {"plain text", kThinking.dump(), "text/plain", 415},
      {"not JSON", "{", "application/json", 400},
      {"an ndjson line that is not JSON", kThinking.dump() + "\n{", "application/x-ndjson", 400},
      {"no event", "[]", "application/json", 400},
      {"empty ndjson", "\n\n", "application/x-ndjson", 400},
      {"over the limit", std::string(http::kMaxBodyBytes + 1, ' '), "application/x-ndjson", 413},
  };
  const auto id = create_live();
  for (const auto& c : cases) {
    auto result = post(id, c.body, c.content_type);
    auto* refusal = std::get_if<http::Response>(&result);
    ASSERT_NE(refusal, nullptr) << c.name;
    EXPECT_EQ(refusal->status, c.status) << c.name;
  }
  EXPECT_EQ(view(id)["event_count"], 0);
}

TEST_F(LiveSessionsTest, UnknownAndSimulatedSessionsAnswerAsLookupsDo) {
  const auto simulated = answer(create_result(json::object()))["id"].get<std::string>();
  EXPECT_EQ(send("nope", kThinking), json({{"error", "session not found"}, {"id", "nope"}}));
  EXPECT_EQ(send(simulated, kThinking),
            json({{"error", "session is not live"}, {"id", simulated}}));
  EXPECT_EQ(view(simulated)["event_count"], 0);
}

TEST_F(LiveSessionsTest, TheAgentsEndEndsTheSession) {
  struct Case {
    json end;
    bool success;
    const char* status;
  };
  const Case cases[] = {
      {{{"type", "completed"}, {"agent_id", "a"}, {"summary", "done"}}, true, "completed"},
      {{{"type", "failed"}, {"agent_id", "a"}, {"error", "crashed"}}, false, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto id = create_live();
    const auto verdict = send(id, {kThinking, c.end});
    EXPECT_EQ(verdict["accepted"], 2);
    const auto shown = view(id);
    EXPECT_EQ(shown["status"], c.status);
    EXPECT_EQ(shown["result"]["success"], c.success);
    EXPECT_EQ(shown["result"]["agent_id"], id);
    EXPECT_TRUE(shown["completed_at"].is_string());
    EXPECT_EQ(shown["event_count"], 2);
    EXPECT_EQ(shown["live"], true);
    EXPECT_EQ(send(id, kThinking), json({{"error", "session has ended"}, {"id", id}}));
    EXPECT_EQ(view(id)["event_count"], 2);
  }
}

TEST_F(LiveSessionsTest, PauseAndResumeReachTheAgentInOrder) {
  const auto id = create_live();
  EXPECT_EQ(answer(pause_session(app_, live_request(id))),
            json({{"paused", id}, {"status", "ok"}}));
  EXPECT_EQ(view(id)["status"], "paused");
  EXPECT_EQ(send(id, kThinking)["commands"], json({"pause"}));
  EXPECT_EQ(send(id, kThinking)["commands"], json::array());  // given once

  EXPECT_EQ(answer(resume_session(app_, live_request(id))),
            json({{"resumed", id}, {"status", "ok"}}));
  EXPECT_EQ(view(id)["status"], "running");
  answer(pause_session(app_, live_request(id)));
  answer(resume_session(app_, live_request(id)));
  EXPECT_EQ(send(id, kThinking)["commands"], json({"resume", "pause", "resume"}));
  EXPECT_EQ(view(id)["status"], "running");
}

TEST_F(LiveSessionsTest, ACommandQueueHoldsSoManyCommands) {
  const auto id = create_live();
  for (std::size_t i = 0; i < session::kControlQueueCapacity; ++i) {
    ASSERT_EQ(answer(resume_session(app_, live_request(id)))["status"], "ok");
  }
  EXPECT_EQ(answer(pause_session(app_, live_request(id)))["status"], "channel_full");
  EXPECT_EQ(view(id)["status"], "running");
  EXPECT_EQ(send(id, kThinking)["commands"].size(), session::kControlQueueCapacity);
  EXPECT_EQ(answer(pause_session(app_, live_request(id)))["status"], "ok");
}

TEST_F(LiveSessionsTest, ListenersGetEachEventAsItIsRecordedAndThenItsFindings) {
  const auto id = create_live();
  auto listener = app_.sessions.subscribe(id);
  ASSERT_TRUE(listener.has_value());
  send(id, {kThinking, kKeyCommand});
  std::vector<std::string> texts;
  for (const json& message : testing::received_updates(*listener)) {
    texts.push_back(message.value("type", "") + message.value("event", "") + " " +
                    message.value("kind", ""));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"thinking_delta ", "tool_call_start ",
                                             "detection secret_leak"}));
}

TEST_F(LiveSessionsTest, DeletingALiveSessionEndsItsListeners) {
  const auto id = create_live();
  auto listener = app_.sessions.subscribe(id);
  ASSERT_TRUE(listener.has_value());
  delete_session(app_, live_request(id));
  EXPECT_EQ(send(id, kThinking), json({{"error", "session not found"}, {"id", id}}));
  EXPECT_TRUE(std::holds_alternative<harness::broadcast::Closed>(listener->try_receive()));
}

}  // namespace
}  // namespace kelto::server::routes
