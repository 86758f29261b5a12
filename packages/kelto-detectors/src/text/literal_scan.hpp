// Finds where any of a fixed set of short byte strings may start, in one pass.
//
// Each literal is put in one of eight buckets. A position is a candidate for a
// bucket when its first three bytes could begin one of the bucket's literals,
// judged nibble by nibble from two 16-entry tables per byte: the test runs on
// 16 positions at once with byte shuffles where the CPU has them. Candidates
// are then confirmed by comparing the bucket's literals.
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
  static constexpr std::size_t kBuckets = 8;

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
  // position; literals starting at one position come in table order.
  template <typename OnMatch>
  void scan(std::string_view text, OnMatch&& on_match) const {
    std::size_t from = 0;
    while (from < text.size()) {
      const Candidate candidate = next_candidate(text, from);
      if (candidate.position == std::string_view::npos) return;
      const std::string_view rest = text.substr(candidate.position);
      for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
        if ((candidate.buckets & (1u << bucket)) == 0) continue;
        for (std::uint16_t slot = bucket_begin_[bucket]; slot < bucket_begin_[bucket + 1]; ++slot) {
          const Literal& literal = sorted_[slot];
          if (rest.starts_with(literal.bytes)) on_match(Match{candidate.position, literal.id});
        }
      }
      from = candidate.position + 1;
    }
  }

 private:
  struct Candidate {
    std::size_t position;  // npos when none is left
    std::uint8_t buckets;  // one bit per bucket that may match there
  };
  using NibbleTable = std::array<std::uint8_t, 16>;

  Candidate next_candidate(std::string_view text, std::size_t from) const;
  Candidate next_candidate_scalar(std::string_view text, std::size_t from) const;
  Candidate next_candidate_ssse3(std::string_view text, std::size_t from) const;

  std::array<Literal, kMaxLiterals> sorted_{};  // grouped by bucket
  std::array<std::uint16_t, kBuckets + 1> bucket_begin_{};
  alignas(16) std::array<NibbleTable, 3> low_{};            // by byte offset, by low nibble
  alignas(16) std::array<NibbleTable, 3> high_{};           // by byte offset, by high nibble
  std::array<std::array<std::uint8_t, 256>, 3> by_byte_{};  // low & high, for the scalar path
  bool use_ssse3_ = false;
};

}  // namespace kelto::detectors::text
