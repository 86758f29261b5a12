#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelto/sdk/event_json.hpp"

namespace kelto::sdk {
namespace {

using namespace std::chrono;
using nlohmann::json;

// 2026-01-02T03:04:05Z
const Timestamp kWholeSecond = Timestamp{seconds{1767323045}};

struct Case {
  const char* label;
  EventBody body;
  const char* expected;  // without the trailing "timestamp" member
};

std::string expected_text(const Case& c) {
  return std::string(c.expected) + R"(,"timestamp":"2026-01-02T03:04:05Z"})";
}

class EventJsonTest : public testing::TestWithParam<Case> {};

TEST_P(EventJsonTest, WritesMembersInDeclaredOrder) {
  const Case& c = GetParam();
  const AgentEvent event{c.body, kWholeSecond};
  const auto text = event_to_json(event);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, expected_text(c));

  // The value form holds the same document.
  const auto value = event_to_value(event);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, json::parse(*text));
}

const Case kCases[] = {
    {"started", event::Started{"a1", "fix \"bug\"\n"},
     R"({"type":"started","agent_id":"a1","task":"fix \"bug\"\n")"},
    {"completed", event::Completed{"a1", "done"},
     R"({"type":"completed","agent_id":"a1","summary":"done")"},
    {"failed", event::Failed{"a1", "boom"}, R"({"type":"failed","agent_id":"a1","error":"boom")"},
    {"forked", event::Forked{"p", "c", "sub"},
     R"({"type":"forked","parent_id":"p","child_id":"c","task":"sub")"},
    {"thinking_start", event::ThinkingStart{"a1"}, R"({"type":"thinking_start","agent_id":"a1")"},
    {"thinking_delta", event::ThinkingDelta{"a1", "hmm"},
     R"({"type":"thinking_delta","agent_id":"a1","text":"hmm")"},
    {"thinking_end", event::ThinkingEnd{"a1"}, R"({"type":"thinking_end","agent_id":"a1")"},
    {"tool_call_start", event::ToolCallStart{"a1", "search", json{{"query", "turn_0"}, {"n", 2}}},
     R"({"type":"tool_call_start","agent_id":"a1","tool":"search","args":{"n":2,"query":"turn_0"})"},
    {"tool_call_end", event::ToolCallEnd{"a1", "search", ToolResult{"ok", false, 50, 100}},
     R"({"type":"tool_call_end","agent_id":"a1","tool":"search","result":{"content":"ok","is_error":false,"duration_ms":50,"token_count":100})"},
    {"tool_call_cached", event::ToolCallCached{"a1", "search"},
     R"({"type":"tool_call_cached","agent_id":"a1","tool":"search")"},
    {"message_sent without recipient", event::MessageSent{"a1", std::nullopt, content::Text{"hi"}},
     R"({"type":"message_sent","from":"a1","to":null,"content":{"type":"text","text":"hi"})"},
    {"message_sent tool call",
     event::MessageSent{"a1", "b2", content::ToolCall{"grep", json::array({1, 2})}},
     R"({"type":"message_sent","from":"a1","to":"b2","content":{"type":"tool_call","name":"grep","args":[1,2]})"},
    {"message_received task", event::MessageReceived{"a1", "b2", content::Task{"plan"}},
     R"({"type":"message_received","from":"a1","to":"b2","content":{"type":"task","description":"plan"})"},
    {"message_received structured",
     event::MessageReceived{"a1", "b2", content::Structured{json{{"z", 1}, {"a", true}}}},
     R"({"type":"message_received","from":"a1","to":"b2","content":{"type":"structured","a":true,"z":1})"},
    {"token_usage", event::TokenUsage{"a1", 10, 20, 0, 18446744073709551615ull, "m"},
     R"({"type":"token_usage","agent_id":"a1","input":10,"output":20,"cache_read":0,"cache_write":18446744073709551615,"model":"m")"},
    {"context_pressure", event::ContextPressure{"a1", 1.0, 0.25},
     R"({"type":"context_pressure","agent_id":"a1","current_ratio":1.0,"trend":0.25)"},
    {"context_pressure not finite",
     event::ContextPressure{"a1", std::nan(""), -std::numeric_limits<double>::infinity()},
     R"({"type":"context_pressure","agent_id":"a1","current_ratio":null,"trend":null)"},
    {"state_transition", event::StateTransition{"a1", "idle", "busy", "go"},
     R"({"type":"state_transition","agent_id":"a1","from":"idle","to":"busy","condition":"go")"},
    {"output_delta", event::OutputDelta{"a1", "x"},
     R"({"type":"output_delta","agent_id":"a1","text":"x")"},
    {"output_complete non-ascii and control", event::OutputComplete{"a1", "caf\xC3\xA9 \x01"},
     "{\"type\":\"output_complete\",\"agent_id\":\"a1\",\"content\":\"caf\xC3\xA9 \\u0001\""},
};

INSTANTIATE_TEST_SUITE_P(AllKinds, EventJsonTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           std::string name = param.param.label;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(EventJson, EveryKindHasItsTypeTag) {
  // One case per kind above, and the tag matches the kind's declared name.
  std::vector<bool> seen(kEventKindCount);
  for (const Case& c : kCases) {
    const AgentEvent event{c.body, kWholeSecond};
    seen[static_cast<std::size_t>(event.kind())] = true;
    EXPECT_EQ(event_to_value(event)->at("type"), std::string(event.type_name()));
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(kEventKindCount));
}

TEST(EventJson, NonAsciiTextIsWrittenAsUtf8) {
  const AgentEvent event{event::OutputDelta{"a", "caf\xC3\xA9 \xE2\x9C\x93"}, kWholeSecond};
  EXPECT_NE(event_to_json(event)->find("caf\xC3\xA9 \xE2\x9C\x93"), std::string::npos);
}

TEST(EventJson, InvalidUtf8IsReplacedSoTheTextStaysValidJson) {
  const AgentEvent event{event::OutputDelta{"a", "bad \xFF\xC3 end"}, kWholeSecond};
  const auto text = event_to_json(event);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(json::parse(*text).at("text"), "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(EventJson, StructuredContentThatIsNotAnObjectFails) {
  for (const json& value : {json::array({1}), json("text"), json(3), json(nullptr)}) {
    const AgentEvent event{event::MessageSent{"a", "b", content::Structured{value}}, kWholeSecond};
    std::string out = "kept";
    EXPECT_FALSE(append_event_json(out, event)) << value;
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(event_to_json(event).has_value());
    EXPECT_FALSE(event_to_value(event).has_value());
  }
}

TEST(EventJson, ValueFormOrdersMembersByName) {
  const AgentEvent event{event::Started{"a1", "t"}, kWholeSecond};
  EXPECT_EQ(event_to_value(event)->dump(),
            R"({"agent_id":"a1","task":"t","timestamp":"2026-01-02T03:04:05Z","type":"started"})");
}

TEST(EventJson, NewEventsAreStampedWithTheCurrentTime) {
  const Timestamp before = now();
  const AgentEvent event{event::ThinkingEnd{"a"}};
  EXPECT_GE(event.timestamp, before);
  EXPECT_LE(event.timestamp, now());
}

}  // namespace
}  // namespace kelto::sdk
