#pragma once

// The request as every transport hands it to the server core. HTTP/1.1 and
// HTTP/2 connections both fill one of these, so routing, readers and handlers
// never see which protocol carried it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::server::http {

enum class Method : std::uint8_t { get, head, post, put, delete_, options, patch, other };

// Method names are case-sensitive; anything unknown is `Method::other`.
Method method_from_name(std::string_view name) noexcept;
// "GET", "HEAD", ...; empty for `Method::other`.
std::string_view method_name(Method method) noexcept;

// Header fields in arrival order. Names are compared ignoring ASCII case
// (header names are ASCII tokens); the transports keep them as received.
using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// Header names and host names are ASCII and compared this way.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// The value of the first field with this name, or nullptr.
const std::string* find_header(const Headers& headers, std::string_view name) noexcept;

// A body longer than this is not read to its end (see Request::body_over_limit).
inline constexpr std::size_t kMaxBodyBytes = 2'097'152;
// The trace and log exports' limit, on the wire and inflated: a batch of
// spans with their messages is larger than any other request.
inline constexpr std::size_t kMaxOtlpBodyBytes = 16 * 1'048'576;
// A coding assistant's hook call carries a tool's whole input (a file
// written) or output: as large as an export.
inline constexpr std::size_t kMaxHookBodyBytes = 16 * 1'048'576;

// How much of a body the transports read for a request to this path.
std::size_t body_limit(std::string_view path) noexcept;

// Path parameters bound by the router: the name as written in the route
// pattern (static storage) and the percent-decoded value.
using PathParams = std::vector<std::pair<std::string_view, std::string>>;

struct Request {
  Method method = Method::get;
  std::string path;   // as sent, still percent-encoded, without the query
  std::string query;  // the text after the first '?', without it
  Headers headers;
  std::string body;
  // Set by the transport when it stopped reading the body at kMaxBodyBytes.
  // Only routes that read the body refuse such a request, so the transport
  // cannot answer it on its own.
  bool body_over_limit = false;
  PathParams params;  // filled by the router

  const std::string* header(std::string_view name) const noexcept {
    return find_header(headers, name);
  }
  // The decoded value of a `{name}` segment of the matched route, or nullptr.
  const std::string* param(std::string_view name) const noexcept;
};

// Splits a request target ("/path?query") into the request's path and query.
void set_target(Request& request, std::string_view target);

}  // namespace kelto::server::http
