#include "text/literal_scan.hpp"

#include <algorithm>
#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELTO_LITERAL_SCAN_X86 1
#endif

namespace kelto::detectors::text {

LiteralScanner::LiteralScanner(std::span<const Literal> literals) {
  const std::size_t count = std::min(literals.size(), kMaxLiterals);
  std::copy_n(literals.begin(), count, sorted_.begin());
  // Literals that share leading bytes share nibbles: keeping them in one
  // bucket keeps the bucket's tables narrow, so fewer positions pass.
  std::sort(sorted_.begin(), sorted_.begin() + count, [](const Literal& a, const Literal& b) {
    const bool a_short = a.bytes.size() < 3;
    const bool b_short = b.bytes.size() < 3;
    if (a_short != b_short) return b_short;
    return a.bytes < b.bytes;
  });
  const std::size_t shorts =
      static_cast<std::size_t>(std::count_if(sorted_.begin(), sorted_.begin() + count,
                                             [](const Literal& l) { return l.bytes.size() < 3; }));
  // Two-byte literals accept any third byte: they get a bucket of their own
  // so that they do not widen the others.
  const std::size_t long_buckets = shorts > 0 ? kBuckets - 1 : kBuckets;
  const std::size_t longs = count - shorts;
  for (std::size_t bucket = 0; bucket <= kBuckets; ++bucket) {
    const std::size_t begin = bucket <= long_buckets ? longs * bucket / long_buckets : count;
    bucket_begin_[bucket] = static_cast<std::uint16_t>(begin);
  }
  for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
    const auto bit = static_cast<std::uint8_t>(1u << bucket);
    for (std::size_t slot = bucket_begin_[bucket]; slot < bucket_begin_[bucket + 1]; ++slot) {
      const std::string_view bytes = sorted_[slot].bytes;
      for (std::size_t offset = 0; offset < 3; ++offset) {
        if (offset < bytes.size()) {
          const auto byte = static_cast<unsigned char>(bytes[offset]);
          low_[offset][byte & 15] |= bit;
          high_[offset][byte >> 4] |= bit;
        } else {
          for (std::size_t nibble = 0; nibble < 16; ++nibble) {
            low_[offset][nibble] |= bit;
            high_[offset][nibble] |= bit;
          }
        }
      }
    }
  }
  for (std::size_t offset = 0; offset < 3; ++offset) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      by_byte_[offset][byte] = low_[offset][byte & 15] & high_[offset][byte >> 4];
    }
  }
#ifdef KELTO_LITERAL_SCAN_X86
  use_ssse3_ = __builtin_cpu_supports("ssse3");
#endif
}

LiteralScanner::Candidate LiteralScanner::next_candidate(std::string_view text,
                                                         std::size_t from) const {
  return use_ssse3_ ? next_candidate_ssse3(text, from) : next_candidate_scalar(text, from);
}

LiteralScanner::Candidate LiteralScanner::next_candidate_scalar(std::string_view text,
                                                                std::size_t from) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t at = from; at < size; ++at) {
    // A byte past the end could be anything: a literal that does not fit is
    // refused by the comparison that follows.
    std::uint8_t buckets = by_byte_[0][bytes[at]];
    if (at + 1 < size) buckets &= by_byte_[1][bytes[at + 1]];
    if (at + 2 < size) buckets &= by_byte_[2][bytes[at + 2]];
    if (buckets != 0) return {at, buckets};
  }
  return {std::string_view::npos, 0};
}

#ifdef KELTO_LITERAL_SCAN_X86
namespace {

// The buckets whose byte at one offset of a literal allows each of 16 bytes.
__attribute__((target("ssse3"))) inline __m128i classify(const char* at, __m128i low,
                                                         __m128i high) {
  const __m128i nibble_mask = _mm_set1_epi8(0x0f);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i lo = _mm_and_si128(bytes, nibble_mask);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble_mask);
  return _mm_and_si128(_mm_shuffle_epi8(low, lo), _mm_shuffle_epi8(high, hi));
}

}  // namespace

__attribute__((target("ssse3"))) LiteralScanner::Candidate LiteralScanner::next_candidate_ssse3(
    std::string_view text, std::size_t from) const {
  const char* data = text.data();
  const std::size_t size = text.size();
  const __m128i zero = _mm_setzero_si128();
  __m128i low[3];
  __m128i high[3];
  for (int offset = 0; offset < 3; ++offset) {
    low[offset] = _mm_load_si128(reinterpret_cast<const __m128i*>(low_[offset].data()));
    high[offset] = _mm_load_si128(reinterpret_cast<const __m128i*>(high_[offset].data()));
  }
  std::size_t at = from;
  // Each step reads 18 bytes from `at`: the last 17 positions go the scalar way.
  for (; at + 18 <= size; at += 16) {
    const char* p = data + at;
    const __m128i buckets =
        _mm_and_si128(_mm_and_si128(classify(p, low[0], high[0]), classify(p + 1, low[1], high[1])),
                      classify(p + 2, low[2], high[2]));
    const unsigned hits =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(buckets, zero))) & 0xffffu;
    if (hits != 0) {
      const int lane = std::countr_zero(hits);
      alignas(16) std::uint8_t lanes[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), buckets);
      return {at + static_cast<std::size_t>(lane), lanes[lane]};
    }
  }
  return next_candidate_scalar(text, at);
}
#else
LiteralScanner::Candidate LiteralScanner::next_candidate_ssse3(std::string_view text,
                                                               std::size_t from) const {
  return next_candidate_scalar(text, from);
}
#endif

}  // namespace kelto::detectors::text
