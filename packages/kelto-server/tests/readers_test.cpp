// The request readers: statuses, the texts they answer with, and the order of
// their checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "http/readers.hpp"

namespace kelto::server::http {
namespace {

// Feeds hand-built requests to the JSON body, query and path readers and compares each answer with
// tables of cases. A request reader returns a variant that holds either the value it read or a
// ready Response refusing the request. `outcome` folds both into a status and a text, with status
// 0 for acceptance, so one loop can check accepted and refused rows alike. The path decoder stands
// apart: it answers with an optional text and no response. The table loops set a trace, so a
// failure names its row.
constexpr std::string_view kExpectedJson = "Expected request with `Content-Type: application/json`";
constexpr std::string_view kParseFailure = "Failed to parse the request body as JSON";
constexpr std::string_view kShapeFailure =
    "Failed to deserialize the JSON body into the target type";
constexpr std::string_view kQueryFailure = "Failed to deserialize query string";

// Passing std::nullopt leaves the header out altogether, while an empty string sends a header with
// an empty value; the content type test covers both.
Request json_request(std::string body,
                     std::optional<std::string> content_type = "application/json") {
  Request request;
  request.method = Method::post;
  request.body = std::move(body);
  if (content_type) request.headers.emplace_back("Content-Type", *content_type);
  return request;
}

// The refusal's status and text; status 0 when the reader accepted.
struct Outcome {
  int status = 0;
  std::string text;
};

// Checks the refusal's content type on the way, so each test that goes through here covers it too.
// A missing header fails the expectation without being dereferenced.
template <class T>
Outcome outcome(const Read<T>& read) {
  const auto* refusal = std::get_if<Response>(&read);
  if (refusal == nullptr) return {};
  const auto* type = refusal->header("content-type");
  EXPECT_TRUE(type != nullptr && *type == "text/plain; charset=utf-8");
  return {refusal->status, refusal->body};
}

// `compare` clamps the count to the text's length, so a text shorter than the prefix compares
// unequal and nothing is read past its end.
bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// --- JSON body --------------------------------------------------------------

TEST(HttpJsonBodyReader, AcceptsOnlyJsonContentTypes) {
  struct Case {
    std::optional<std::string> content_type;
    bool accepted;
  };
  // Case, surrounding spaces and parameters after `;` don't matter. A `+json` suffix counts only
  // with a name before it, so `application/+json` is refused, and a longer word such as `jsonp` is
  // no match.
  const std::vector<Case> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"  Application/JSON ;charset=UTF-8", true},
      {"application/vnd.api+json", true},
      {"application/problem+JSON", true},
      {std::nullopt, false},
      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonp", false},
      {"application/json-patch", false},
      {"application/+json", false},
      {"application/x-www-form-urlencoded", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type.value_or("<absent>"));
    // The body is valid JSON in each row, so the content type alone decides the outcome.
    const auto result = outcome(read_json_body(json_request(R"({"a":1})", c.content_type)));
    if (c.accepted) {
      EXPECT_EQ(result.status, 0);
    } else {
      EXPECT_EQ(result.status, 415);
      EXPECT_EQ(result.text, kExpectedJson);
    }
  }
}

