#pragma once

// Text helpers for UTF-8 strings shared by the plug-ins and the factory.

#include <string>
#include <string_view>

namespace kelto::sdk {

// Lower-cases text for comparison with ASCII names and markers. ASCII letters
// are lowered, and so is the Kelvin sign (U+212A), the one non-ASCII character
// whose lower-case form is an ASCII letter ('k'). Every other character keeps
// its bytes: its lower-case form is non-ASCII (or an ASCII 'i' followed by a
// combining mark) and so can neither make nor break a match with an ASCII
// needle that does not end in 'i' or an equality with an ASCII name.
std::string lower_for_matching(std::string_view text);

// The first `count` characters (code points) of the text.
std::string_view prefix_chars(std::string_view text, std::size_t count) noexcept;

// The first `max_bytes` bytes of the text, cut back to the nearest character
// boundary so no character is split.
std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes) noexcept;

// `value` with exactly `digits` digits after the point, rounded the way
// printf's "%.*f" rounds and independent of the locale: (0.333, 2) is "0.33".
std::string format_fixed(double value, int digits);

}  // namespace kelto::sdk
