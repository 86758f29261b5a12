#pragma once

// Reading the parts of a request the feature endpoints echo: a decoded path
// segment and members of a JSON body. The endpoints never refuse a body for
// its shape; a missing or mistyped member takes the endpoint's default.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "http/request.hpp"

namespace kelto::server::routes {

// The decoded `{name}` segment; empty when the route has none.
inline std::string path_segment(const http::Request& request, std::string_view name) {
  const auto* value = request.param(name);
  return value != nullptr ? *value : std::string();
}

// The refusal of a member past its size cap: "<what> <count><unit>", e.g.
// "name longer than 256 bytes". Appended piece by piece: GCC 12 at -O3 takes
// `"text" + std::to_string(constant)` for an out-of-bounds copy.
inline std::string over_cap(std::string_view what, std::size_t count, std::string_view unit) {
  std::string text(what);
  text += ' ';
  text += std::to_string(count);
  text += unit;
  return text;
}

// The member `key` of an object body when it is a JSON string, else
// `fallback`.
inline std::string string_member(const nlohmann::json& body, std::string_view key,
                                 std::string fallback = {}) {
  if (body.is_object()) {
    const auto found = body.find(key);
    if (found != body.end() && found->is_string()) return found->get<std::string>();
  }
  return fallback;
}

// The string elements of the array member `key`, in order; other elements
// are skipped. Empty when the member is missing or not an array.
inline nlohmann::json string_elements(const nlohmann::json& body, std::string_view key) {
  auto strings = nlohmann::json::array();
  if (body.is_object()) {
    const auto found = body.find(key);
    if (found != body.end() && found->is_array()) {
      for (const auto& element : *found) {
        if (element.is_string()) strings.push_back(element);
      }
    }
  }
  return strings;
}

}  // namespace kelto::server::routes
