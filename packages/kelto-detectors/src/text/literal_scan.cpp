/*
 * Builds the lookup tables of a literal scanner once, in the constructor, and then finds the next
 * place in a text where a literal's window may start. Construction runs in a fixed order: literals
 * are sorted by window, the sorted list is cut into bucket runs, and the runs fill the nibble
 * tables and the two bit filters. A search reads those tables and writes no member. It first asks
 * which buckets the three bytes at a position could belong to, then checks the bit filters. The
 * AVX2, SSSE3 and scalar paths yield the same candidate and hand the tail of a text down to one
 * another.
 */
#include "text/literal_scan.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Guards the intrinsics header, the CPU check in the constructor and the vector bodies together.
// Without it simd_ stays kNone and the scalar path does all the work.
#define KELTO_LITERAL_SCAN_X86 1
#endif

namespace kelto::detectors::text {
namespace {

// How often a byte turns up in tool output (code, logs, paths) and prose,
// roughly: what a bucket costs is how often its nibble tables let a position
// through, and a literal is looked for by its rarest bytes. Letters follow
// their frequency in English text, in percent.
constexpr double kLetterPercent[26] = {8.2,  1.5,  2.8, 4.3,  12.7, 2.2,  2.0, 6.1,   7.0,
                                       0.15, 0.77, 4.0, 2.4,  6.7,  7.5,  1.9, 0.095, 6.0,
                                       6.3,  9.1,  2.8, 0.98, 2.4,  0.15, 2.0, 0.074};

// The weights need not add up to 1, as they only rank windows and buckets against each other. An
// 'e' weighs 0.0065 * 12.7, about 0.083, and an 'E' about 0.010. Control bytes not listed, and
// bytes from 0x80 up, end at the last line.
constexpr double byte_frequency(unsigned byte) {
  const char c = static_cast<char>(byte);
  if (c == ' ') return 0.15;
  if (c == '\n') return 0.03;
  if (c >= 'a' && c <= 'z') return 0.0065 * kLetterPercent[c - 'a'];
  if (c >= 'A' && c <= 'Z') return 0.0008 * kLetterPercent[c - 'A'];
  if (c >= '0' && c <= '9') return 0.008;
  if (std::string_view("_.-/:=\"'(),").find(c) != std::string_view::npos) return 0.012;
  if (std::string_view(";{}[]<>\t#*+$|").find(c) != std::string_view::npos) return 0.004;
  return 0.0005;
}

// Where the rarest three bytes of `bytes` start.
std::uint8_t rarest_window(std::string_view bytes) {
  // With three bytes or fewer there is one window to choose, and for a two-byte literal it is
  // shorter than three.
  if (bytes.size() <= 3) return 0;
  std::size_t best = 0;
  double best_frequency = 2.0;
  // The bound of 255 keeps the result within the byte that windows_ stores. For "api_key" the
  // products are smallest at 2, "i_k": 0.0455 * 0.012 * 0.005, about 2.7e-6, against 5.0e-6 for
  // "_ke". On a tie the earliest window stays.
  for (std::size_t at = 0; at + 3 <= bytes.size() && at < 255; ++at) {
    double frequency = 1.0;
    for (std::size_t k = 0; k < 3; ++k) {
      frequency *= byte_frequency(static_cast<unsigned char>(bytes[at + k]));
    }
    if (frequency < best_frequency) {
      best_frequency = frequency;
      best = at;
    }
  }
  return static_cast<std::uint8_t>(best);
}

// Gives a 16-bit index, one of the 65536 bits in starts3_. Two windows may share an index; that
// can only let an extra candidate through, never lose a literal, since scan compares the full
// bytes afterwards.
constexpr std::uint32_t hash3(const unsigned char* at) {
  const std::uint32_t bytes = at[0] | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16);
  return (bytes * 2654435761u) >> 16;
}

// Two bytes fill the 16-bit index exactly, so unlike hash3 this has no collisions.
constexpr std::uint32_t pair_of(const unsigned char* at) {
  return at[0] | (std::uint32_t{at[1]} << 8);
}

// The index must be below 65536: its upper ten bits pick the word, its lower six the bit within
// it.
bool test_bit(const std::array<std::uint64_t, 1024>& bits, std::uint32_t index) {
  return (bits[index >> 6] >> (index & 63)) & 1u;
}

void set_bit(std::array<std::uint64_t, 1024>& bits, std::uint32_t index) {
  bits[index >> 6] |= std::uint64_t{1} << (index & 63);
}

// The share of positions that nibble sets let through at one offset.
double offset_share(std::uint32_t lows, std::uint32_t highs) {
  // Low and high nibbles are judged apart, so a set passes every combination of them. A bucket
  // holding 'A' (0x41) and 'R' (0x52) also passes 'B' (0x42) and 'Q' (0x51), and this sum charges
  // for those too.
  double share = 0.0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if ((lows >> (byte & 15)) & (highs >> (byte >> 4)) & 1u) share += byte_frequency(byte);
  }
  return share;
}

}  // namespace

