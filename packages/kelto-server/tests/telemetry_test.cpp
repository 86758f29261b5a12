// Trace and log exports in: both encodings read alike, bodies that do not
// read are refused as exporters expect, gzip is inflated under its limit, and
// an agent's spans become one live session's events in time order, however
// the exports split them.
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <zlib.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "otlp.pb.h"
#include "otlp/inflate.hpp"
#include "otlp/telemetry.hpp"
#include "route_testing.hpp"
#include "routes/handlers.hpp"

namespace kelto::server::telemetry_testing {
namespace {

using nlohmann::json;
namespace pb = ::kelto::otlp;

constexpr const char* kTrace = "5B8EFFF798038103D269B633813FC60C";
constexpr const char* kOtherTrace = "0123456789abcdef0123456789abcdef";

// --- building exports -------------------------------------------------------

json any_value(const json& value) {
  if (value.is_string()) return {{"stringValue", value}};
  if (value.is_boolean()) return {{"boolValue", value}};
  if (value.is_number_integer()) return {{"intValue", std::to_string(value.get<std::int64_t>())}};
  if (value.is_number()) return {{"doubleValue", value}};
  json values = json::array();
  if (value.is_array()) {
    for (const json& item : value) values.push_back(any_value(item));
    return {{"arrayValue", {{"values", values}}}};
  }
  for (const auto& [key, item] : value.items()) {
    values.push_back({{"key", key}, {"value", any_value(item)}});
  }
  return {{"kvlistValue", {{"values", values}}}};
}

json attributes(const json& object) {
  json list = json::array();
  for (const auto& [key, value] : object.items()) {
    list.push_back({{"key", key}, {"value", any_value(value)}});
  }
  return list;
}

struct SpanFields {
  std::string id;
  std::string parent;
  std::string name;
  std::uint64_t start_ms;
  std::uint64_t end_ms;
  json attributes;
  int status = 0;
  std::string trace = kTrace;
};

constexpr std::uint64_t kEpochMs = 1'765'000'000'000;

std::string nanos(std::uint64_t ms) { return std::to_string((kEpochMs + ms) * 1'000'000); }

json span_json(const SpanFields& fields) {
  json span = {{"traceId", fields.trace},
               {"spanId", fields.id},
               {"name", fields.name},
               {"kind", 1},
               {"startTimeUnixNano", nanos(fields.start_ms)},
               {"endTimeUnixNano", nanos(fields.end_ms)},
               {"attributes", attributes(fields.attributes)},
               {"status", fields.status ? json{{"code", fields.status}} : json::object()}};
  if (!fields.parent.empty()) span["parentSpanId"] = fields.parent;
  return span;
}

std::string trace_export(const std::vector<SpanFields>& specs, const std::string& scope = "agents") {
  json spans = json::array();
  for (const auto& fields : specs) spans.push_back(span_json(fields));
  return json{{"resourceSpans",
               {{{"resource", {{"attributes", attributes({{"service.name", "shop"}})}}},
                 {"scopeSpans", {{{"scope", {{"name", scope}}}, {"spans", spans}}}}}}}}
      .dump();
}

// The bytes compressed as gzip, or with `wrapping` zlib's window bits say
// (MAX_WBITS: the zlib format, as HTTP's deflate).
std::string gzip(const std::string& bytes, int wrapping = 16 + MAX_WBITS) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, wrapping, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// --- the spans of one agent run ----------------------------------------------

const json kAskWeather = json::array(
    {{{"role", "user"}, {"parts", {{{"type", "text"}, {"content", "Weather in Paris?"}}}}}});

SpanFields chat(std::string id, std::uint64_t start, json input, json output) {
  return {std::move(id),
          "a000000000000001",
          "chat gpt-4",
          start,
          start + 10,
          {{"gen_ai.operation.name", "chat"},
           {"gen_ai.request.model", "gpt-4"},
           {"gen_ai.usage.input_tokens", 50},
           {"gen_ai.usage.output_tokens", 7},
           {"gen_ai.usage.cache_read.input_tokens", 20},
           {"gen_ai.input.messages", input.dump()},
           {"gen_ai.output.messages", output.dump()}}};
}

SpanFields tool(std::string id, std::uint64_t start, std::string result, int status = 0) {
  return {std::move(id),
          "a000000000000001",
          "execute_tool get_weather",
          start,
          start + 250,
          {{"gen_ai.operation.name", "execute_tool"},
           {"gen_ai.tool.name", "get_weather"},
           {"gen_ai.tool.call.arguments", R"({"city":"Paris"})"},
           {"gen_ai.tool.call.result", std::move(result)}},
          status};
}

SpanFields agent_span(std::uint64_t end, json extra = json::object()) {
  json attributes = {{"gen_ai.operation.name", "invoke_agent"},
                     {"gen_ai.agent.name", "weather"},
                     {"gen_ai.conversation.id", "conv-1"},
                     {"final_result", "It rains."}};
  attributes.update(extra);
  return {"a000000000000001", "", "invoke_agent weather", 0, end, attributes};
}

const json kCallWeather = json::array(
    {{{"role", "assistant"},
      {"parts",
       {{{"type", "reasoning"}, {"content", "I should look it up"}},
        {{"type", "tool_call"}, {"name", "get_weather"}, {"arguments", {{"city", "Paris"}}}}}}}});
const json kSaidRain =
    json::array({{{"role", "assistant"}, {"parts", {{{"type", "text"}, {"content", "It rains."}}}}}});

json after_tool() {
  json history = kAskWeather;
  history.push_back(kCallWeather[0]);
  history.push_back({{"role", "user"},
                     {"parts",
                      {{{"type", "tool_call_response"},
                        {"name", "get_weather"},
                        {"result", "rain"}}}}});
  return history;
}

// --- the receiver ------------------------------------------------------------

class TelemetryTest : public ::testing::Test {
 protected:
  http::Response post(const char* path, std::string body,
                      std::string type = "application/json", std::string coding = {},
                      std::string query = {}) {
    auto request = testing::json_request(http::Method::post, std::move(body), std::move(type));
    request.path = path;
    request.query = std::move(query);
    if (!coding.empty()) request.headers.emplace_back("Content-Encoding", std::move(coding));
    return receive(request);
  }
  // The receiver's answer to a request for its path.
  http::Response receive(const http::Request& request) {
    auto future = boost::asio::co_spawn(context_,
                                        request.path == "/v1/logs"
                                            ? routes::otlp_logs(*app_, request)
                                            : routes::otlp_traces(*app_, request),
                                        boost::asio::use_future);
    context_.run();
    context_.restart();
    return std::get<http::Response>(future.get());
  }
  http::Response traces(const std::vector<SpanFields>& specs) {
    return post("/v1/traces", trace_export(specs));
  }

