#pragma once

// Inflating a gzip request body (Content-Encoding: gzip) without ever
// holding more than the limit: a body that inflates past it is given up as
// soon as it does, however small it was.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace kelto::server::otlp {

enum class InflateError { corrupt, too_large };

// The inflated bytes of one or more gzip members, or why there are none.
std::variant<std::string, InflateError> gunzip(std::string_view body, std::size_t limit);

}  // namespace kelto::server::otlp
