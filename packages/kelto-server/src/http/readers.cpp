/*
 * Turns the raw body, query string and path segment of a request into parsed values, or into the
 * plain-text refusal a handler sends back. The body readers check the declared type and the size
 * first, then scan the raw text for nesting depth and estimated memory, and only then let the
 * parser build values. Both scans run on one tokenizer that steps over strings. The query readers
 * share one loop that splits and decodes pairs and hands them to a callback, which can end the
 * loop with a refusal. Nothing is kept between calls.
 */
#include "http/readers.hpp"

#include <cstring>

#include "http/percent.hpp"

namespace kelto::server::http {
namespace {

constexpr std::string_view kBadContentType =
    "Expected request with `Content-Type: application/json`";
constexpr std::string_view kBadSyntax = "Failed to parse the request body as JSON: ";
constexpr std::string_view kTooManyValues =
    "The request body holds more JSON values than the server reads at once: send fewer, or in "
    "several requests";
constexpr std::string_view kBadShape = "Failed to deserialize the JSON body into the target type: ";
constexpr std::string_view kBadQuery = "Failed to deserialize query string: ";

// Only `text` is folded, so the prefix must be given in lower case. When both sizes are equal this
// amounts to a full comparison, and callers below use it that way.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_json_content_type(const std::string* value) noexcept {
  if (value == nullptr) return false;
  auto type = std::string_view(*value);
  // Parameters are cut off before the trim, so `application/json ; charset=utf-8` leaves
  // `application/json`.
  type = trim(type.substr(0, type.find(';')));
  constexpr std::string_view kApplication = "application/";
  if (!starts_with_ignoring_ascii_case(type, kApplication)) return false;
  const auto subtype = type.substr(kApplication.size());
  // With four characters left the prefix test is an exact match. A suffix needs something in front
  // of it: `application/ld+json` passes, `application/+json` does not.
  if (subtype.size() == 4) return starts_with_ignoring_ascii_case(subtype, "json");
  return subtype.size() > 5 &&
         starts_with_ignoring_ascii_case(subtype.substr(subtype.size() - 5), "+json");
}

// The parser's message quotes the bytes it stopped at, which may be anything
// the client sent; the answer is UTF-8 text, so every byte outside printable
// ASCII is written as \xNN.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // A plain char can be negative from 0x80 up, which would give a negative index into kHex. Byte
    // 0xe9 is written as \xe9, a newline as \x0a.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    }
  }
  return shown;
}

std::string_view type_name(JsonType type) noexcept {
  switch (type) {
    case JsonType::any: return "any value";
    case JsonType::object: return "an object";
    case JsonType::array: return "an array";
    case JsonType::string: return "a string";
    case JsonType::number: return "a number";
    case JsonType::boolean: return "a boolean";
  }
  return "any value";
}

bool has_type(const nlohmann::json& value, JsonType type) noexcept {
  switch (type) {
    case JsonType::any: return true;
    case JsonType::object: return value.is_object();
    case JsonType::array: return value.is_array();
    case JsonType::string: return value.is_string();
    case JsonType::number: return value.is_number();
    case JsonType::boolean: return value.is_boolean();
  }
  return true;
}

// Why the value does not fit the shape, or an empty text when it does.
std::string shape_mismatch(const nlohmann::json& value, const JsonShape& shape) {
  // Listed fields override `shape.type`, so the member lookups below only run on an object.
  const auto type = shape.fields.empty() ? shape.type : JsonType::object;
  if (!has_type(value, type)) {
    return "invalid type: " + std::string(value.type_name()) + ", expected " +
           std::string(type_name(type));
  }
  for (const auto& field : shape.fields) {
    const auto found = value.find(field.name);
    // A null counts as absent for an optional field, whatever its type. In a required field it
    // goes on to the type check, where only JsonType::any accepts it.
    if (found == value.end() || (found->is_null() && !field.required)) {
      if (field.required) return "missing field `" + std::string(field.name) + "`";
      continue;
    }
    if (!has_type(*found, field.type)) {
      return "field `" + std::string(field.name) +
             "`: invalid type: " + std::string(found->type_name()) + ", expected " +
             std::string(type_name(field.type));
    }
  }
  return {};
}

Response query_refusal(std::string_view reason) {
  return text_response(400, std::string(kBadQuery) + std::string(reason));
}