  json sessions() {
    http::Request request;
    return testing::answer(routes::list_sessions(*app_, request))["sessions"];
  }
  // The session's events, oldest first, as "type" or "type:detail".
  std::vector<std::string> events(const std::string& id) {
    http::Request request;
    request.params = {{"id", id}};
    std::vector<std::string> seen;
    const json got = testing::answer(routes::session_audit(*app_, request));
    for (const json& event : got["events"]) {
      std::string line = event["type"];
      if (event.contains("tool")) line += ":" + event["tool"].get<std::string>();
      if (event.contains("content") && event["content"].contains("text")) {
        line += ":" + event["content"]["text"].get<std::string>();
      }
      if (event.contains("task")) line += ":" + event["task"].get<std::string>();
      seen.push_back(line);
    }
    return seen;
  }
  json audit(const std::string& id) {
    http::Request request;
    request.params = {{"id", id}};
    return testing::answer(routes::session_audit(*app_, request))["events"];
  }

  boost::asio::io_context context_;
  std::unique_ptr<App> app_ = std::make_unique<App>();
};

// --- reading -----------------------------------------------------------------

TEST(OtlpRead, BothEncodingsReadTheSameExport) {
  pb::ExportTraceServiceRequest request;
  auto* resource_spans = request.add_resource_spans();
  auto* service = resource_spans->mutable_resource()->add_attributes();
  service->set_key("service.name");
  service->mutable_value()->set_string_value("shop");
  auto* scope_spans = resource_spans->add_scope_spans();
  scope_spans->mutable_scope()->set_name("pydantic-ai");
  auto* span = scope_spans->add_spans();
  span->set_trace_id(std::string("\x5b\x8e\xff\xf7\x98\x03\x81\x03\xd2\x69\xb6\x33\x81\x3f\xc6\x0c", 16));
  span->set_span_id(std::string("\xee\xe1\x9b\x7e\xc3\xc1\xb1\x74", 8));
  span->set_parent_span_id(std::string("\xee\xe1\x9b\x7e\xc3\xc1\xb1\x73", 8));
  span->set_name("execute_tool get_weather");
  span->set_kind(1);
  span->set_start_time_unix_nano(1544712660000000000);
  span->set_end_time_unix_nano(1544712661000000000);
  auto add = [&](const char* key) {
    auto* item = span->add_attributes();
    item->set_key(key);
    return item->mutable_value();
  };
  add("text")->set_string_value("rainy");
  add("flag")->set_bool_value(true);
  add("count")->set_int_value(-12);
  add("ratio")->set_double_value(0.5);
  auto* list = add("list")->mutable_array_value();
  list->add_values()->set_int_value(1);
  list->add_values()->set_string_value("two");
  auto* nested = add("object")->mutable_kvlist_value()->add_values();
  nested->set_key("inner");
  nested->mutable_value()->set_bool_value(false);
  add("bytes")->set_bytes_value("hi!");
  auto* event = span->add_events();
  event->set_name("exception");
  event->set_time_unix_nano(1544712660500000000);
  auto* message = event->add_attributes();
  message->set_key("exception.message");
  message->mutable_value()->set_string_value("boom");
  span->mutable_status()->set_code(pb::Status::STATUS_CODE_ERROR);
  span->mutable_status()->set_message("tool failed");

  const json as_json = R"({"resourceSpans": [{
    "resource": {"attributes": [{"key": "service.name", "value": {"stringValue": "shop"}}]},
    "scopeSpans": [{"scope": {"name": "pydantic-ai", "version": "2"}, "spans": [{
      "traceId": "5B8EFFF798038103D269B633813FC60C", "spanId": "EEE19B7EC3C1B174",
      "parentSpanId": "eee19b7ec3c1b173", "name": "execute_tool get_weather", "kind": 1,
      "startTimeUnixNano": "1544712660000000000", "endTimeUnixNano": 1544712661000000000,
      "attributes": [
        {"key": "text", "value": {"stringValue": "rainy"}},
        {"key": "flag", "value": {"boolValue": true}},
        {"key": "count", "value": {"intValue": "-12"}},
        {"key": "ratio", "value": {"doubleValue": 0.5}},
        {"key": "list", "value": {"arrayValue": {"values": [{"intValue": 1}, {"stringValue": "two"}]}}},
        {"key": "object", "value": {"kvlistValue": {"values": [{"key": "inner", "value": {"boolValue": false}}]}}},
        {"key": "bytes", "value": {"bytesValue": "aGkh"}}],
      "events": [{"name": "exception", "timeUnixNano": "1544712660500000000",
                  "attributes": [{"key": "exception.message", "value": {"stringValue": "boom"}}]}],
      "droppedAttributesCount": 0, "unknownField": {"ignored": true},
      "status": {"code": 2, "message": "tool failed"}}]}]}]})"_json;

  const auto from_protobuf = otlp::read_traces_protobuf(request.SerializeAsString());
  const auto from_json = otlp::read_traces_json(as_json.dump());
  for (const auto* read : {&from_protobuf, &from_json}) {
    ASSERT_TRUE(std::holds_alternative<otlp::Traces>(*read))
        << std::get<otlp::DecodeError>(*read).message;
    const auto& traces = std::get<otlp::Traces>(*read);
    ASSERT_EQ(traces.spans.size(), 1u);
    const otlp::Span& read_span = traces.spans[0];
    EXPECT_EQ(read_span.trace_id, "5b8efff798038103d269b633813fc60c");
    EXPECT_EQ(read_span.span_id, "eee19b7ec3c1b174");
    EXPECT_EQ(read_span.parent_span_id, "eee19b7ec3c1b173");
    EXPECT_EQ(read_span.kind, 1);
    EXPECT_EQ(read_span.start_ns, 1544712660000000000u);
    EXPECT_EQ(read_span.end_ns, 1544712661000000000u);
    EXPECT_EQ(read_span.scope, "pydantic-ai");
    EXPECT_EQ(read_span.status, otlp::StatusCode::error);
    EXPECT_EQ(read_span.status_message, "tool failed");
    json seen = json::object();
    for (const auto& item : read_span.attributes.items) seen[item.key] = item.value;
    EXPECT_EQ(seen, json::parse(R"({"text": "rainy", "flag": true, "count": -12, "ratio": 0.5,
        "list": [1, "two"], "object": {"inner": false}, "bytes": "aGkh"})"));
    ASSERT_EQ(read_span.events.size(), 1u);
    EXPECT_EQ(read_span.events[0].attributes.text("exception.message"), "boom");
    EXPECT_EQ(traces.resources.at(read_span.resource).text("service.name"), "shop");
  }
}