LiteralScanner::LiteralScanner(std::span<const Literal> literals) {
  // Literals past kMaxLiterals are left out without notice. What is copied is views, so the bytes
  // they point to must stay alive as long as the scanner.
  const std::size_t count = std::min(literals.size(), kMaxLiterals);
  std::copy_n(literals.begin(), count, sorted_.begin());
  const auto window_of = [](const Literal& literal) {
    return literal.bytes.substr(rarest_window(literal.bytes), 3);
  };
  // Buckets are contiguous runs of this order, so literals with similar windows have to be
  // neighbours. Two-byte literals go last, together, because each one opens its bucket's third
  // offset to every byte. Literals with equal windows end up in no particular order.
  std::sort(sorted_.begin(), sorted_.begin() + count, [&](const Literal& a, const Literal& b) {
    const bool a_short = a.bytes.size() < 3;
    const bool b_short = b.bytes.size() < 3;
    if (a_short != b_short) return b_short;
    return window_of(a) < window_of(b);
  });
  // windows_ runs parallel to sorted_, so it is filled after the sort, and before assign_buckets,
  // which reads it.
  for (std::size_t slot = 0; slot < count; ++slot)
    windows_[slot] = rarest_window(sorted_[slot].bytes);
  assign_buckets(count);
  for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
    const std::size_t group = bucket / 8;
    // Each group of eight buckets has its own tables with one bit per bucket: bucket 11 is bit 3
    // (0x08) of group 1.
    const auto bit = static_cast<std::uint8_t>(1u << (bucket % 8));
    for (std::size_t slot = bucket_begin_[bucket]; slot < bucket_begin_[bucket + 1]; ++slot) {
      // Cut from the window to the literal's end. This is shorter than three bytes only when the
      // whole literal is, so the size tells which filter it belongs in. pair_of below relies on
      // there being at least two bytes.
      const std::string_view bytes = sorted_[slot].bytes.substr(windows_[slot]);
      const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
      if (bytes.size() >= 3) {
        set_bit(starts3_, hash3(raw));
      } else {
        set_bit(starts2_, pair_of(raw));
      }
      for (std::size_t offset = 0; offset < 3; ++offset) {
        if (offset < bytes.size()) {
          // An 'E' (0x45) sets the bucket's bit in low entry 5 and high entry 4; a byte passes
          // when both of its entries carry the bit.
          low_[group][offset][raw[offset] & 15] |= bit;
          high_[group][offset][raw[offset] >> 4] |= bit;
        } else {
          // A two-byte literal says nothing about the third byte, so the bucket accepts every
          // nibble there.
          for (std::size_t nibble = 0; nibble < 16; ++nibble) {
            low_[group][offset][nibble] |= bit;
            high_[group][offset][nibble] |= bit;
          }
        }
      }
    }
  }
  // Folds both groups and both nibbles into one 16-bit set per byte, so the scalar path takes one
  // lookup per offset and reaches the same verdict as the shuffles.
  for (std::size_t offset = 0; offset < 3; ++offset) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      std::uint16_t buckets = 0;
      for (std::size_t group = 0; group < 2; ++group) {
        const std::uint16_t bits = low_[group][offset][byte & 15] & high_[group][offset][byte >> 4];
        buckets |= static_cast<std::uint16_t>(bits << (8 * group));
      }
      by_byte_[offset][byte] = buckets;
    }
  }
