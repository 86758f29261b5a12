// Finds where any of a fixed set of short byte strings starts, in one pass.
//
// Each literal is looked for by a window of three of its bytes, the rarest
// in ordinary text ("EGI" of "-----BEGIN "). The literals are split into
// sixteen buckets. A position is a candidate for a bucket when each of its
// three bytes could be the byte at that offset of one of the bucket's
// windows, judged nibble by nibble from two 16-entry tables per offset; with
// byte shuffles this tests 16 positions at once (32 with AVX2). A candidate
// then has to pass an exact filter (its three bytes, hashed, are some
// literal's window) before the bucket's literals are compared. Buckets are
// chosen so that windows sharing bytes go together, which keeps the nibble
// tables narrow and the candidates few.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelto::detectors::text {

class LiteralScanner {
 public:
  static constexpr std::size_t kMaxLiterals = 256;
  static constexpr std::size_t kBuckets = 16;

  struct Literal {
    std::string_view bytes;  // two bytes or more
    std::uint16_t id = 0;    // handed back on a match
  };

  struct Match {
    std::size_t position;
    std::uint16_t id;
  };

  // `literals` must outlive the scanner; at most kMaxLiterals are used.
  explicit LiteralScanner(std::span<const Literal> literals);

  // Calls `on_match(Match)` for every occurrence of every literal, in order of
  // where their windows are.
  template <typename OnMatch>
  void scan(std::string_view text, OnMatch&& on_match) const {
    std::size_t from = 0;
    while (from < text.size()) {
      const Candidate candidate = next_candidate(text, from);
      if (candidate.position == std::string_view::npos) return;
      const char second = text[candidate.position + 1];
      for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
        if ((candidate.buckets & (1u << bucket)) == 0) continue;
        for (std::uint16_t slot = bucket_begin_[bucket]; slot < bucket_begin_[bucket + 1]; ++slot) {
          const Literal& literal = sorted_[slot];
          const std::size_t window = windows_[slot];
          if (literal.bytes[window + 1] != second || candidate.position < window) continue;
          const std::size_t start = candidate.position - window;
          if (text.substr(start).starts_with(literal.bytes)) on_match(Match{start, literal.id});
        }
      }
      from = candidate.position + 1;
    }
  }

 private:
  struct Candidate {
    std::size_t position;   // npos when none is left
    std::uint16_t buckets;  // one bit per bucket that may match there
  };
  using NibbleTable = std::array<std::uint8_t, 16>;

  Candidate next_candidate(std::string_view text, std::size_t from) const;
  Candidate next_candidate_scalar(std::string_view text, std::size_t from) const;
  Candidate next_candidate_ssse3(std::string_view text, std::size_t from) const;
  Candidate next_candidate_avx2(std::string_view text, std::size_t from) const;
  // Whether the bytes at `at` (three of them readable) begin some literal's window.
  bool starts_literal(const unsigned char* at) const;
  // The candidate's buckets at `at` if its leading bytes begin some literal, else 0.
  std::uint16_t confirm(const unsigned char* bytes, std::size_t size, std::size_t at,
                        std::uint16_t buckets) const;
  void assign_buckets(std::size_t count);

  std::array<Literal, kMaxLiterals> sorted_{};        // grouped by bucket
  std::array<std::uint8_t, kMaxLiterals> windows_{};  // where each one's window starts
  std::array<std::uint16_t, kBuckets + 1> bucket_begin_{};
  // By byte offset, by nibble: bits of buckets 0-7, then of buckets 8-15.
  alignas(16) std::array<std::array<NibbleTable, 3>, 2> low_{};
  alignas(16) std::array<std::array<NibbleTable, 3>, 2> high_{};
  std::array<std::array<std::uint16_t, 256>, 3> by_byte_{};  // for the scalar path
  std::array<std::uint64_t, 1024> starts3_{};  // hashed three-byte prefixes of literals
  std::array<std::uint64_t, 1024> starts2_{};  // two-byte literals, by their two bytes
  enum class Simd : std::uint8_t { kNone, kSsse3, kAvx2 };
  Simd simd_ = Simd::kNone;
};

}  // namespace kelto::detectors::text
