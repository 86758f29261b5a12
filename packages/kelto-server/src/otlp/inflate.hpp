#pragma once

// Inflating a compressed request body (Content-Encoding: gzip or deflate)
// without ever holding more than the limit: a body that inflates past it is
// given up as soon as it does, however small it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kelto::server::otlp {

// gzip, or deflate as HTTP means it: the zlib format.
enum class Coding : std::uint8_t { gzip, deflate };

enum class InflateError { corrupt, too_large };

// The inflated bytes of one or more members of the coding, or why there are none.
std::variant<std::string, InflateError> inflate_body(std::string_view body, Coding coding,
                                                     std::size_t limit);

}  // namespace kelto::server::otlp