#ifdef KELTO_LITERAL_SCAN_X86
  // The later check wins, so AVX2 is preferred where both are present.
  if (__builtin_cpu_supports("ssse3")) simd_ = Simd::kSsse3;
  if (__builtin_cpu_supports("avx2")) simd_ = Simd::kAvx2;
#endif
}

// Splits the sorted literals into contiguous buckets of least total cost, by
// dynamic programming over where each bucket ends.
void LiteralScanner::assign_buckets(std::size_t count) {
  // Sixteen buckets of 48 hold 768 literals, well over kMaxLiterals, so a full split always
  // exists. The limit also bounds the work of the loops below.
  constexpr std::size_t kMaxBucket = 48;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // cost[begin][size]: the share of positions a bucket of the `size`
  // literals from `begin` lets through, its nibble sets grown one literal at
  // a time.
  // Built once per scanner: on the heap, not to weigh on a thread's stack.
  std::vector<std::array<double, kMaxBucket + 1>> cost(std::max<std::size_t>(count, 1));
  for (std::size_t begin = 0; begin < count; ++begin) {
    std::array<std::uint32_t, 3> lows{};
    std::array<std::uint32_t, 3> highs{};
    cost[begin][0] = 0.0;
    for (std::size_t size = 1; size <= kMaxBucket && begin + size <= count; ++size) {
      const std::string_view bytes =
          sorted_[begin + size - 1].bytes.substr(windows_[begin + size - 1]);
      // Multiplies the three offsets as if neighbouring bytes were independent. The nibble sets
      // only grow with size, so a larger bucket from the same begin never costs less.
      double share = 1.0;
      for (std::size_t offset = 0; offset < 3; ++offset) {
        if (offset < bytes.size()) {
          const auto byte = static_cast<unsigned char>(bytes[offset]);
          lows[offset] |= 1u << (byte & 15);
          highs[offset] |= 1u << (byte >> 4);
        } else {
          lows[offset] = highs[offset] = 0xffff;
        }
        share *= offset_share(lows[offset], highs[offset]);
      }
      cost[begin][size] = share;
    }
  }
  // best[b][j]: the least cost of putting the first j literals in b buckets.
  std::vector<std::array<double, kMaxLiterals + 1>> best(kBuckets + 1);
  std::vector<std::array<std::uint16_t, kMaxLiterals + 1>> split(kBuckets + 1);
  for (auto& row : best) row.fill(kInfinity);
  best[0][0] = 0.0;
  for (std::size_t bucket = 1; bucket <= kBuckets; ++bucket) {
    for (std::size_t end = 0; end <= count; ++end) {
      // Starting from the empty bucket lets a split use fewer than sixteen when more would not
      // lower the cost.
      best[bucket][end] = best[bucket - 1][end];  // an empty bucket
      split[bucket][end] = static_cast<std::uint16_t>(end);
      // Tries last buckets of 1 to 48 literals. For end 60 in the second round, begin runs from 59
      // down to 12, and 59 to 49 are skipped because one bucket cannot hold that many.
      for (std::size_t begin = end; begin-- > 0 && end - begin <= kMaxBucket;) {
        if (best[bucket - 1][begin] == kInfinity) continue;
        const double total = best[bucket - 1][begin] + cost[begin][end - begin];
        if (total < best[bucket][end]) {
          best[bucket][end] = total;
          split[bucket][end] = static_cast<std::uint16_t>(begin);
        }
      }
    }
  }
  // Walks the choices back from the last bucket. Rounds count from 1, so the end of round b is
  // where bucket b starts in the zero-based numbering, and bucket_begin_[kBuckets] becomes count,
  // which closes the last run.
  std::size_t end = count;
  for (std::size_t bucket = kBuckets; bucket > 0; --bucket) {
    bucket_begin_[bucket] = static_cast<std::uint16_t>(end);
    end = split[bucket][end];
  }
  bucket_begin_[0] = 0;
}

inline bool LiteralScanner::starts_literal(const unsigned char* at) const {
  // Uses | rather than || so that both filters are read without a branch on the first result.
  return test_bit(starts2_, pair_of(at)) | test_bit(starts3_, hash3(at));
}

