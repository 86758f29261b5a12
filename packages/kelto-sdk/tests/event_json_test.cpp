/*
 * Checks that agent events are written as JSON and read back unchanged. One table of events drives
 * two parameterised tests: the first compares the written text exactly, the second feeds the value
 * and the text form to the reader. A fixed timestamp keeps the expected text constant. Single
 * tests cover text encoding, content that cannot be written, member order and default timestamps.
 * A second table lists values the reader must refuse, each with the member it must blame.
 */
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
  // The member event_from_value refuses in what was written, if any.
  const char* unreadable = nullptr;
};

// The expected texts stop before the object's closing brace, so that the timestamp and the brace
// can be added here. The writer has to use the Z suffix, although the reader also takes +00:00.
std::string expected_text(const Case& c) {
  return std::string(c.expected) + R"(,"timestamp":"2026-01-02T03:04:05Z"})";
}

class EventJsonTest : public testing::TestWithParam<Case> {};

TEST_P(EventJsonTest, WritesMembersInDeclaredOrder) {
  const Case& c = GetParam();
  const AgentEvent event{c.body, kWholeSecond};
  const auto text = event_to_json(event);
  // Stops the test here on failure, since the next line dereferences the optional.
  ASSERT_TRUE(text.has_value());
  // Compared as text, because parsing it first would hide the order of the members.
  EXPECT_EQ(*text, expected_text(c));

  // The value form holds the same document.
  const auto value = event_to_value(event);
  ASSERT_TRUE(value.has_value());
  // nlohmann compares objects by member name and value, so the order in the text plays no part
  // here.
  EXPECT_EQ(*value, json::parse(*text));
}

TEST_P(EventJsonTest, ReadsBackEqualFromValueAndText) {
  const Case& c = GetParam();
  const AgentEvent event{c.body, kWholeSecond};
  // Both optionals are dereferenced unchecked, so an event that cannot be written does not belong
  // in kCases; such events have their own test below.
  for (const json& written : {*event_to_value(event), json::parse(*event_to_json(event))}) {
    const auto read = event_from_value(written);
    // Used for the ratios that are not finite: they are written as null, which the reader refuses.
    // Both ratios are null in that case, and the first in written order, current_ratio, is the one
    // reported.
    if (c.unreadable != nullptr) {
      ASSERT_TRUE(std::holds_alternative<EventReadError>(read)) << written;
      EXPECT_EQ(std::get<EventReadError>(read).member, c.unreadable);
    } else {
      // The streamed text is evaluated only when the assertion fails, which is when the variant
      // holds the error.
      ASSERT_TRUE(std::holds_alternative<AgentEvent>(read))
          << std::get<EventReadError>(read).message;
      EXPECT_EQ(std::get<AgentEvent>(read), event) << written;
    }
  }
}

// Each event kind needs at least one entry, or EveryKindHasItsTypeTag fails. Members stand in the
// order the writer gives them, but those inside args are sorted by nlohmann, so n comes before
// query. Structured content puts its own members beside the type tag: z and a come out as type, a,
// z. The token_usage entry holds the largest 64-bit count, which must not lose digits, and a ratio
// of 1.0 must keep its fraction.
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
     R"({"type":"context_pressure","agent_id":"a1","current_ratio":null,"trend":null)",
     "current_ratio"},
    {"state_transition", event::StateTransition{"a1", "idle", "busy", "go"},
     R"({"type":"state_transition","agent_id":"a1","from":"idle","to":"busy","condition":"go")"},
    {"output_delta", event::OutputDelta{"a1", "x"},
     R"({"type":"output_delta","agent_id":"a1","text":"x")"},
    {"output_complete non-ascii and control", event::OutputComplete{"a1", "caf\xC3\xA9 \x01"},
     "{\"type\":\"output_complete\",\"agent_id\":\"a1\",\"content\":\"caf\xC3\xA9 \\u0001\""},
};

