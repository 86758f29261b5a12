#pragma once

// Percent-decoding shared by the router (path segments) and the query reader.

#include <optional>
#include <string>
#include <string_view>

namespace kelto::server::http {

struct DecodeRules {
  bool plus_is_space = false;  // form encoding: '+' stands for a space
  // A '%' not followed by two hex digits: refuse the text (true) or keep the
  // characters as they are (false).
  bool strict_escapes = false;
};

// The decoded text, or nullopt when an escape is malformed (under strict
// rules) or the decoded bytes are not valid UTF-8.
std::optional<std::string> percent_decode(std::string_view text, DecodeRules rules);

// The value of a hex digit of either case; -1 for any other character.
int hex_value(char c) noexcept;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace kelto::server::http
