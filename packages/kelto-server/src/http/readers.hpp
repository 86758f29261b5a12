#pragma once

// Request readers. A handler calls them before it does anything else; a
// refusal is a plain-text response the handler returns as it is.
//
//   auto body = read_json_body(request);
//   if (auto* refusal = std::get_if<Response>(&body)) return std::move(*refusal);
//   const auto& value = std::get<nlohmann::json>(body);

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kelto::server::http {

// What a reader read, or the response refusing the request.
template <class T>
using Read = std::variant<T, Response>;

// --- JSON body --------------------------------------------------------------

enum class JsonType { any, object, array, string, number, boolean };

// A member of an expected object. An optional member may be absent or null.
struct JsonField {
  std::string_view name;
  JsonType type = JsonType::any;
  bool required = false;
};

// The shape a body must have; a body of another shape is answered 422. Listing
// fields implies an object; members not listed are ignored.
struct JsonShape {
  JsonType type = JsonType::any;
  std::span<const JsonField> fields = {};
};

// Nesting deeper than this is refused as unparsable, so no later recursive
// walk over a request value can exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether the arrays and objects of a JSON text nest deeper than `limit`,
// brackets inside strings aside. Only meaningful for text that parses; stops
// once past the limit.
bool nests_deeper_than(std::string_view text, std::size_t limit) noexcept;

// About how many bytes the parsed value of a JSON text takes in memory: each
// array and object, member, element and text costs far more than its few
// bytes of text ("{}," is 3 bytes and about a hundred parsed). Brackets and
// separators inside strings aside; only meaningful for text that parses.
std::size_t parsed_json_bytes(std::string_view text) noexcept;

// The most a request body of `body_bytes` may take once parsed: 12 MiB (a
// 2 MiB body read whole, parsed, and its answer stay within 16 MiB), or twice
// a larger body (a hook's 16 MiB file is one text).
std::size_t parsed_json_limit(std::size_t body_bytes) noexcept;

// Reads the body as JSON, checking in order: the content type (415 unless it
// is `application/json` or `application/<anything>+json`, parameters allowed,
// case ignored), the length (413), the syntax (400, trailing non-whitespace
// included) and the shape (422).
Read<nlohmann::json> read_json_body(const Request& request, const JsonShape& shape = {});

// Whether the body is declared `application/x-ndjson` (parameters allowed,
// case ignored).
bool is_ndjson_body(const Request& request) noexcept;

// Reads a body of newline-delimited JSON, one value per line; blank lines
// (and a carriage return ending a line) are skipped. As read_json_body: the
// content type (415 unless `application/x-ndjson`), the length (413), and the
// syntax of each line (400, naming the line, counted from 1).
Read<std::vector<nlohmann::json>> read_ndjson_body(const Request& request);

// For answers made from the JSON body alone: the reader's refusal, or what
// `answer` makes of the value.
template <class Answer>
std::variant<nlohmann::json, Response> answer_json_body(const Request& request, Answer&& answer) {
  auto body = read_json_body(request);
  if (auto* refusal = std::get_if<Response>(&body)) return std::move(*refusal);
  return std::forward<Answer>(answer)(std::move(std::get<nlohmann::json>(body)));
}

// The 413 answer for a body over kMaxBodyBytes; the transports use it too.
Response body_too_large_response();

// --- Query string -----------------------------------------------------------

using QueryMap = std::map<std::string, std::string>;

// Reads the query as form-encoded name=value pairs ('+' is a space, "%XX" a
// byte; a pair without '=' has an empty value; empty pairs are skipped). A
// repeated name keeps its last value. A malformed escape or text that is not
// UTF-8 is answered 400.
Read<QueryMap> read_query_map(const Request& request);

// Reads the query into the named optional parameters, one result per name in
// the same order; other names are ignored. As read_query_map, and a named
// parameter given twice is answered 400.
Read<std::vector<std::optional<std::string>>> read_query_fields(
    const Request& request, std::span<const std::string_view> names);

// --- Path segment -----------------------------------------------------------

// A path segment, percent-decoded. A '%' that does not start an escape is kept
// as it is; nullopt when the result is not UTF-8 text.
std::optional<std::string> decode_path_segment(std::string_view segment);

}  // namespace kelto::server::http
