/*
 * Turns percent-encoded text back into bytes and accepts the result only as well-formed UTF-8. The
 * check runs once over the whole output, because one character may be spread over several escapes.
 */
#include "http/percent.hpp"

namespace kelto::server::http {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text, DecodeRules rules) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && rules.plus_is_space) {
      out.push_back(' ');
      continue;
    }
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // A digit past the end counts as -1, so a trailing "%4" is treated like "%zz".
    const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (rules.strict_escapes) return std::nullopt;
      // Keeps just the '%'; the characters after it go through the loop as usual, so "%zz" comes
      // out unchanged.
      out.push_back(c);
      continue;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Applies even with lenient escapes: "%C3%A9" passes as one character, a lone "%C3" gives
  // nullopt.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned lowest_second = 0x80;
    unsigned highest_second = 0xBF;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the rejection below.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) lowest_second = 0xA0;   // overlong
      if (lead == 0xED) highest_second = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) lowest_second = 0x90;   // overlong
      if (lead == 0xF4) highest_second = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Must precede the loop, which reads length - 1 bytes past the lead unchecked.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      // Only the second byte has a narrowed range: E0 80 80 fails since 0x80 is below 0xA0.
      const unsigned low = k == 1 ? lowest_second : 0x80;
      const unsigned high = k == 1 ? highest_second : 0xBF;
      if (byte < low || byte > high) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace kelto::server::http