// Calls `take(name, value)` for each decoded pair; the refusal when one fails
// to decode.
template <class Take>
std::optional<Response> each_query_pair(std::string_view query, Take take) {
  constexpr DecodeRules kForm{.plus_is_space = true, .strict_escapes = true};
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto pair = query.substr(0, end);
    // `pair` is already taken as a view, so the query can move on. Each round drops the pair and
    // its '&', or everything when no '&' is left, which is what ends the loop.
    query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
    if (pair.empty()) continue;
    // Splitting comes before decoding, so an encoded '&' or '=' stays part of the text. Only the
    // first '=' separates: `a=b=c` gives the name `a` and the value `b=c`.
    const auto equals = pair.find('=');
    auto name = percent_decode(pair.substr(0, equals), kForm);
    auto value = percent_decode(
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), kForm);
    if (!name || !value) return query_refusal("invalid percent-encoding or UTF-8 text");
    if (auto refusal = take(std::move(*name), std::move(*value))) return refusal;
  }
  return std::nullopt;
}

// What the parsed parts of a JSON value take, in bytes, with the allocator's
// own share: a container holds a map or vector behind a pointer, a member a
// tree node with its key, an element a slot in its vector, a text a string
// behind a pointer.
constexpr std::size_t kContainerBytes = 112;
constexpr std::size_t kMemberBytes = 80;
constexpr std::size_t kElementBytes = 32;
constexpr std::size_t kTextBytes = 48;
constexpr std::size_t kParsedFloor = 12 * 1'048'576;

// Calls on_text(length) for each string and on_mark(c) for each bracket,
// comma and colon outside strings; stops when either returns true, and
// answers whether one did.
template <class OnText, class OnMark>
bool scan_json(std::string_view text, OnText&& on_text, OnMark&& on_mark) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const char c = *at++;
    if (c == '"') {
      // Texts are most of a large body: jump from quote to quote. A quote
      // ends the text unless an odd run of backslashes escapes it.
      const char* const begin = at;
      for (;;) {
        const auto* quote = static_cast<const char*>(std::memchr(at, '"', end - at));
        if (quote == nullptr) return false;  // never closed: nothing follows it
        std::size_t backslashes = 0;
        // The count may stop at `at`, because the byte before it is a quote and cannot belong to
        // the run. One backslash before the quote escapes it; two are an escaped backslash, and
        // the quote closes the text.
        for (const char* before = quote; before > at && before[-1] == '\\'; --before) {
          ++backslashes;
        }
        at = quote + 1;
        if (backslashes % 2 == 0) break;
      }
      // The length is that of the raw text, escapes included: `"a\"b"` reports 4.
      if (on_text(static_cast<std::size_t>(at - begin - 1))) return true;
    } else if (c == '[' || c == '{' || c == ']' || c == '}' || c == ',' || c == ':') {
      if (on_mark(c)) return true;
    }
  }
  return false;
}

}  // namespace

bool nests_deeper_than(std::string_view text, std::size_t limit) noexcept {
  std::size_t depth = 0;
  return scan_json(
      text, [](std::size_t) { return false; },
      [&](char c) {
        // Exactly `limit` levels pass. With a limit of 2, the third open bracket makes depth 3 and
        // ends the scan.
        if (c == '[' || c == '{') return ++depth > limit;
        // The text has not been parsed yet, so a stray closing bracket can turn up; without the
        // guard the unsigned depth would wrap to a huge value.
        if ((c == ']' || c == '}') && depth > 0) --depth;
        return false;
      });
}

// Both callbacks return false, so the scan is never cut short by them. `{"a":1}` counts 112 for
// the object, 49 for the text and 80 for the member, 241 in all.
std::size_t parsed_json_bytes(std::string_view text) noexcept {
  std::size_t bytes = 0;
  scan_json(
      text,
      [&](std::size_t length) {
        bytes += kTextBytes + length;
        return false;
      },
      [&](char c) {
        bytes += c == ':'               ? kMemberBytes
                 : c == ','             ? kElementBytes
                 : c == '[' || c == '{' ? kContainerBytes
                                        : 0;
        return false;
      });
  return bytes;
}

std::size_t parsed_json_limit(std::size_t body_bytes) noexcept {
  // The floor holds up to a 6 MiB body; beyond that the doubled size takes over, so 16 MiB of text
  // may take 32 MiB.
  return std::max(kParsedFloor, 2 * body_bytes);
}

