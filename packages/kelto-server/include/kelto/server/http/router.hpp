#pragma once

// Routing: method + path pattern → handler, over a table given as a span.
//
// Patterns are matched exactly, segment by segment, against the path as sent
// (still percent-encoded): no trailing-slash or empty-segment folding. A
// `{name}` segment matches one non-empty segment, whose percent-decoded text
// the handler reads with `request.param("name")`.
//
// The path is resolved first, the method second. When several patterns match
// a path, the one with a literal segment where the others have a parameter
// (leftmost difference first) wins; so `/skills/compose` beats
// `/skills/{name}` even for a method only `/skills/{name}` serves (405).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "kelto/server/http/request.hpp"
#include "kelto/server/http/response.hpp"

namespace kelto::server::http {

// A handler answers a JSON value (written with status 200 by the JSON writer)
// or a complete response.
using HandlerResult = std::variant<nlohmann::json, Response>;

// `State` is the shared application state handed to every handler. A route
// has exactly one handler: a plain function for answers computed at once, or
// a coroutine for answers that wait (a session's run, for instance).
template <class State>
struct Route {
  using Handler = HandlerResult (*)(State& state, const Request& request);
  using AsyncHandler = boost::asio::awaitable<HandlerResult> (*)(State& state,
                                                                 const Request& request);

  constexpr Route(Method method_, std::string_view pattern_, Handler handler_)
      : method(method_), pattern(pattern_), handler(handler_) {}
  constexpr Route(Method method_, std::string_view pattern_, AsyncHandler handler_)
      : method(method_), pattern(pattern_), async_handler(handler_) {}

  Method method;
  std::string_view pattern;
  Handler handler = nullptr;
  AsyncHandler async_handler = nullptr;
};

// The set of methods one path serves.
class MethodSet {
 public:
  void add(Method method) noexcept { bits_ |= bit(method); }
  bool contains(Method method) const noexcept { return (bits_ & bit(method)) != 0; }

 private:
  static std::uint16_t bit(Method method) noexcept {
    return static_cast<std::uint16_t>(1U << static_cast<unsigned>(method));
  }
  std::uint16_t bits_ = 0;
};

// Whether the pattern matches the path (parameters are not decoded here).
bool pattern_matches(std::string_view pattern, std::string_view path) noexcept;

// Of two patterns that match the same path, whether `a` should win over `b`.
bool more_specific(std::string_view a, std::string_view b) noexcept;

// Decodes the path's `{name}` segments into `params`. A segment that does not
// decode to UTF-8 text gives the 400 answer instead.
std::optional<Response> bind_params(std::string_view pattern, std::string_view path,
                                    PathParams& params);

// 404 with an empty body.
Response not_found();

// 405 with an empty body and an "allow" field naming the served methods in the
// fixed order GET, HEAD, POST, PUT, DELETE, OPTIONS, PATCH, separated by ", ";
// HEAD is named whenever GET is served.
Response method_not_allowed(MethodSet allowed);

template <class State>
struct Routed {
  const Route<State>* route = nullptr;  // null: answer with `refusal`
  Response refusal;
};

// Finds the route for the request and binds its path parameters. HEAD is
// served by a path's GET route unless the table lists HEAD itself.
template <class State>
Routed<State> route_request(std::span<const Route<State>> table, Request& request) {
  const Route<State>* best = nullptr;
  for (const auto& route : table) {
    if (pattern_matches(route.pattern, request.path) &&
        (best == nullptr || more_specific(route.pattern, best->pattern))) {
      best = &route;
    }
  }
  if (best == nullptr) return {nullptr, not_found()};

  MethodSet allowed;
  const Route<State>* chosen = nullptr;
  const Route<State>* get_route = nullptr;
  for (const auto& route : table) {
    if (route.pattern != best->pattern) continue;
    allowed.add(route.method);
    if (route.method == request.method && chosen == nullptr) chosen = &route;
    if (route.method == Method::get && get_route == nullptr) get_route = &route;
  }
  if (chosen == nullptr && request.method == Method::head) chosen = get_route;
  if (chosen == nullptr) return {nullptr, method_not_allowed(allowed)};

  request.params.clear();
  if (auto refusal = bind_params(chosen->pattern, request.path, request.params)) {
    return {nullptr, std::move(*refusal)};
  }
  return {chosen, {}};
}

}  // namespace kelto::server::http
