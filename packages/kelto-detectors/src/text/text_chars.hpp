// ASCII character tests that ignore the locale, for scanning bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelto::detectors::text {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
// Bytes of a multi-byte UTF-8 character fail both ranges, whether char is signed or not.
constexpr bool is_letter(char c) {
  return is_upper(c) || is_lower(c);
}
constexpr bool is_alnum(char c) {
  return is_letter(c) || is_digit(c);
}
constexpr bool is_word(char c) {
  return is_alnum(c) || c == '_';
}
constexpr bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
constexpr bool is_space(char c) {
  return is_blank(c) || c == '\n' || c == '\r' || c == '\f';
}
// Adds 32 to A through Z ('A' 65 becomes 'a' 97) and returns other bytes unchanged.
constexpr char fold(char c) {
  return is_upper(c) ? static_cast<char>(c + ('a' - 'A')) : c;
}

// `text` equals `lower`, ignoring the case of ASCII letters in `text`.
constexpr bool equals_folded(std::string_view text, std::string_view lower) {
  // Equal sizes keep the loop within both views. Only `text` is folded, so a capital in `lower`
  // can never match.
  if (text.size() != lower.size()) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (fold(text[at]) != lower[at]) return false;
  }
  return true;
}

// The size test must come first, or the subtraction would wrap around for a `text` shorter than
// `lower`. An empty `lower` matches any text.
constexpr bool ends_with_folded(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() &&
         equals_folded(text.substr(text.size() - lower.size()), lower);
}

}  // namespace kelto::detectors::text