std::uint16_t LiteralScanner::confirm(const unsigned char* bytes, std::size_t size, std::size_t at,
                                      std::uint16_t buckets) const {
  // This also keeps scan in bounds, as it reads the byte after a candidate's position without a
  // check of its own.
  if (at + 1 >= size) return 0;  // every literal has two bytes or more
  // The pair is tested first because it needs only two bytes; the third is read once it is known
  // to lie inside the text.
  if (test_bit(starts2_, pair_of(bytes + at))) return buckets;
  if (at + 2 >= size || !test_bit(starts3_, hash3(bytes + at))) return 0;
  return buckets;
}

LiteralScanner::Candidate LiteralScanner::next_candidate(std::string_view text,
                                                         std::size_t from) const {
  switch (simd_) {
    case Simd::kAvx2: return next_candidate_avx2(text, from);
    case Simd::kSsse3: return next_candidate_ssse3(text, from);
    case Simd::kNone: break;
  }
  return next_candidate_scalar(text, from);
}

LiteralScanner::Candidate LiteralScanner::next_candidate_scalar(std::string_view text,
                                                                std::size_t from) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t at = from; at < size; ++at) {
    // A byte past the end could be anything: a literal that does not fit is
    // refused by the comparison that follows.
    std::uint16_t buckets = by_byte_[0][bytes[at]];
    if (at + 1 < size) buckets &= by_byte_[1][bytes[at + 1]];
    if (at + 2 < size) buckets &= by_byte_[2][bytes[at + 2]];
    // The table sets may combine bytes of different literals, so confirm can still clear the
    // buckets, and the search then moves on.
    if (buckets != 0 && (buckets = confirm(bytes, size, at, buckets)) != 0) return {at, buckets};
  }
  return {std::string_view::npos, 0};
}

#ifdef KELTO_LITERAL_SCAN_X86
__attribute__((target("ssse3"))) LiteralScanner::Candidate LiteralScanner::next_candidate_ssse3(
    std::string_view text, std::size_t from) const {
  const char* data = text.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  const std::size_t size = text.size();
  const __m128i nibble_mask = _mm_set1_epi8(0x0f);
  const __m128i zero = _mm_setzero_si128();
  __m128i low[2][3];
  __m128i high[2][3];
  for (int group = 0; group < 2; ++group) {
    for (int offset = 0; offset < 3; ++offset) {
      // The aligned load relies on alignas(16) on low_ and high_; each table is 16 bytes long, so
      // every one of them starts on such a boundary.
      low[group][offset] =
          _mm_load_si128(reinterpret_cast<const __m128i*>(low_[group][offset].data()));
      high[group][offset] =
          _mm_load_si128(reinterpret_cast<const __m128i*>(high_[group][offset].data()));
    }
  }
  std::size_t at = from;
  // Each step reads 18 bytes from `at`: the last 17 positions go the scalar way.
  for (; at + 18 <= size; at += 16) {
    __m128i groups[2] = {_mm_set1_epi8(-1), _mm_set1_epi8(-1)};
    for (int offset = 0; offset < 3; ++offset) {
      // Loading at offsets 0, 1 and 2 puts the three bytes of the window starting at position at +
      // k into lane k of the three chunks, so ANDing the results judges whole windows.
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + offset));
      // The mask matters for bytes from 0x80 up: the shuffle gives zero for an index with its top
      // bit set, which would drop literals holding such bytes.
      const __m128i lo = _mm_and_si128(chunk, nibble_mask);
      // The shift works on 16-bit units and pulls in bits of the neighbouring byte, which the mask
      // removes: 0x6541 becomes 0x0654, then 0x0604.
      const __m128i hi = _mm_and_si128(_mm_srli_epi16(chunk, 4), nibble_mask);
      for (int group = 0; group < 2; ++group) {
        groups[group] =
            _mm_and_si128(groups[group], _mm_and_si128(_mm_shuffle_epi8(low[group][offset], lo),
                                                       _mm_shuffle_epi8(high[group][offset], hi)));
      }
    }
    const __m128i any = _mm_or_si128(groups[0], groups[1]);
    // The comparison marks lanes with no bucket left, so the mask is inverted, and 0xffff drops
    // the upper bits that the inversion sets.
    unsigned hits = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero))) & 0xffffu;
    if (hits == 0) continue;
    alignas(16) std::uint8_t lanes[2][16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), groups[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), groups[1]);
    // Every lane here has its next two bytes inside the text. The filter runs
    // on all lanes without branching; only a lane it keeps is returned.
    std::uint32_t kept = 0;
    for (; hits != 0; hits &= hits - 1) {
      const int lane = std::countr_zero(hits);
      kept |= std::uint32_t{starts_literal(bytes + at + static_cast<std::size_t>(lane))} << lane;
    }
    if (kept != 0) {
      // The lowest lane is the earliest position. Other kept lanes are dropped here and found
      // again, since scan resumes one byte after this candidate.
      const int lane = std::countr_zero(kept);
      const auto buckets = static_cast<std::uint16_t>(lanes[0][lane] | (lanes[1][lane] << 8));
      return {at + static_cast<std::size_t>(lane), buckets};
    }
  }
  return next_candidate_scalar(text, at);
}