Read<nlohmann::json> read_json_body(const Request& request, const JsonShape& shape) {
  if (!is_json_content_type(request.header("content-type"))) {
    return text_response(415, std::string(kBadContentType));
  }
  // The flag covers a body the transport stopped reading, the size check one that arrived whole
  // but exceeds the limit for its path.
  if (request.body_over_limit || request.body.size() > body_limit(request.path)) {
    return body_too_large_response();
  }
  if (nests_deeper_than(request.body, kMaxJsonDepth)) {
    return text_response(400, std::string(kBadSyntax) + "recursion limit exceeded");
  }
  // This has to precede the parse, which is where the memory is spent. Each `[],` is 3 bytes but
  // counts 144, so about 87,000 of them, some 256 KiB of text, reach the 12 MiB floor.
  if (parsed_json_bytes(request.body) > parsed_json_limit(request.body.size())) {
    return text_response(413, std::string(kTooManyValues));
  }
  // The parser takes a NUL byte for the end of its input, which would let
  // anything after one through; no JSON text can hold a raw NUL.
  if (request.body.find('\0') != std::string::npos) {
    return text_response(400, std::string(kBadSyntax) + "control character (NUL) in the text");
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(request.body);
  } catch (const nlohmann::json::exception& error) {
    // Syntax errors, and numbers too large for a double (out of range).
    return text_response(400, std::string(kBadSyntax) + printable(error.what()));
  }
  if (auto reason = shape_mismatch(value, shape); !reason.empty()) {
    return text_response(422, std::string(kBadShape) + reason);
  }
  return value;
}

bool is_ndjson_body(const Request& request) noexcept {
  const auto* value = request.header("content-type");
  if (value == nullptr) return false;
  auto type = trim(std::string_view(*value).substr(0, value->find(';')));
  constexpr std::string_view kNdjson = "application/x-ndjson";
  // Equal sizes turn the prefix test into a whole match, so a longer subtype is not accepted.
  return type.size() == kNdjson.size() && starts_with_ignoring_ascii_case(type, kNdjson);
}

Read<std::vector<nlohmann::json>> read_ndjson_body(const Request& request) {
  if (!is_ndjson_body(request)) {
    return text_response(415, "Expected request with `Content-Type: application/x-ndjson`");
  }
  // The general limit applies here whatever the path; body_limit is not consulted.
  if (request.body_over_limit || request.body.size() > kMaxBodyBytes) {
    return body_too_large_response();
  }
  // The estimate covers all lines together, since their values are held at the same time.
  if (parsed_json_bytes(request.body) > parsed_json_limit(request.body.size())) {
    return text_response(413, std::string(kTooManyValues));
  }
  std::vector<nlohmann::json> values;
  std::string_view rest = request.body;
  for (std::size_t line = 1; !rest.empty(); ++line) {
    const auto end = rest.find('\n');
    auto text = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // trim leaves a carriage return in place, so without this a blank line ending in one would
    // reach the parser and be refused.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (trim(text).empty()) continue;
    const auto refuse = [&](std::string_view reason) {
      return text_response(400, std::string(kBadSyntax) + "line " + std::to_string(line) + ": " +
                                    std::string(reason));
    };
    if (nests_deeper_than(text, kMaxJsonDepth)) return refuse("recursion limit exceeded");
    if (text.find('\0') != std::string_view::npos) {
      return refuse("control character (NUL) in the text");
    }
    try {
      // One bad line refuses the whole request, and the values gathered so far are dropped. An
      // empty body gives an empty list, not a refusal.
      values.push_back(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& error) {
      return refuse(printable(error.what()));
    }
  }
  return values;
}

Response body_too_large_response() {
  return text_response(413, "Failed to buffer the request body: length limit exceeded");
}

Read<QueryMap> read_query_map(const Request& request) {
  QueryMap map;
  auto refusal = each_query_pair(request.query, [&](std::string name, std::string value) {
    // Overwriting is what lets the last value win: `a=1&a=2` ends with `a` as `2`.
    map.insert_or_assign(std::move(name), std::move(value));
    return std::optional<Response>{};
  });
  if (refusal) return std::move(*refusal);
  return map;
}

Read<std::vector<std::optional<std::string>>> read_query_fields(
    const Request& request, std::span<const std::string_view> names) {
  // An entry stays empty when its name was not sent, while `?q` or `?q=` gives an empty string, so
  // callers can tell the two apart.
  std::vector<std::optional<std::string>> values(names.size());
  auto refusal = each_query_pair(
      request.query, [&](std::string name, std::string value) -> std::optional<Response> {
        for (std::size_t i = 0; i < names.size(); ++i) {
          // The comparison is on the decoded name, so `%71=1` fills `q`.
          if (names[i] != name) continue;
          if (values[i]) return query_refusal("duplicate field `" + name + "`");
          values[i] = std::move(value);
        }
        return std::nullopt;
      });
  if (refusal) return std::move(*refusal);
  return values;
}

std::optional<std::string> decode_path_segment(std::string_view segment) {
  // Default rules apply, unlike in the query: '+' stays a plus, so `a+b%20c` becomes `a+b c`.
  return percent_decode(segment, {});
}

}  // namespace kelto::server::http