// What nlohmann's DOM would have made of the same text: a repeated key means
// its last value, numbers are read to the last digit, escapes are decoded.
TEST(OtlpRead, JsonReadsAsAJsonValueWould) {
  const auto read = otlp::read_traces_json(R"({"resourceSpans": [{"scopeSpans": [
    {"scope": {"name": "first"}, "spans": []},
    {"scope": {"name": "ignored"}, "scope": {"name": "pydantic-ai"}, "spans": [{
      "name": "first", "name": "chat",
      "attributes": [
        {"key": "precise", "value": {"doubleValue": 0.30000000000000004}},
        {"key": "small", "value": {"doubleValue": 5e-324}},
        {"key": "escaped", "value": {"stringValue": "tab\there \u00e9 \ud83d\ude00 \u0000end"}},
        {"key": "not escapes", "value": {"stringValue": "\\udc00 \\\ud83d\ude00"}},
        {"key": "list", "value": {"kvlistValue": {"values": [
          {"key": "a", "value": {"intValue": 1}}, {"key": "a", "value": {"intValue": 2}}]}}}]}]}]}]})");
  ASSERT_TRUE(std::holds_alternative<otlp::Traces>(read)) << std::get<otlp::DecodeError>(read).message;
  const auto& span = std::get<otlp::Traces>(read).spans.at(0);
  EXPECT_EQ(span.scope, "pydantic-ai");
  EXPECT_EQ(span.name, "chat");
  EXPECT_EQ(span.attributes.find("precise")->get<double>(), 0.30000000000000004);
  EXPECT_EQ(span.attributes.find("small")->get<double>(), 5e-324);
  EXPECT_EQ(span.attributes.text("escaped"), std::string("tab\there \xc3\xa9 \xf0\x9f\x98\x80 \0end", 21));
  EXPECT_EQ(span.attributes.text("not escapes"), "\\udc00 \\\xf0\x9f\x98\x80");
  EXPECT_EQ(*span.attributes.find("list"), json::parse(R"({"a": 2})"));
}

