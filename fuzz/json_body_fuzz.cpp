// libFuzzer target for the request readers, called directly (no sockets).
//
// Each input is used four ways:
// - as the body of a request with content type `application/json`, read with
//   the shapes the handlers use (any value, objects with typed members,
//   required or not) and with each plain type;
// - its first line as the content type of a request with the body `{}`;
// - as a query string, read as a map and into named fields;
// - cut at '/' into path segments, each percent-decoded.
//
// Beyond what the sanitizers catch, every result is checked against an
// independent reading of the same rules written here: the body reader never
// throws (that would be a 500 for the client); a body is accepted
// exactly when it is JSON (as a SAX pass sees it) nested no deeper than
// kMaxJsonDepth and of the shape, and the value equals the parse, fits the
// shape, writes out (dump) and reads back equal; a refusal is 400, 413, 415
// or 422 with a UTF-8 plain-text body, and 422 only for JSON of another
// shape; the content type is judged as the rule states; the query and the
// path segments decode as form and percent encoding say, into UTF-8 or not at
// all.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "checks.hpp"
#include "http/readers.hpp"

namespace {

namespace http = kelto::server::http;
using http::JsonField;
using http::JsonShape;
using http::JsonType;
using kelto::fuzz::valid_utf8;
using nlohmann::json;

constexpr std::size_t kMaxInputBytes = 64 * 1024;
// Enough segments to reach every kind; a long input need not be cut further.
constexpr std::size_t kMaxSegments = 64;

[[noreturn]] void fail(std::string_view what, std::string_view input) {
  kelto::fuzz::fail("json_body_fuzz", what, "input", input);
}

// --- The shapes -------------------------------------------------------------

// A session request as the create handler reads it: every member optional.
constexpr JsonField kSessionFields[] = {
    {"task", JsonType::string},
    {"agent_type", JsonType::string},
    {"preset", JsonType::string},
};
// Required members of every type, and optional ones.
constexpr JsonField kTypedFields[] = {
    {"name", JsonType::string, true},   {"count", JsonType::number},
    {"enabled", JsonType::boolean},     {"tags", JsonType::array},
    {"config", JsonType::object, true}, {"value", JsonType::any, true},
};
constexpr JsonShape kShapes[] = {
    {},
    {JsonType::object},
    {JsonType::array},
    {JsonType::string},
    {JsonType::number},
    {JsonType::boolean},
    {JsonType::object, kSessionFields},
    {JsonType::any, kTypedFields},  // fields make it an object whatever the type says
};

// --- Independent oracles ----------------------------------------------------

// How deep the arrays and objects of a JSON text nest, by a SAX pass that
// builds nothing; the pass fails for text that is not JSON.
class DepthSax : public nlohmann::json_sax<json> {
 public:
  std::size_t deepest = 0;

  bool null() override { return true; }
  bool boolean(bool /*value*/) override { return true; }
  bool number_integer(number_integer_t /*value*/) override { return true; }
  bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
  bool string(string_t& /*value*/) override { return true; }
  bool binary(binary_t& /*value*/) override { return true; }
  bool start_object(std::size_t /*count*/) override { return enter(); }
  bool key(string_t& /*value*/) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t /*count*/) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

