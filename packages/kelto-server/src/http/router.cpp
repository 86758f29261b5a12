/*
 * Resolves request paths to pattern ids and builds the answers given when routing fails.
 * PatternIndex::add splits each pattern into segments and grows a trie whose nodes sit in one
 * vector and name their children by index. match splits a path the same way and walks that trie
 * through search. Once a route is chosen, bind_params goes over its pattern and the path side by
 * side to decode the parameters.
 */
#include "http/router.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "http/readers.hpp"

namespace kelto::server::http {
namespace {

// Walks the '/'-separated segments of a pattern or path. Both start with '/';
// "/" has one empty segment, "/a/" has "a" and an empty one.
class Segments {
 public:
  explicit Segments(std::string_view text) noexcept : rest_(text) {}

  // The next segment, or false when none is left.
  bool next(std::string_view& segment) noexcept {
    if (rest_.empty() || rest_.front() != '/') return false;
    rest_.remove_prefix(1);
    const auto end = rest_.find('/');
    segment = rest_.substr(0, end);
    // Leaves `rest_` empty or at the next '/', which is what the check at the top expects.
    rest_.remove_prefix(segment.size());
    return true;
  }

 private:
  std::string_view rest_;
};

// The size check also keeps front() off an empty segment. `{}` counts as a parameter with an empty
// name.
bool is_parameter(std::string_view segment) noexcept {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

std::string_view parameter_name(std::string_view segment) noexcept {
  return segment.substr(1, segment.size() - 2);
}

}  // namespace

std::size_t PatternIndex::add(std::string_view pattern) {
  // Ids are positions in `patterns_`, handed out without gaps. Router relies on this: an id equal
  // to its path count means a new pattern.
  for (std::size_t id = 0; id < patterns_.size(); ++id) {
    if (patterns_[id] == pattern) return id;
  }
  const std::size_t id = patterns_.size();
  patterns_.push_back(pattern);
  std::size_t node = 0;
  std::size_t depth = 0;
  Segments segments(pattern);
  std::string_view segment;
  while (segments.next(segment)) {
    ++depth;
    std::size_t child = npos;
    if (is_parameter(segment)) {
      // Parameters share one child whatever their names, so `/a/{x}` and `/a/{y}` end at the same
      // node.
      child = nodes_[node].parameter;
    } else {
      for (const auto& [literal, next] : nodes_[node].literals) {
        if (literal == segment) child = next;
      }
    }
    if (child == npos) {
      child = nodes_.size();
      // May move the nodes, so the parent is looked up again by index below.
      nodes_.emplace_back();
      if (is_parameter(segment)) {
        nodes_[node].parameter = child;
      } else {
        nodes_[node].literals.emplace_back(segment, child);
      }
    }
    node = child;
  }
  // A pattern of the same shape added earlier keeps the path: it is as
  // specific and comes first.
  if (depth > kMaxDepth) throw std::length_error("route pattern has too many segments");
  if (depth > 0 && nodes_[node].pattern == npos) nodes_[node].pattern = id;
  depth_ = std::max(depth_, depth);
  return id;
}

std::size_t PatternIndex::match(std::string_view path) const noexcept {
  // Deeper than every pattern: nothing can match, and the split stays bounded.
  std::array<std::string_view, kMaxDepth> segments;
  std::size_t count = 0;
  Segments given(path);
  std::string_view segment;
  while (given.next(segment)) {
    // With a longest pattern of two segments, `/a/b/c` stops here at `c`.
    if (count == depth_ || count == kMaxDepth) return npos;
    segments[count++] = segment;
  }
  if (count == 0) return npos;  // not a path: empty or not starting with '/'
  return search(0, std::span<const std::string_view>(segments.data(), count));
}

// Backtracks: with `/a/b` and `/{x}/c`, the path `/a/c` first goes down `a`, finds no `c` there,
// then succeeds through `{x}`. A node that is only a prefix of patterns holds npos, which counts
// as no match.
std::size_t PatternIndex::search(std::size_t node,
                                 std::span<const std::string_view> path) const noexcept {
  const auto& here = nodes_[node];
  if (path.empty()) return here.pattern;
  for (const auto& [literal, next] : here.literals) {
    if (literal != path.front()) continue;
    const auto found = search(next, path.subspan(1));
    if (found != npos) return found;
    // Literals are unique within a node, so no other one can match; the parameter is still to be
    // tried.
    break;
  }
  if (here.parameter != npos && !path.front().empty()) {
    return search(here.parameter, path.subspan(1));
  }
  return npos;
}

// Expects a pattern that matched the path, so that both have the same number of segments. Values
// are appended in pattern order, and those bound before a failing segment stay in `params`.
std::optional<Response> bind_params(std::string_view pattern, std::string_view path,
                                    PathParams& params) {
  Segments wanted(pattern);
  Segments given(path);
  std::string_view want;
  std::string_view have;
  while (wanted.next(want) && given.next(have)) {
    if (!is_parameter(want)) continue;
    const auto name = parameter_name(want);
    auto value = decode_path_segment(have);
    if (!value) {
      return text_response(
          400, "Invalid URL: path parameter `" + std::string(name) + "` is not valid UTF-8 text");
    }
    params.emplace_back(name, std::move(*value));
  }
  return std::nullopt;
}

Response not_found() {
  Response response;
  response.status = 404;
  return response;
}

Response method_not_allowed(MethodSet allowed) {
  // `allowed` is a copy, so the router's own set is unchanged. GET and POST give "GET, HEAD,
  // POST".
  if (allowed.contains(Method::get)) allowed.add(Method::head);
  constexpr std::array kOrder = {Method::get,     Method::head,    Method::post, Method::put,
                                 Method::delete_, Method::options, Method::patch};
  std::string names;
  for (const auto method : kOrder) {
    if (!allowed.contains(method)) continue;
    if (!names.empty()) names += ", ";
    names += method_name(method);
  }
  Response response;
  response.status = 405;
  response.headers.emplace_back("allow", std::move(names));
  return response;
}

}  // namespace kelto::server::http