TEST(HttpJsonBodyReader, RefusesTextThatIsNotOneJsonValue) {
  // The two sides of the depth limit: exactly kMaxJsonDepth nested arrays are read, one more is
  // refused.
  const std::string deep_ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string too_deep =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  // Brackets inside a text must not count as depth. The escaped quote before the closing one must
  // not end the text early.
  const std::string brackets_in_text = "[\"" + std::string(500, '[') + "\\\"\"]";
  // A text that ends in an escaped backslash is over at its quote.
  const std::string deep_after_text = "[\"a\\\\\"," + too_deep + "]";
  struct Case {
    std::string body;
    bool accepted;
  };
  // The rows with a null byte are built to keep it: `"[1,\0]"` needs its length of 5, or the
  // string would stop at `[1,`. Numbers beyond a double's range, such as 1e400, are refused, while
  // 1e308 and the extremes of the 64-bit integers are read.
  const std::vector<Case> cases = {
      {R"({"task":"t"})", true},
      {" [1, 2.5, null]\r\n\t ", true},
      {"null", true},
      {R"("é")", true},
      {deep_ok, true},
      {brackets_in_text, true},
      {"", false},
      {"   ", false},
      {"{", false},
      {R"({"a":1} x)", false},
      {R"({"a":1}{})", false},
      {"[1,]", false},
      {"{'a':1}", false},
      {"// note\n{}", false},
      {"\"bad \xFF byte\"", false},
      {"\"\xC3(\xFF\"", false},
      {too_deep, false},
      {deep_after_text, false},
      {std::string(R"({"task":"x"})") + '\0' + "trailing", false},
      {std::string("[1,\0]", 5), false},
      {"[1e400]", false},
      {"-1e400", false},
      {"[1e308, 18446744073709551615, -9223372036854775808, 0.1e-7]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    const auto read = read_json_body(json_request(c.body));
    const auto result = outcome(read);
    if (c.accepted) {
      EXPECT_EQ(result.status, 0);
      // If the body was wrongly refused, std::get throws here, after the status mismatch has been
      // recorded.
      EXPECT_EQ(std::get<nlohmann::json>(read), nlohmann::json::parse(c.body));
    } else {
      EXPECT_EQ(result.status, 400);
      EXPECT_TRUE(starts_with(result.text, kParseFailure)) << result.text;
      // The text quotes the input only as printable ASCII.
      EXPECT_TRUE(std::all_of(result.text.begin(), result.text.end(), [](char shown) {
        // Bytes from 0x80 up fail whether char is signed or not: they are negative in the one case
        // and above 0x7f in the other.
        return shown >= 0x20 && shown < 0x7f;
      })) << result.text;
    }
  }
}

TEST(HttpJsonBodyReader, ChecksTheShapeItIsGiven) {
  // Only `name` is required. The others may be absent or null, but a value of another type is
  // refused.
  constexpr std::array<JsonField, 3> kFields = {{
      {"name", JsonType::string, true},
      {"count", JsonType::number},
      {"tags", JsonType::array},
  }};
  // No type is given, yet the last row expects an array to be refused as not an object: naming
  // fields is enough to demand one.
  const JsonShape named{.fields = kFields};
  const JsonShape object{.type = JsonType::object};
  struct Case {
    JsonShape shape;
    std::string body;
    std::string_view reason;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{}, "[1]", ""},
      {object, "{}", ""},
      {object, "[]", "invalid type: array, expected an object"},
      {object, "null", "invalid type: null, expected an object"},
      {named, R"({"name":"x"})", ""},
      {named, R"({"name":"x","count":null,"tags":[],"other":{}})", ""},
      {named, R"({"count":1})", "missing field `name`"},
      {named, R"({"name":null})", "field `name`: invalid type: null, expected a string"},
      {named, R"({"name":5})", "field `name`: invalid type: number, expected a string"},
      {named, R"({"name":"x","count":"1"})",
       "field `count`: invalid type: string, expected a number"},
      {named, R"(["name"])", "invalid type: array, expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = outcome(read_json_body(json_request(c.body), c.shape));
    if (c.reason.empty()) {
      EXPECT_EQ(result.status, 0);
    } else {
      // JSON that parses but has the wrong shape gets 422, unlike the 400 for text that doesn't
      // parse.
      EXPECT_EQ(result.status, 422);
      EXPECT_EQ(result.text, std::string(kShapeFailure) + ": " + std::string(c.reason));
    }
  }
}

TEST(HttpJsonBodyReader, RefusesBodiesOverTheLimit) {
  // Trailing spaces keep the body valid JSON at any length, so only its size can cause a refusal.
  // `size` must be at least 2, as the unsigned subtraction would wrap below that.
  const auto padded = [](std::size_t size) { return "{}" + std::string(size - 2, ' '); };
  EXPECT_EQ(outcome(read_json_body(json_request(padded(kMaxBodyBytes)))).status, 0);

  const auto over = outcome(read_json_body(json_request(padded(kMaxBodyBytes + 1))));
  EXPECT_EQ(over.status, 413);
  EXPECT_NE(over.text.find("length limit exceeded"), std::string::npos);

  // A transport that stopped reading marks the request; what it read is moot.
  auto cut = json_request("{\"task\":");
  // The body is cut off mid-object, so parsing it first would give 400; 413 shows that the flag is
  // looked at before the text.
  cut.body_over_limit = true;
  EXPECT_EQ(outcome(read_json_body(cut)).status, 413);

  // The content type is checked first.
  EXPECT_EQ(outcome(read_json_body(json_request(padded(3 << 20), "text/plain"))).status, 415);

  const auto direct = body_too_large_response();
  EXPECT_EQ(direct.status, 413);
  EXPECT_EQ(direct.body, over.text);
}

// --- Query string -----------------------------------------------------------

Request query_request(std::string query) {
  Request request;
  request.query = std::move(query);
  return request;
}

TEST(HttpQueryReader, ReadsFormEncodedPairs) {
  struct Case {
    std::string query;
    QueryMap expected;
  };
  // Pairs are split before escapes are decoded, so `a%2Bb%26c%3Dd` stays one value, `a+b&c=d`.
  // Only the first `=` splits a pair, empty pairs are skipped, and the last of a repeated name
  // wins.
  const std::vector<Case> cases = {
      {"", {}},
      {"format=csv&limit=10", {{"format", "csv"}, {"limit", "10"}}},
      {"q=hello+world", {{"q", "hello world"}}},
      {"q=a%2Bb%26c%3Dd", {{"q", "a+b&c=d"}}},
      {"caf%C3%A9=th%C3%A9", {{"café", "thé"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"&&a=1&", {{"a", "1"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"=v", {{"", "v"}}},
      {"a=1&a=2", {{"a", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto read = read_query_map(query_request(c.query));
    // ASSERT leaves the test on a refusal, before std::get could throw.
    ASSERT_EQ(outcome(read).status, 0);
    EXPECT_EQ(std::get<QueryMap>(read), c.expected);
  }
}

TEST(HttpQueryReader, RefusesTextThatIsNotAMapOfTexts) {
  // Two kinds of refusal: broken escapes such as `%zz` or a lone `%`, and well-formed ones whose
  // bytes aren't UTF-8, in a name as well as in a value.
  for (const auto* query : {"q=%zz", "q=%F", "q=100%", "%=x", "q=%FF", "q=%C3", "n%ED%A0%80=1"}) {
    SCOPED_TRACE(query);
    const auto result = outcome(read_query_map(query_request(query)));
    EXPECT_EQ(result.status, 400);
    EXPECT_TRUE(starts_with(result.text, kQueryFailure)) << result.text;
  }
}

TEST(HttpQueryReader, ReadsNamedParameters) {
  constexpr std::array<std::string_view, 2> kNames = {"framework", "session_id"};
  using Values = std::vector<std::optional<std::string>>;
  struct Case {
    std::string query;
    std::optional<Values> expected;  // nullopt: refused
  };
  // Values come in the order of kNames, not of the query: `session_id=s1&framework=` gives an
  // empty text, then `s1`. An absent name is nullopt, which differs from an empty value. Repeating
  // a requested name is refused, unlike in the map reader, but repeating another one is not.
  const std::vector<Case> cases = {
      {"", Values{std::nullopt, std::nullopt}},
      {"framework=eu+ai&other=1&other=2", Values{"eu ai", std::nullopt}},
      {"session_id=s1&framework=", Values{"", "s1"}},
      {"framework=a&framework=b", std::nullopt},
      {"session_id=%FF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto read = read_query_fields(query_request(c.query), kNames);
    if (c.expected) {
      ASSERT_EQ(outcome(read).status, 0);
      EXPECT_EQ(std::get<Values>(read), *c.expected);
    } else {
      const auto result = outcome(read);
      EXPECT_EQ(result.status, 400);
      EXPECT_TRUE(starts_with(result.text, kQueryFailure)) << result.text;
    }
  }
  EXPECT_NE(outcome(read_query_fields(query_request("framework=a&framework=b"), kNames))
                .text.find("`framework`"),
            std::string::npos);
}

// --- Path segment -----------------------------------------------------------

TEST(HttpPathDecoder, DecodesToUtf8TextOrNothing) {
  struct Case {
    std::string_view segment;
    std::optional<std::string> expected;
  };
  // Unlike in a query, `+` stays a plus and an incomplete escape stays as written, so `50%` is
  // accepted. The decoded bytes must still be valid UTF-8, and so must bytes that came unescaped,
  // as the last row shows.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"a+b", "a+b"},
      {"%e2%82%ac", "€"},
      {"%F0%9F%98%80", "😀"},
      {"50%", "50%"},
      {"%4", "%4"},
      {"%00", std::string(1, '\0')},
      {"%FF", std::nullopt},
      {"%C0%AF", std::nullopt},        // overlong '/'
      {"%ED%A0%80", std::nullopt},     // surrogate
      {"%F4%90%80%80", std::nullopt},  // above U+10FFFF
      {"%E2%82", std::nullopt},        // cut short
      {"\xC3\xA9", "é"},
      {"\xC3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.segment));
    // An empty optional equals only nullopt, so a refused segment can't pass for one that decoded
    // to an empty text.
    EXPECT_EQ(decode_path_segment(c.segment), c.expected);
  }
}

}  // namespace
}  // namespace kelto::server::http