 private:
  bool enter() {
    if (++depth_ > deepest) deepest = depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

// The deepest nesting of a value, walked without recursion.
std::size_t depth_of(const json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > deepest) deepest = depth + 1;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

bool of_type(const json& value, JsonType type) {
  switch (type) {
    case JsonType::any: return true;
    case JsonType::object: return value.is_object();
    case JsonType::array: return value.is_array();
    case JsonType::string: return value.is_string();
    case JsonType::number: return value.is_number();
    case JsonType::boolean: return value.is_boolean();
  }
  return false;
}

// A value of the shape: of its type (an object when it lists members), each
// required member present, each present member of its type (an optional one
// may be null).
bool fits(const json& value, const JsonShape& shape) {
  if (!of_type(value, shape.fields.empty() ? shape.type : JsonType::object)) return false;
  for (const auto& field : shape.fields) {
    const auto found = value.find(field.name);
    if (found == value.end()) {
      if (field.required) return false;
      continue;
    }
    if (found->is_null() && !field.required) continue;
    if (!of_type(*found, field.type)) return false;
  }
  return true;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `application/json` or `application/<something>+json`, case ignored, with
// any parameters after ';' and blanks around the type.
bool json_content_type(std::string_view value) {
  auto type = value.substr(0, value.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string folded;
  for (const char c : type) folded.push_back(lower(c));
  constexpr std::string_view kPrefix = "application/";
  if (folded.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const auto subtype = std::string_view(folded).substr(kPrefix.size());
  if (subtype == "json") return true;
  return subtype.size() > 5 && subtype.substr(subtype.size() - 5) == "+json";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent decoding: "%XX" is a byte; a '%' without two hex digits after it is
// an error under form rules and kept as it is otherwise. Nothing unless the
// result is UTF-8.
std::optional<std::string> decode(std::string_view text, bool form) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (form && text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else if (text[i] == '%' && form) {
      return std::nullopt;
    } else {
      out.push_back(text[i]);
    }
  }
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

// The query's pairs decoded as a form, in order; nothing if one fails.
std::optional<std::vector<std::pair<std::string, std::string>>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    auto name = decode(pair.substr(0, equals), true);
    auto value = decode(
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), true);
    if (!name || !value) return std::nullopt;
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

// --- Checks -----------------------------------------------------------------

// The reader answers every body with a value or a refusal; an exception would
// reach the client as a 500.
http::Read<json> read_body(const http::Request& request, const JsonShape& shape,
                           std::string_view input) {
  try {
    return http::read_json_body(request, shape);
  } catch (const std::exception& error) {
    fail(std::string("the JSON body reader threw: ") + error.what(), input);
  }
}

void check_refusal(const http::Response& refusal, std::string_view input) {
  const int status = refusal.status;
  if (status != 400 && status != 413 && status != 415 && status != 422) {
    fail("a refusal with status " + std::to_string(status), input);
  }
  if (refusal.body.empty()) fail("a refusal without a text", input);
  const auto* type = refusal.header("content-type");
  if (type == nullptr || type->rfind("text/plain", 0) != 0)
    fail("a refusal not in plain text", input);
  if (!valid_utf8(refusal.body)) fail("a refusal whose text is not UTF-8: " + refusal.body, input);
}

void check_json_bodies(std::string_view input) {
  http::Request request;
  request.method = http::Method::post;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body.assign(input);

  DepthSax sax;
  // The parser takes a NUL byte for the end of the text; JSON has none, not
  // even inside strings, so a body with one is never JSON.
  const bool is_json =
      input.find('\0') == std::string_view::npos && json::sax_parse(request.body, &sax);
  const bool acceptable = is_json && sax.deepest <= http::kMaxJsonDepth;
  std::optional<json> parsed;
  if (acceptable) parsed = json::parse(request.body);

  for (const auto& shape : kShapes) {
    auto read = read_body(request, shape, input);
    if (auto* refusal = std::get_if<http::Response>(&read)) {
      check_refusal(*refusal, input);
      if (refusal->status == 422) {
        if (!acceptable) fail("422 for a body that is not acceptable JSON", input);
        if (fits(*parsed, shape)) fail("422 for a value of the shape", input);
      } else if (refusal->status != 400 || acceptable) {
        fail("JSON within the depth limit refused with " + std::to_string(refusal->status) + ": " +
                 refusal->body,
             input);
      }
      continue;
    }
    const auto& value = std::get<json>(read);
    if (!is_json) fail("a value read from a body that is not JSON", input);
    if (sax.deepest > http::kMaxJsonDepth || depth_of(value) > http::kMaxJsonDepth) {
      fail("a value nested deeper than the limit", input);
    }
    if (value != *parsed) fail("a value other than the body's", input);
    if (!fits(value, shape)) fail("a value not of the shape", input);
    std::string written;
    try {
      written = value.dump();
    } catch (const json::exception& error) {
      fail(std::string("a value that does not write out: ") + error.what(), input);
    }
    if (json::parse(written, nullptr, false) != value)
      fail("a value that does not read back", input);
  }

  // A body over the limit is refused before it is read.
  request.body_over_limit = true;
  auto over = read_body(request, {}, input);
  auto* refusal = std::get_if<http::Response>(&over);
  if (refusal == nullptr || refusal->status != 413) fail("a body over the limit accepted", input);
  check_refusal(*refusal, input);
}

void check_content_type(std::string_view input) {
  const auto line = input.substr(0, std::min<std::size_t>(input.find('\n'), 256));
  http::Request request;
  request.method = http::Method::post;
  request.headers.emplace_back("content-type", std::string(line));
  request.body = "{}";
  auto read = read_body(request, {}, input);
  if (auto* refusal = std::get_if<http::Response>(&read)) {
    check_refusal(*refusal, input);
    if (refusal->status != 415 || json_content_type(line)) {
      fail("content type \"" + std::string(line) + "\" refused with " +
               std::to_string(refusal->status),
           input);
    }
  } else if (!json_content_type(line)) {
    fail("content type \"" + std::string(line) + "\" taken for JSON", input);
  }
}

void check_query(std::string_view input) {
  http::Request request;
  request.query.assign(input);
  const auto pairs = form_pairs(input);

  auto map = http::read_query_map(request);
  if (auto* refusal = std::get_if<http::Response>(&map)) {
    check_refusal(*refusal, input);
    if (refusal->status != 400) fail("a query refused with a status other than 400", input);
    if (pairs) fail("a well-formed query refused: " + refusal->body, input);
  } else {
    if (!pairs) fail("a malformed query read", input);
    std::map<std::string, std::string> expected;
    for (const auto& [name, value] : *pairs) expected.insert_or_assign(name, value);
    if (std::get<http::QueryMap>(map) != expected) fail("a query read wrongly", input);
  }

  static constexpr std::string_view kNameSets[][2] = {
      {"q", "plugin_type"}, {"framework", "session_id"}, {"target", ""}};
  for (const auto& names : kNameSets) {
    const std::span<const std::string_view> wanted(names, names[1].empty() ? 1 : 2);
    auto fields = http::read_query_fields(request, wanted);
    std::vector<std::optional<std::string>> expected(wanted.size());
    bool repeated = false;
    if (pairs) {
      for (const auto& [name, value] : *pairs) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
          if (wanted[i] != name) continue;
          repeated = repeated || expected[i].has_value();
          expected[i] = value;
        }
      }
    }
    if (auto* refusal = std::get_if<http::Response>(&fields)) {
      check_refusal(*refusal, input);
      if (refusal->status != 400) fail("fields refused with a status other than 400", input);
      if (pairs && !repeated) fail("well-formed fields refused: " + refusal->body, input);
    } else {
      if (!pairs) fail("fields read from a malformed query", input);
      if (repeated) fail("a repeated field read", input);
      if (std::get<0>(fields) != expected) fail("fields read wrongly", input);
    }
  }
}

void check_path_segments(std::string_view input) {
  std::size_t start = 0;
  for (std::size_t count = 0; count < kMaxSegments && start <= input.size(); ++count) {
    auto end = input.find('/', start);
    if (end == std::string_view::npos) end = input.size();
    const auto segment = input.substr(start, end - start);
    start = end + 1;
    const auto decoded = http::decode_path_segment(segment);
    if (decoded && !valid_utf8(*decoded)) fail("a path segment decoded to non-UTF-8", input);
    if (decoded != decode(segment, false)) fail("a path segment decoded wrongly", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_json_bodies(input);
  check_content_type(input);
  check_query(input);
  check_path_segments(input);
  return 0;
}