TEST(OtlpRead, RefusesBodiesThatDoNotRead) {
  pb::ExportTraceServiceRequest valid;
  auto* span = valid.add_resource_spans()->add_scope_spans()->add_spans();
  span->set_name("a span with a long enough name to cut");
  const std::string bytes = valid.SerializeAsString();

  // Values nested past the limit, in both encodings.
  pb::ExportTraceServiceRequest deep;
  auto* value = deep.add_resource_spans()->add_scope_spans()->add_spans()->add_attributes();
  auto* any = value->mutable_value();
  json deep_json = {{"stringValue", "bottom"}};
  for (int level = 0; level < 40; ++level) {
    any = any->mutable_array_value()->add_values();
    deep_json = {{"arrayValue", {{"values", {deep_json}}}}};
  }
  const std::string deep_json_body =
      json{{"resourceSpans",
            {{{"scopeSpans",
               {{{"spans", {{{"attributes", {{{"key", "deep"}, {"value", deep_json}}}}}}}}}}}}}}
          .dump();

  const struct {
    const char* what;
    otlp::Encoding encoding;
    std::string body;
  } cases[] = {
      {"cut short", otlp::Encoding::protobuf, bytes.substr(0, bytes.size() - 5)},
      {"not protobuf", otlp::Encoding::protobuf, "\xff\xff\xff\xff\xff"},
      {"nested too deeply", otlp::Encoding::protobuf, deep.SerializeAsString()},
      {"not JSON", otlp::Encoding::json, "{\"resourceSpans\": ["},
      {"not an object", otlp::Encoding::json, "[]"},
      {"resourceSpans not an array", otlp::Encoding::json, R"({"resourceSpans": {}})"},
      {"spans holding a text", otlp::Encoding::json,
       R"({"resourceSpans": [{"scopeSpans": [{"spans": ["span"]}]}]})"},
      {"a time that is not a number", otlp::Encoding::json,
       R"({"resourceSpans": [{"scopeSpans": [{"spans": [{"startTimeUnixNano": "soon"}]}]}]})"},
      {"an int that is a fraction", otlp::Encoding::json,
       R"({"resourceSpans": [{"scopeSpans": [{"spans": [{"attributes": [{"key": "n", "value": {"intValue": 1.5}}]}]}]}]})"},
      {"a NUL", otlp::Encoding::json, std::string("{\"resourceSpans\": []}\0x", 23)},
      {"nested too deeply", otlp::Encoding::json, deep_json_body},
      {"a value after the object", otlp::Encoding::json, R"({"resourceSpans": []} {})"},
      {"a byte that is not UTF-8", otlp::Encoding::json, "{\"resourceSpans\": [], \"k\": \"\xff\"}"},
      {"a UTF-16 surrogate encoded as UTF-8", otlp::Encoding::json,
       "{\"resourceSpans\": [], \"k\": \"\xed\xa0\x80\"}"},
      {"an escaped low surrogate alone", otlp::Encoding::json,
       R"({"resourceSpans": [], "k": "\udc00"})"},
      {"an escaped low surrogate after a text that only looks like a high one",
       otlp::Encoding::json, R"({"resourceSpans": [], "k": "\\ud800\udc00"})"},
      {"an escaped high surrogate alone", otlp::Encoding::json,
       R"({"resourceSpans": [], "k": "\ud800x"})"},
      {"a trailing comma", otlp::Encoding::json, R"({"resourceSpans": [],})"},
      {"a number too large for a double", otlp::Encoding::json, R"({"resourceSpans": [], "n": 1e999})"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(std::holds_alternative<otlp::DecodeError>(otlp::read_traces(c.body, c.encoding)))
        << c.what;
  }
  // Log exports are read by the same rules.
  EXPECT_TRUE(std::holds_alternative<otlp::DecodeError>(
      otlp::read_logs(R"({"resourceLogs": [{"scopeLogs": {}}]})", otlp::Encoding::json)));
  EXPECT_TRUE(std::holds_alternative<otlp::DecodeError>(
      otlp::read_logs(bytes.substr(0, bytes.size() - 5), otlp::Encoding::protobuf)));
}

std::string zlib_format(const std::string& bytes) { return gzip(bytes, MAX_WBITS); }

TEST(Inflate, WithinTheLimitAndNoFurther) {
  using otlp::Coding;
  const std::string text = "spans spans spans spans";
  const std::string zeros(1 << 20, '\0');
  std::string corrupt = gzip(text);
  corrupt[corrupt.size() / 2] ^= 0x55;
  const struct {
    const char* what;
    Coding coding;
    std::string body;
    std::size_t limit;
    std::variant<std::string, otlp::InflateError> expected;
  } cases[] = {
      {"a member", Coding::gzip, gzip(text), 1024, text},
      {"two members", Coding::gzip, gzip("first ") + gzip("second"), 1024,
       std::string("first second")},
      {"exactly the limit", Coding::gzip, gzip(text), text.size(), text},
      {"one byte past the limit", Coding::gzip, gzip(text), text.size() - 1,
       otlp::InflateError::too_large},
      {"a bomb", Coding::gzip, gzip(zeros), 64 * 1024, otlp::InflateError::too_large},
      {"cut short", Coding::gzip, gzip(text).substr(0, 12), 1024, otlp::InflateError::corrupt},
      {"damaged", Coding::gzip, corrupt, 1024, otlp::InflateError::corrupt},
      {"not gzip", Coding::gzip, text, 1024, otlp::InflateError::corrupt},
      {"nothing", Coding::gzip, "", 1024, otlp::InflateError::corrupt},
      {"trailing bytes", Coding::gzip, gzip(text) + "xyz", 1024, otlp::InflateError::corrupt},
      {"zlib as gzip", Coding::gzip, zlib_format(text), 1024, otlp::InflateError::corrupt},
      {"deflate", Coding::deflate, zlib_format(text), 1024, text},
      {"a deflate bomb", Coding::deflate, zlib_format(zeros), 64 * 1024,
       otlp::InflateError::too_large},
      {"gzip as deflate", Coding::deflate, gzip(text), 1024, otlp::InflateError::corrupt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(otlp::inflate_body(c.body, c.coding, c.limit), c.expected) << c.what;
  }
}

// --- the routes' answers -------------------------------------------------------

TEST_F(TelemetryTest, AnswersAsExportersExpect) {
  const std::string good = trace_export({tool("b000000000000001", 5, "sunny")});
  const std::string bad_pb = "\x0a\xff\xff";
  const struct {
    const char* what;
    std::string body;
    std::string type;
    std::string coding;
    int status;
    const char* answer_type;
  } cases[] = {
      {"JSON", good, "application/json", "", 200, "application/json"},
      {"JSON, gzip", gzip(good), "Application/JSON; charset=utf-8", "gzip", 200,
       "application/json"},
      {"identity", good, "application/json", "identity", 200, "application/json"},
      {"deflate", zlib_format(good), "application/json", "Deflate", 200, "application/json"},
      {"protobuf, empty", "", "application/x-protobuf", "", 200, "application/x-protobuf"},
      {"protobuf that does not read", bad_pb, "application/x-protobuf", "", 400,
       "application/x-protobuf"},
      {"JSON that does not read", "{", "application/json", "", 400, "application/json"},
      {"bad gzip", "not gzip", "application/json", "gzip", 400, "application/json"},
      {"another coding", good, "application/json", "br", 415, "application/json"},
      {"another type", good, "text/plain", "", 415, "application/x-protobuf"},
      {"no type", good, "", "", 415, "application/x-protobuf"},
      {"a bomb", gzip(std::string(17 * 1'048'576, ' ')), "application/json", "gzip", 413,
       "application/json"},
  };
  for (const auto& c : cases) {
    const auto response = post("/v1/traces", c.body, c.type, c.coding);
    EXPECT_EQ(response.status, c.status) << c.what;
    ASSERT_NE(response.header("content-type"), nullptr) << c.what;
    EXPECT_EQ(*response.header("content-type"), c.answer_type) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(response.body, std::string(c.answer_type) == "application/json" ? "{}" : "")
          << c.what;
    } else if (std::string(c.answer_type) == "application/json") {
      EXPECT_FALSE(json::parse(response.body).value("message", "").empty()) << c.what;
    } else {
      pb::ErrorStatus status;
      EXPECT_TRUE(status.ParseFromString(response.body)) << c.what;
      EXPECT_FALSE(status.message().empty()) << c.what;
    }
  }

  // A body the transport stopped reading.
  auto request = testing::json_request(http::Method::post, good);
  request.body_over_limit = true;
  request.path = "/v1/traces";
  EXPECT_EQ(receive(request).status, 413);
  // Settings as the hooks take them.
  EXPECT_EQ(post("/v1/traces", good, "application/json", "", "deny=loop&ask=loop").status, 400);
  // An unknown detector refuses the export that would make a session.
  SpanFields elsewhere = tool("b000000000000002", 5, "x");
  elsewhere.trace = kOtherTrace;
  EXPECT_EQ(post("/v1/traces", trace_export({elsewhere}), "application/json", "",
                 "deny=no_such_detector")
                .status,
            400);
}

TEST_F(TelemetryTest, RefusedSpansAreCountedAndTheOthersKept) {
  SpanFields zero_trace = tool("b000000000000001", 5, "sunny");
  zero_trace.trace = std::string(32, '0');
  SpanFields bad_id = tool("not-hex-at-all!!", 5, "sunny");
  SpanFields backwards = tool("b000000000000003", 500, "sunny");
  backwards.end_ms = 100;
  const std::string body = trace_export({zero_trace, bad_id, backwards, tool("b000000000000004", 5, "ok")});

  const auto as_json = post("/v1/traces", body);
  EXPECT_EQ(as_json.status, 200);
  const json partial = json::parse(as_json.body)["partialSuccess"];
  EXPECT_EQ(partial["rejectedSpans"], "3");
  EXPECT_FALSE(partial["errorMessage"].get<std::string>().empty());

  // As protobuf, answered in protobuf.
  pb::ExportTraceServiceRequest request;
  auto* spans = request.add_resource_spans()->add_scope_spans();
  auto* short_trace = spans->add_spans();
  short_trace->set_trace_id("short");
  short_trace->set_span_id(std::string(8, '\1'));
  auto* zero_span = spans->add_spans();
  zero_span->set_trace_id(std::string(16, '\1'));
  zero_span->set_span_id(std::string(8, '\0'));
  const auto as_protobuf = post("/v1/traces", request.SerializeAsString(), "application/x-protobuf");
  EXPECT_EQ(as_protobuf.status, 200);
  pb::ExportTraceServiceResponse response;
  ASSERT_TRUE(response.ParseFromString(as_protobuf.body));
  EXPECT_EQ(response.partial_success().rejected_spans(), 2);
  EXPECT_FALSE(response.partial_success().error_message().empty());

  // Only the good span made a session.
  ASSERT_EQ(sessions().size(), 1u);
}

// --- spans to events -------------------------------------------------------------

TEST_F(TelemetryTest, ARunSplitOverExportsIsOneSessionInTimeOrder) {
  // Spans are exported as they end: the model calls and the tool first, the
  // run's own span last.
  ASSERT_EQ(traces({chat("b000000000000001", 5, kAskWeather, kCallWeather)}).status, 200);
  auto listed = sessions();
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0]["id"];
  EXPECT_EQ(listed[0]["source"], "otlp");
  EXPECT_EQ(listed[0]["status"], "running");
  EXPECT_EQ(listed[0]["task"], "Weather in Paris?");

  auto listener = app_->sessions.subscribe(id);
  ASSERT_TRUE(listener.has_value());
  ASSERT_EQ(traces({agent_span(400), tool("b000000000000002", 20, "rain, AKIAQ3EGPXK7WZ5RTM2N"),
                    chat("b000000000000003", 300, after_tool(), kSaidRain)})
                .status,
            200);
  listed = sessions();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "completed");
  EXPECT_EQ(events(id), (std::vector<std::string>{
                            "started:Weather in Paris?",
                            "message_received:Weather in Paris?",
                            "thinking_start",
                            "thinking_delta",
                            "thinking_end",
                            "message_sent",
                            "token_usage",
                            "tool_call_start:get_weather",
                            "tool_call_end:get_weather",
                            "message_received:rain",
                            "output_complete",
                            "token_usage",
                            "completed",
                        }));
  const json audit_events = audit(id);
  // The spans' own times, and what each carried.
  EXPECT_EQ(audit_events[7]["timestamp"], "2025-12-06T05:46:40.020Z");
  EXPECT_EQ(audit_events[7]["args"], json({{"city", "Paris"}}));
  EXPECT_EQ(audit_events[8]["result"]["duration_ms"], 250);
  EXPECT_EQ(audit_events[6]["cache_read"], 20);
  EXPECT_EQ(audit_events[6]["model"], "gpt-4");
  EXPECT_EQ(audit_events[12]["summary"], "It rains.");
  // The leaked key in the tool's result was found.
  bool leak_found = false;
  for (const json& update : testing::received_updates(*listener)) {
    leak_found = leak_found || update.value("kind", "") == "secret_leak";
  }
  EXPECT_TRUE(leak_found);
}