// As above, 32 positions a step: each 128-bit half of a register holds the
// same tables, since the byte shuffle works within halves.
__attribute__((target("avx2"))) LiteralScanner::Candidate LiteralScanner::next_candidate_avx2(
    std::string_view text, std::size_t from) const {
  const char* data = text.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  const std::size_t size = text.size();
  const __m256i nibble_mask = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  __m256i low[2][3];
  __m256i high[2][3];
  for (int group = 0; group < 2; ++group) {
    for (int offset = 0; offset < 3; ++offset) {
      low[group][offset] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(low_[group][offset].data())));
      high[group][offset] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(high_[group][offset].data())));
    }
  }
  std::size_t at = from;
  // 32 lanes plus the two bytes that the last lane looks ahead make 34.
  for (; at + 34 <= size; at += 32) {
    __m256i groups[2] = {_mm256_set1_epi8(-1), _mm256_set1_epi8(-1)};
    for (int offset = 0; offset < 3; ++offset) {
      const __m256i chunk =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + offset));
      const __m256i lo = _mm256_and_si256(chunk, nibble_mask);
      const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(chunk, 4), nibble_mask);
      for (int group = 0; group < 2; ++group) {
        groups[group] = _mm256_and_si256(
            groups[group], _mm256_and_si256(_mm256_shuffle_epi8(low[group][offset], lo),
                                            _mm256_shuffle_epi8(high[group][offset], hi)));
      }
    }
    const __m256i any = _mm256_or_si256(groups[0], groups[1]);
    // The 32 lanes fill the whole mask, so no upper bits need clearing as they do in the 16-lane
    // version.
    auto hits = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(any, zero)));
    if (hits == 0) continue;
    alignas(32) std::uint8_t lanes[2][32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), groups[0]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), groups[1]);
    // Every lane here has its next two bytes inside the text. The filter runs
    // on all lanes without branching; only a lane it keeps is returned.
    std::uint32_t kept = 0;
    for (; hits != 0; hits &= hits - 1) {
      const int lane = std::countr_zero(hits);
      kept |= std::uint32_t{starts_literal(bytes + at + static_cast<std::size_t>(lane))} << lane;
    }
    if (kept != 0) {
      const int lane = std::countr_zero(kept);
      const auto buckets = static_cast<std::uint16_t>(lanes[0][lane] | (lanes[1][lane] << 8));
      return {at + static_cast<std::size_t>(lane), buckets};
    }
  }
  // At most 33 bytes are left, enough for one 16-position step at most before the scalar path ends
  // the text.
  return next_candidate_ssse3(text, at);
}
#else
// next_candidate names both vector methods on every platform, so they need bodies here too.
LiteralScanner::Candidate LiteralScanner::next_candidate_ssse3(std::string_view text,
                                                               std::size_t from) const {
  return next_candidate_scalar(text, from);
}

LiteralScanner::Candidate LiteralScanner::next_candidate_avx2(std::string_view text,
                                                              std::size_t from) const {
  return next_candidate_scalar(text, from);
}
#endif

}  // namespace kelto::detectors::text
