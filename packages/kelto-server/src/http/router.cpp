#include "kelto/server/http/router.hpp"

#include <array>
#include <string>

#include "kelto/server/http/readers.hpp"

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
    rest_.remove_prefix(segment.size());
    return true;
  }

 private:
  std::string_view rest_;
};

bool is_parameter(std::string_view segment) noexcept {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

std::string_view parameter_name(std::string_view segment) noexcept {
  return segment.substr(1, segment.size() - 2);
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view path) noexcept {
  if (path.empty() || path.front() != '/') return false;
  Segments wanted(pattern);
  Segments given(path);
  std::string_view want;
  std::string_view have;
  while (true) {
    const bool more_wanted = wanted.next(want);
    const bool more_given = given.next(have);
    if (!more_wanted || !more_given) return more_wanted == more_given;
    if (is_parameter(want) ? have.empty() : want != have) return false;
  }
}

bool more_specific(std::string_view a, std::string_view b) noexcept {
  Segments left(a);
  Segments right(b);
  std::string_view x;
  std::string_view y;
  while (left.next(x) && right.next(y)) {
    const bool x_param = is_parameter(x);
    if (x_param != is_parameter(y)) return !x_param;
  }
  return false;
}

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