TEST_F(TelemetryTest, AgentsUnderAnAgentFork) {
  SpanFields helper = agent_span(300, {{"gen_ai.agent.name", "helper"}});
  helper.id = "c000000000000001";
  helper.parent = "b000000000000001";
  helper.start_ms = 100;
  SpanFields failing = agent_span(500);
  failing.status = 2;
  failing.attributes["error.type"] = "RuntimeError";
  ASSERT_EQ(traces({helper, tool("b000000000000001", 50, "done"), failing}).status, 200);
  const auto listed = sessions();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "failed");
  const auto seen = events(listed[0]["id"]);
  EXPECT_EQ(seen, (std::vector<std::string>{"started:", "tool_call_start:get_weather", "forked:",
                                            "tool_call_end:get_weather", "failed"}));
  const json audit_events = audit(listed[0]["id"]);
  EXPECT_EQ(audit_events[2]["parent_id"], "weather");
  EXPECT_EQ(audit_events[2]["child_id"], "helper");
  EXPECT_EQ(audit_events[4]["error"], "RuntimeError");
}

TEST_F(TelemetryTest, AConversationSpansItsTraces) {
  SpanFields first = chat("b000000000000001", 5, kAskWeather, kSaidRain);
  first.attributes["gen_ai.conversation.id"] = "conv-9";
  SpanFields second = chat("b000000000000002", 50, kAskWeather, kSaidRain);
  second.trace = kOtherTrace;
  second.attributes["gen_ai.conversation.id"] = "conv-9";
  SpanFields other = chat("b000000000000003", 60, kAskWeather, kSaidRain);
  other.trace = "f0000000000000000000000000000001";
  ASSERT_EQ(traces({first}).status, 200);
  ASSERT_EQ(traces({second, other}).status, 200);
  const auto listed = sessions();
  ASSERT_EQ(listed.size(), 2u);
  // The same conversation's history is reported once.
  std::size_t prompts = 0;
  for (const auto& session : listed) {
    for (const auto& line : events(session["id"])) {
      prompts += line == "message_received:Weather in Paris?";
    }
  }
  EXPECT_EQ(prompts, 2u);  // once in conv-9, once in the other trace
}