INSTANTIATE_TEST_SUITE_P(AllKinds, EventJsonTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           // Test names may hold only letters, digits and underscores, so
                           // "message_sent tool call" becomes message_sent_tool_call. Labels must
                           // still differ after this change, as GoogleTest refuses duplicate
                           // names.
                           std::string name = param.param.label;
                           for (char& ch : name) {
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(EventJson, EveryKindHasItsTypeTag) {
  // One case per kind above, and the tag matches the kind's declared name.
  std::vector<bool> seen(kEventKindCount);
  for (const Case& c : kCases) {
    const AgentEvent event{c.body, kWholeSecond};
    // Marks a slot instead of counting events, so kinds with several entries, such as
    // message_sent, count once.
    seen[static_cast<std::size_t>(event.kind())] = true;
    EXPECT_EQ(event_to_value(event)->at("type"), std::string(event.type_name()));
  }
  // A kind without an entry in kCases leaves its slot false and makes the count too small.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(kEventKindCount));
}

TEST(EventJson, NonAsciiTextIsWrittenAsUtf8) {
  const AgentEvent event{event::OutputDelta{"a", "caf\xC3\xA9 \xE2\x9C\x93"}, kWholeSecond};
  EXPECT_NE(event_to_json(event)->find("caf\xC3\xA9 \xE2\x9C\x93"), std::string::npos);
}

TEST(EventJson, InvalidUtf8IsReplacedSoTheTextStaysValidJson) {
  // FF can never start a sequence, and C3 needs a continuation byte but is followed by a space.
  // Each is replaced by a U+FFFD of its own, and the space stays.
  const AgentEvent event{event::OutputDelta{"a", "bad \xFF\xC3 end"}, kWholeSecond};
  const auto text = event_to_json(event);
  ASSERT_TRUE(text.has_value());
  // json::parse throws on malformed UTF-8, so getting as far as the comparison already shows that
  // the text is well formed.
  EXPECT_EQ(json::parse(*text).at("text"), "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(EventJson, StructuredContentThatIsNotAnObjectFails) {
  // The members of structured content are merged into the object that holds the type tag, which
  // works only for an object. An array, a string, a number and null must all fail.
  for (const json& value : {json::array({1}), json("text"), json(3), json(nullptr)}) {
    const AgentEvent event{event::MessageSent{"a", "b", content::Structured{value}}, kWholeSecond};
    // Text already in the buffer must survive a failed append with nothing added, so a caller can
    // keep using the same buffer.
    std::string out = "kept";
    EXPECT_FALSE(append_event_json(out, event)) << value;
    EXPECT_EQ(out, "kept");
    // The other two forms report the same failure with an empty optional.
    EXPECT_FALSE(event_to_json(event).has_value());
    EXPECT_FALSE(event_to_value(event).has_value());
  }
}

TEST(EventJson, ValueFormOrdersMembersByName) {
  const AgentEvent event{event::Started{"a1", "t"}, kWholeSecond};
  // nlohmann keeps object members sorted by name, so type comes last here, while the text form
  // begins with it.
  EXPECT_EQ(event_to_value(event)->dump(),
            R"({"agent_id":"a1","task":"t","timestamp":"2026-01-02T03:04:05Z","type":"started"})");
}

TEST(EventJson, NewEventsAreStampedWithTheCurrentTime) {
  // The stamp is held between two clock readings, as its exact value cannot be known. Equality is
  // allowed because the readings may fall on the same tick.
  const Timestamp before = now();
  const AgentEvent event{event::ThinkingEnd{"a"}};
  EXPECT_GE(event.timestamp, before);
  EXPECT_LE(event.timestamp, now());
}

// Reads a value that must be valid. On an error it records a failure and returns a default event,
// because the ASSERT macros return without a value and cannot be used in a function that returns
// one.
AgentEvent read_ok(const json& value) {
  auto read = event_from_value(value);
  if (auto* error = std::get_if<EventReadError>(&read)) {
    ADD_FAILURE() << value << ": " << error->message;
    return {};
  }
  return std::get<AgentEvent>(std::move(read));
}

TEST(EventReader, TimestampsWithFractionsReadBackExactly) {
  using namespace std::chrono;
  // One fraction for each width that append_rfc3339 can write: none, 3, 6 and 9 digits. The 7 ms
  // case would expose a reader that forgets to scale, since .007 would then become 7 ns.
  for (const nanoseconds fraction : {nanoseconds{0}, nanoseconds{milliseconds{7}},
                                     nanoseconds{microseconds{123456}}, nanoseconds{1}}) {
    const AgentEvent event{event::ThinkingStart{"a"}, kWholeSecond + fraction};
    EXPECT_EQ(read_ok(*event_to_value(event)), event) << fraction.count();
  }
}

TEST(EventReader, MissingTimestampMeansNow) {
  const Timestamp before = now();
  // Only an absent timestamp is filled in. One given as null or as a number is refused, as
  // kBadCases shows.
  const AgentEvent event = read_ok(json{{"type", "thinking_end"}, {"agent_id", "a"}});
  EXPECT_GE(event.timestamp, before);
  EXPECT_LE(event.timestamp, now());
}

// Forms the writer does not produce but that mean the same event.
TEST(EventReader, AcceptsEquivalentForms) {
  // Unknown members are ignored, and an absent recipient means none. Null is a valid args value,
  // although leaving args out is an error. Structured content with only its type gives an empty
  // object. Signed counts are accepted as long as they are not negative, and an integer may stand
  // for a ratio, so -2 reads as -2.0.
  const struct {
    const char* label;
    json value;
    EventBody expected;
  } cases[] = {
      {"members in any order, unknown members ignored",
       json::parse(R"({"task":"t","extra":[1],"agent_id":"a","type":"started"})"),
       event::Started{"a", "t"}},
      {"message_sent without a to member",
       json::parse(
           R"({"type":"message_sent","from":"a","content":{"type":"task","description":"d"}})"),
       event::MessageSent{"a", std::nullopt, content::Task{"d"}}},
      {"structured content with no other member",
       json::parse(
           R"({"type":"message_received","from":"a","to":"b","content":{"type":"structured"}})"),
       event::MessageReceived{"a", "b", content::Structured{json::object()}}},
      {"null args",
       json::parse(R"({"type":"tool_call_start","agent_id":"a","tool":"t","args":null})"),
       event::ToolCallStart{"a", "t", nullptr}},
      {"counts held as signed integers, as a Python dict gives them",
       json{{"type", "token_usage"},
            {"agent_id", "a"},
            {"input", std::int64_t{5}},
            {"output", std::int64_t{0}},
            {"cache_read", 7u},
            {"cache_write", 8},
            {"model", "m"}},
       event::TokenUsage{"a", 5, 0, 7, 8, "m"}},
      {"whole ratios written as integers",
       json::parse(R"({"type":"context_pressure","agent_id":"a","current_ratio":1,"trend":-2})"),
       event::ContextPressure{"a", 1.0, -2.0}},
  };
  for (const auto& c : cases) {
    json value = c.value;
    // Gives each entry a fixed time to compare with. It is written with +00:00 where the writer
    // puts Z, so this loop also checks that the reader takes both.
    value["timestamp"] = "2026-01-02T03:04:05+00:00";
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(read_ok(value), (AgentEvent{c.expected, kWholeSecond})) << c.label;
  }
}

// A value the reader must refuse. The member is a dotted path for a nested fault, such as
// result.is_error, and is empty when the value is not an object at all.
struct BadCase {
  const char* label;
  json value;
  const char* member;
};

// Type tags must match exactly, so "start" and "Started" both fail. With several faults the first
// in written order is named: the forked entry has numbers for child_id and task, and child_id is
// blamed. Counts must be integers from 0 to 18446744073709551615; one more is parsed by nlohmann
// as a float and refused, as is 3.0. A null recipient is wrong for message_received, though
// message_sent allows it. NaN and infinity are built in code because JSON text cannot express
// them.
const BadCase kBadCases[] = {
    {"array", json::array({1}), ""},
    {"string", "started", ""},
    {"null", nullptr, ""},
    {"no type", json::parse(R"({"agent_id":"a"})"), "type"},
    {"type not a string", json::parse(R"({"type":3,"agent_id":"a"})"), "type"},
    {"unknown type", json::parse(R"({"type":"start","agent_id":"a","task":"t"})"), "type"},
    {"type in another case", json::parse(R"({"type":"Started","agent_id":"a","task":"t"})"),
     "type"},
    {"missing text", json::parse(R"({"type":"started","agent_id":"a"})"), "task"},
    {"text as number", json::parse(R"({"type":"started","agent_id":1,"task":"t"})"), "agent_id"},
    {"text as null", json::parse(R"({"type":"output_complete","agent_id":"a","content":null})"),
     "content"},
    {"first fault in written order",
     json::parse(R"({"type":"forked","parent_id":"p","child_id":2,"task":3})"), "child_id"},
    {"missing args", json::parse(R"({"type":"tool_call_start","agent_id":"a","tool":"t"})"),
     "args"},
    {"negative count",
     json::parse(
         R"({"type":"token_usage","agent_id":"a","input":-1,"output":0,"cache_read":0,"cache_write":0,"model":"m"})"),
     "input"},
    {"fractional count",
     json::parse(
         R"({"type":"token_usage","agent_id":"a","input":1,"output":2.5,"cache_read":0,"cache_write":0,"model":"m"})"),
     "output"},
    {"whole count written as a float",
     json::parse(
         R"({"type":"token_usage","agent_id":"a","input":1,"output":2,"cache_read":3.0,"cache_write":0,"model":"m"})"),
     "cache_read"},
    {"count beyond 64 bits",
     json::parse(
         R"({"type":"token_usage","agent_id":"a","input":1,"output":2,"cache_read":3,"cache_write":18446744073709551616,"model":"m"})"),
     "cache_write"},
    {"count as text",
     json::parse(
         R"({"type":"token_usage","agent_id":"a","input":"1","output":2,"cache_read":3,"cache_write":4,"model":"m"})"),
     "input"},
    {"count as boolean",
     json::parse(
         R"({"type":"token_usage","agent_id":"a","input":true,"output":2,"cache_read":3,"cache_write":4,"model":"m"})"),
     "input"},
    {"null ratio",
     json::parse(R"({"type":"context_pressure","agent_id":"a","current_ratio":null,"trend":0})"),
     "current_ratio"},
    {"ratio as text",
     json::parse(R"({"type":"context_pressure","agent_id":"a","current_ratio":0.5,"trend":"0.1"})"),
     "trend"},
    {"NaN ratio",
     json{{"type", "context_pressure"},
          {"agent_id", "a"},
          {"current_ratio", std::nan("")},
          {"trend", 0.0}},
     "current_ratio"},
    {"infinite ratio",
     json{{"type", "context_pressure"},
          {"agent_id", "a"},
          {"current_ratio", 0.5},
          {"trend", -std::numeric_limits<double>::infinity()}},
     "trend"},
    {"result not an object",
     json::parse(R"({"type":"tool_call_end","agent_id":"a","tool":"t","result":"ok"})"), "result"},
    {"result without is_error",
     json::parse(
         R"({"type":"tool_call_end","agent_id":"a","tool":"t","result":{"content":"ok","duration_ms":1,"token_count":2}})"),
     "result.is_error"},
    {"is_error as number",
     json::parse(
         R"({"type":"tool_call_end","agent_id":"a","tool":"t","result":{"content":"ok","is_error":0,"duration_ms":1,"token_count":2}})"),
     "result.is_error"},
    {"negative duration",
     json::parse(
         R"({"type":"tool_call_end","agent_id":"a","tool":"t","result":{"content":"ok","is_error":false,"duration_ms":-5,"token_count":2}})"),
     "result.duration_ms"},
    {"recipient as number",
     json::parse(
         R"({"type":"message_sent","from":"a","to":7,"content":{"type":"text","text":"hi"}})"),
     "to"},
    {"null recipient where one is required",
     json::parse(
         R"({"type":"message_received","from":"a","to":null,"content":{"type":"text","text":"hi"}})"),
     "to"},
    {"no content", json::parse(R"({"type":"message_received","from":"a","to":"b"})"), "content"},
    {"content as text",
     json::parse(R"({"type":"message_received","from":"a","to":"b","content":"hi"})"), "content"},
    {"content without type",
     json::parse(R"({"type":"message_sent","from":"a","to":"b","content":{"text":"hi"}})"),
     "content.type"},
    {"unknown content type",
     json::parse(
         R"({"type":"message_sent","from":"a","to":"b","content":{"type":"image","text":"hi"}})"),
     "content.type"},
    {"text content without text",
     json::parse(
         R"({"type":"message_sent","from":"a","to":"b","content":{"type":"text","content":"hi"}})"),
     "content.text"},
    {"tool call content without args",
     json::parse(
         R"({"type":"message_sent","from":"a","to":"b","content":{"type":"tool_call","name":"grep"}})"),
     "content.args"},
    {"tool call content with a numeric name",
     json::parse(
         R"({"type":"message_sent","from":"a","to":"b","content":{"type":"tool_call","name":1,"args":[]}})"),
     "content.name"},
    {"task content without description",
     json::parse(R"({"type":"message_sent","from":"a","to":"b","content":{"type":"task"}})"),
     "content.description"},
    {"timestamp as number",
     json::parse(R"({"type":"thinking_end","agent_id":"a","timestamp":1767323045})"), "timestamp"},
    {"null timestamp", json::parse(R"({"type":"thinking_end","agent_id":"a","timestamp":null})"),
     "timestamp"},
    {"malformed timestamp",
     json::parse(R"({"type":"thinking_end","agent_id":"a","timestamp":"2026-01-02 03:04:05Z"})"),
     "timestamp"},
    {"timestamp in another offset",
     json::parse(
         R"({"type":"thinking_end","agent_id":"a","timestamp":"2026-01-02T03:04:05+01:00"})"),
     "timestamp"},
};

class EventReaderRefuses : public testing::TestWithParam<BadCase> {};

// Checks which member is blamed as well as the refusal itself, so an entry cannot pass because of
// some other fault in its value.
TEST_P(EventReaderRefuses, NamingTheMemberAtFault) {
  const BadCase& c = GetParam();
  const auto read = event_from_value(c.value);
  // Must come before std::get, which throws if the reader accepted the value.
  ASSERT_TRUE(std::holds_alternative<EventReadError>(read)) << c.value;
  const EventReadError& error = std::get<EventReadError>(read);
  EXPECT_EQ(error.member, c.member) << error.message;
  // The message names the member, unless the value itself is at fault.
  if (!error.member.empty()) {
    // Searching with the quotes included keeps a short name such as "to" from matching inside
    // another word, and makes a nested path such as "content.type" appear whole.
    EXPECT_NE(error.message.find('"' + error.member + '"'), std::string::npos) << error.message;
  }
}

INSTANTIATE_TEST_SUITE_P(BadInputs, EventReaderRefuses, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& param) {
                           // The same conversion as for AllKinds: "NaN ratio" becomes NaN_ratio,
                           // and labels must remain distinct within this table.
                           std::string name = param.param.label;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kelto::sdk
