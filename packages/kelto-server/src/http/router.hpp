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

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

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

// Which of a set of patterns a path matches: a trie of segments, searched
// literal child first, so that the first complete match is the most specific
// pattern (ties go to the pattern added first).
class PatternIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t kMaxDepth = 32;  // segments of a pattern, at most

  // Adds a pattern and returns its id; a pattern added again keeps its id.
  // The views must outlive the index. Throws std::length_error for a pattern
  // of more than kMaxDepth segments.
  std::size_t add(std::string_view pattern);

  // The id of the pattern that serves the path, or npos.
  std::size_t match(std::string_view path) const noexcept;

 private:
  struct Node {
    std::vector<std::pair<std::string_view, std::size_t>> literals;  // segment, node
    std::size_t parameter = npos;                                    // node
    std::size_t pattern = npos;                                      // id ending here
  };
  std::size_t search(std::size_t node, std::span<const std::string_view> path) const noexcept;

  std::vector<Node> nodes_{1};
  std::vector<std::string_view> patterns_;
  std::size_t depth_ = 0;  // segments of the longest pattern
};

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

// A route table indexed once: finds the route for a request and binds its
// path parameters. HEAD is served by a path's GET route unless the table
// lists HEAD itself. The table must outlive the router.
template <class State>
class Router {
 public:
  explicit Router(std::span<const Route<State>> table) {
    for (const auto& route : table) {
      const auto id = index_.add(route.pattern);
      if (id == paths_.size()) paths_.emplace_back();
      auto& path = paths_[id];
      path.allowed.add(route.method);
      auto& slot = path.by_method[static_cast<std::size_t>(route.method)];
      if (slot == nullptr) slot = &route;
    }
  }

  Routed<State> route(Request& request) const {
    const auto id = index_.match(request.path);
    if (id == PatternIndex::npos) return {nullptr, not_found()};
    const auto& path = paths_[id];
    const Route<State>* chosen = path.by_method[static_cast<std::size_t>(request.method)];
    if (chosen == nullptr && request.method == Method::head) {
      chosen = path.by_method[static_cast<std::size_t>(Method::get)];
    }
    if (chosen == nullptr) return {nullptr, method_not_allowed(path.allowed)};
    request.params.clear();
    if (auto refusal = bind_params(chosen->pattern, request.path, request.params)) {
      return {nullptr, std::move(*refusal)};
    }
    return {chosen, {}};
  }

 private:
  // The routes of one pattern: the first one listed for each method.
  struct Path {
    MethodSet allowed;
    std::array<const Route<State>*, static_cast<std::size_t>(Method::other) + 1> by_method{};
  };
  PatternIndex index_;
  std::vector<Path> paths_;
};

}  // namespace kelto::server::http
