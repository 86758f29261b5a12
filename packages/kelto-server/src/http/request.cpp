/*
 * Holds the small helpers around requests and responses: method names, header and parameter
 * lookup, target splitting, ready-made answers and body limits by path. Lookups are linear and
 * return a pointer into the request's or response's own storage, so it is valid only while that
 * list is left unchanged.
 */
#include "http/request.hpp"

#include <array>

#include "http/response.hpp"

namespace kelto::server::http {
namespace {

// The order must follow the enumerators of Method, because both conversions below use the index as
// the enum value. `other` comes right after the last name and so falls outside the table.
constexpr std::array<std::string_view, 7> kMethodNames = {"GET",    "HEAD",    "POST", "PUT",
                                                          "DELETE", "OPTIONS", "PATCH"};

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

Method method_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == name) return static_cast<Method>(i);
  }
  return Method::other;
}

std::string_view method_name(Method method) noexcept {
  const auto index = static_cast<std::size_t>(method);
  return index < kMethodNames.size() ? kMethodNames[index] : std::string_view{};
}

const std::string* find_header(const Headers& headers, std::string_view name) noexcept {
  // The first match wins, so later fields of the same name are not seen through this call.
  for (const auto& [field, value] : headers) {
    if (equal_ignoring_ascii_case(field, name)) return &value;
  }
  return nullptr;
}

const std::string* Request::param(std::string_view name) const noexcept {
  for (const auto& [key, value] : params) {
    if (key == name) return &value;
  }
  return nullptr;
}

void set_target(Request& request, std::string_view target) {
  // Only the first '?' splits: `/a?b?c=1` gives the path `/a` and the query `b?c=1`. `/a?` and
  // `/a` both leave the query empty.
  const auto mark = target.find('?');
  request.path.assign(target.substr(0, mark));
  request.query.assign(mark == std::string_view::npos ? std::string_view{}
                                                      : target.substr(mark + 1));
}

Response text_response(int status, std::string text) {
  Response response;
  response.status = status;
  response.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  response.body = std::move(text);
  return response;
}

Response json_text_response(std::string text) {
  Response response;
  response.status = 200;
  response.headers.emplace_back("content-type", "application/json");
  response.body = std::move(text);
  return response;
}

std::size_t body_limit(std::string_view path) noexcept {
  // The path is compared as sent, without decoding. The two export paths must match exactly, while
  // hooks match by prefix with its final slash, so `/api/v1/hooks` alone gets the general 2 MiB.
  if (path == "/v1/traces" || path == "/v1/logs") return kMaxOtlpBodyBytes;
  if (path.starts_with("/api/v1/hooks/")) return kMaxHookBodyBytes;
  return kMaxBodyBytes;
}

}  // namespace kelto::server::http
