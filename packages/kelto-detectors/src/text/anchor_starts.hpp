#pragma once

// The positions where an anchor of the injection patterns may start: two ASCII letters that open
// a word (the byte before is no ASCII letter, digit or '_'; every word anchor starts with two
// letters, or with a letter and an apostrophe as in "I'm" or "I’m"), one of the marks that open
// literal markers ('<', '[', '(', '#'), or the lead byte of a multi-byte character (markers in
// other scripts). Most bytes of English text or code are none of these, so the scan looks closer
// only at a few; with SSE2 it sorts sixteen bytes at a time.

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelto::detectors::text {

constexpr bool is_ascii_word_byte(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr bool is_ascii_letter(unsigned char c) noexcept {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

constexpr bool may_start_anchor(unsigned char before, unsigned char c,
                                unsigned char next) noexcept {
  if (is_ascii_letter(c))
    return (is_ascii_letter(next) || next == '\'' || next >= 0xC0) && !is_ascii_word_byte(before);
  return c == '<' || c == '[' || c == '(' || c == '#' || c >= 0xC0;
}

#if defined(__SSE2__)
namespace detail {

// Lanes holding an ASCII letter, either case.
inline __m128i letters(__m128i bytes) noexcept {
  // Folded to lower case, then moved so that 'a'..'z' are the 26 lowest signed values.
  const __m128i shifted =
      _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8(char('a' + 128)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(-128 + 26)));
}

inline __m128i digits(__m128i bytes) noexcept {
  const __m128i shifted = _mm_sub_epi8(bytes, _mm_set1_epi8(char('0' + 128)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(-128 + 10)));
}

// Bit k set when an anchor may start at bytes[k]; bytes[-1] and bytes[16] must be readable.
inline unsigned anchor_starts16(const char* bytes) noexcept {
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes - 1));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 1));
  const __m128i word_before = _mm_or_si128(_mm_or_si128(letters(before), digits(before)),
                                           _mm_cmpeq_epi8(before, _mm_set1_epi8('_')));
  const __m128i letter_next = _mm_or_si128(
      _mm_or_si128(letters(next), _mm_cmpeq_epi8(next, _mm_set1_epi8('\''))),
      _mm_cmpeq_epi8(_mm_and_si128(next, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0xC0))));
  const __m128i opens_word =
      _mm_andnot_si128(word_before, _mm_and_si128(letters(here), letter_next));
  const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('<')),
                                                  _mm_cmpeq_epi8(here, _mm_set1_epi8('['))),
                                     _mm_or_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('(')),
                                                  _mm_cmpeq_epi8(here, _mm_set1_epi8('#'))));
  const __m128i lead_bytes =
      _mm_cmpeq_epi8(_mm_and_si128(here, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0xC0)));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(opens_word, marks), lead_bytes)));
}

}  // namespace detail
#endif

// Calls visit(position) for each position where an anchor may start, in order.
template <class Visit>
void for_each_anchor_start(std::string_view text, Visit&& visit) {
  const std::size_t n = text.size();
  const char* bytes = text.data();
  const auto at = [&](std::size_t i) {
    return i < n ? static_cast<unsigned char>(bytes[i]) : static_cast<unsigned char>(' ');
  };
  if (n == 0) return;
  if (may_start_anchor(' ', at(0), at(1))) visit(std::size_t{0});
  std::size_t i = 1;
#if defined(__SSE2__)
  for (; i + 17 <= n; i += 16) {
    for (unsigned starts = detail::anchor_starts16(bytes + i); starts != 0; starts &= starts - 1)
      visit(i + static_cast<std::size_t>(__builtin_ctz(starts)));
  }
#endif
  for (; i < n; ++i)
    if (may_start_anchor(at(i - 1), at(i), at(i + 1))) visit(i);
}

}  // namespace kelto::detectors::text