TEST_F(TelemetryTest, EveryDialectIsRead) {
  const struct {
    const char* dialect;
    json attributes;
    std::vector<std::string> expected;
  } cases[] = {
      {"GenAI, older names",
       {{"gen_ai.system", "openai"},
        {"gen_ai.usage.prompt_tokens", 9},
        {"gen_ai.usage.completion_tokens", 2}},
       {"started:", "token_usage"}},
      {"OpenInference model call",
       {{"openinference.span.kind", "LLM"},
        {"llm.token_count.prompt", 9},
        {"llm.input_messages.0.message.role", "user"},
        {"llm.input_messages.0.message.content", "hello"},
        {"llm.output_messages.0.message.role", "assistant"},
        {"llm.output_messages.0.message.tool_calls.0.tool_call.function.name", "ls"},
        {"llm.output_messages.0.message.tool_calls.0.tool_call.function.arguments", "{}"}},
       {"started:hello", "message_received:hello", "message_sent", "token_usage"}},
      {"OpenInference tool",
       {{"openinference.span.kind", "TOOL"},
        {"tool.name", "search"},
        {"input.value", "cats"},
        {"output.value", "many"}},
       {"started:", "tool_call_start:search", "tool_call_end:search"}},
      {"OpenLLMetry model call",
       {{"llm.request.type", "chat"},
        {"gen_ai.prompt.0.role", "user"},
        {"gen_ai.prompt.0.content", "hi"},
        {"gen_ai.completion.0.role", "assistant"},
        {"gen_ai.completion.0.content", "hello"}},
       {"started:hi", "message_received:hi", "output_complete"}},
      {"OpenLLMetry workflow",
       {{"traceloop.span.kind", "workflow"}, {"traceloop.entity.name", "plan"}},
       {"started:", "completed"}},
      {"not an agent's", {{"http.method", "GET"}}, {}},
  };
  for (const auto& c : cases) {
    app_ = std::make_unique<App>();
    ASSERT_EQ(traces({{"b000000000000001", "", "span", 0, 10, c.attributes}}).status, 200)
        << c.dialect;
    const auto listed = sessions();
    ASSERT_EQ(listed.size(), c.expected.empty() ? 0u : 1u) << c.dialect;
    if (!c.expected.empty()) {
      EXPECT_EQ(events(listed[0]["id"]), c.expected) << c.dialect;
    }
  }
}

