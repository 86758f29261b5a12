/*
 * Small text helpers: case folding for comparisons, cutting UTF-8 text without splitting a
 * character, and fixed-point number formatting. The two prefix functions return views into their
 * argument, so they allocate nothing but depend on its lifetime.
 */
#include "kelto/sdk/text.hpp"

#include <charconv>

namespace kelto::sdk {
namespace {

constexpr bool is_continuation(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// U+212A, a non-ASCII character whose Unicode lowercase is the plain letter k.
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";

}  // namespace

std::string lower_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + ('a' - 'A')));
    } else if (c == kKelvinSign[0] && text.substr(i, 3) == kKelvinSign) {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view prefix_chars(std::string_view text, std::size_t count) noexcept {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    if (!is_continuation(text[end])) {
      // Stops at the lead byte of the next character, so the continuation bytes of the last one
      // counted stay in.
      if (seen == count) break;
      ++seen;
    }
  }
  return text.substr(0, end);
}

std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte dropped. If it is a continuation byte the cut falls inside a
  // character: C3 A9 with a limit of 1 gives an empty prefix.
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string format_fixed(double value, int digits) {
  // The largest double has 309 integer digits; the precisions used are small.
  char buffer[400];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (error != std::errc()) return {};
  return std::string(buffer, end);
}

}  // namespace kelto::sdk