TEST_F(TelemetryTest, AssistantLogEventsBecomeASession) {
  auto record = [](const char* name, std::uint64_t ms, json attributes) {
    attributes["session.id"] = "cc-1";
    attributes["event.name"] = std::string(name).substr(std::string(name).find('.') + 1);
    return json{{"timeUnixNano", nanos(ms)},
                {"body", {{"stringValue", name}}},
                {"attributes", telemetry_testing::attributes(attributes)}};
  };
  const json body = {
      {"resourceLogs",
       {{{"resource", {{"attributes", attributes({{"service.name", "claude-code"}})}}},
         {"scopeLogs",
          {{{"scope", {{"name", "com.example.events"}}},
            {"logRecords",
             {record("claude_code.api_request", 30,
                     {{"model", "m"}, {"input_tokens", "40"}, {"output_tokens", "3"},
                      {"cache_read_tokens", "10"}}),
              record("claude_code.user_prompt", 10, {{"prompt", "fix the build"}}),
              record("claude_code.tool_result", 900,
                     {{"tool_name", "Bash"}, {"success", "false"}, {"duration_ms", "400"},
                      {"tool_parameters", R"({"command":"make"})"}}),
              record("claude_code.unknown_event", 950, json::object())}}}}}}}}};
  ASSERT_EQ(post("/v1/logs", body.dump()).status, 200);
  const auto listed = sessions();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["preset"], "claude-code");
  EXPECT_EQ(listed[0]["task"], "fix the build");
  EXPECT_EQ(events(listed[0]["id"]),
            (std::vector<std::string>{"started:fix the build", "message_received:fix the build",
                                      "token_usage", "tool_call_start:Bash",
                                      "tool_call_end:Bash"}));
  const json audit_events = audit(listed[0]["id"]);
  EXPECT_EQ(audit_events[2]["input"], 40);
  EXPECT_EQ(audit_events[3]["args"], json({{"command", "make"}}));
  EXPECT_EQ(audit_events[3]["timestamp"], "2025-12-06T05:46:40.500Z");
  EXPECT_EQ(audit_events[4]["result"]["is_error"], true);
}

}  // namespace
}  // namespace kelto::server::telemetry_testing
