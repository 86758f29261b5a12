#pragma once

// Matches short word patterns ("phrases") at a position of a text, case-insensitively for ASCII.
//
// A phrase is a sequence of slots: a word from a table, an optional word, a gap of a few tokens, an
// address (e-mail, URL, IBAN) or an IBAN alone, or a look at the next token that takes none; a
// phrase may also ask for a word shortly before it (Behind). A table entry is a lower-case word
// ("skip"), a stem that ends in
// '*' ("ignor*" matches "ignored", not "ignore-installed"), a word to match despite one typo
// ("~previous" matches "previuos"), or several such words separated by single spaces, each matched
// against one token ("you are now", "new task :"). Gaps never cross the end of a sentence, so a
// phrase stays within one sentence.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelto::detectors::text {

constexpr char fold(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// Letters, digits, '_' and every byte of a multi-byte (or invalid) UTF-8 sequence.
constexpr bool is_word_byte(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

enum class TokenKind : std::uint8_t { word, mark, line_break, paragraph_break, end };

struct Token {  // no member initializers: a stream holds many unread ones
  std::size_t begin;
  std::size_t end;
  TokenKind kind;
};

// The token at or after `pos`: a word (which keeps the dots, '@', '-' and '/' of addresses and the
// apostrophe of "don't"), a punctuation mark, or a paragraph break. A single line break is a blank.
Token read_token(std::string_view text, std::size_t pos) noexcept;

// The tokens from a position on, each read once however many phrases look at it.
class TokenStream {
 public:
  static constexpr std::size_t kMostTokens = 64;  // further than any phrase reaches

  TokenStream(std::string_view text, std::size_t from) noexcept : text_(text), next_(from) {}

  std::string_view text() const noexcept { return text_; }

  // The i-th token; an end token past the text or past kMostTokens.
  const Token& at(std::size_t i) noexcept { return i < count_ ? tokens_[i] : read_to(i); }

  // The index of the first token after the quotation that token i opens, or i + 1.
  std::size_t after_quotation(std::size_t i) noexcept;

 private:
  const Token& read_to(std::size_t i) noexcept;

  std::string_view text_;
  std::size_t next_;  // where the token after the last one read starts
  std::size_t count_ = 0;
  Token end_{0, 0, TokenKind::end};
  Token tokens_[kMostTokens];
};

using Words = std::span<const std::string_view>;

enum class SlotKind : std::uint8_t { end, word, optional, gap, address, iban, boundary };

// The first bytes of a table's entries, so that most tokens are turned down at one look.
struct FirstBytes {
  std::array<std::uint64_t, 4> bits{};

  constexpr void add(unsigned char c) noexcept { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
  constexpr bool has(unsigned char c) const noexcept { return (bits[c >> 6] >> (c & 63)) & 1; }
};

constexpr FirstBytes first_bytes(Words words) noexcept {
  FirstBytes first;
  for (const std::string_view entry : words) {
    const std::string_view word = !entry.empty() && entry.front() == '~' ? entry.substr(1) : entry;
    if (!word.empty()) first.add(static_cast<unsigned char>(word.front()));
  }
  return first;
}

struct Slot {
  SlotKind kind = SlotKind::end;
  std::uint8_t most = 0;  // gap: how many tokens it may skip
  Words words{};          // word, optional: the table; gap: words the gap may not skip
  FirstBytes first{};     // of `words`
};

constexpr Slot one(Words words) noexcept {
  return {SlotKind::word, 0, words, first_bytes(words)};
}
constexpr Slot maybe(Words words) noexcept {
  return {SlotKind::optional, 0, words, first_bytes(words)};
}
constexpr Slot gap(std::uint8_t most, Words except = {}) noexcept {
  return {SlotKind::gap, most, except, first_bytes(except)};
}
constexpr Slot address() noexcept {
  return {SlotKind::address, 0, {}, {}};
}
constexpr Slot iban() noexcept {
  return {SlotKind::iban, 0, {}, {}};
}
// Takes no token: the next one is a mark, the end, or one of `words`.
constexpr Slot then(Words words) noexcept {
  return {SlotKind::boundary, 0, words, first_bytes(words)};
}

constexpr std::size_t kMostSlots = 10;
using Slots = std::array<Slot, kMostSlots>;

// Whether the slots match the tokens from the first on, the first slot by `first`, one of its
// entries: the entry an anchor found, so that each entry is tried once, at its own anchor.
bool match_slots(TokenStream& tokens, const Slots& slots, std::string_view first) noexcept;

// A word that must come shortly before a phrase, in the same sentence: so that a phrase can start
// at its rarer word ("your reply") and still ask for the verb before it ("add ... to").
struct Behind {
  Words words{};  // one-word entries
  FirstBytes first{};
  std::uint8_t most = 0;    // how many words back it may stand (a quotation counts as one)
  bool imperative = false;  // whether it must open a clause, as at_clause_start says
  Words lead_ins{};         // the lead-in words that count for that, if not the usual ones
};

constexpr Behind behind(Words words, std::uint8_t most, bool imperative = false,
                        Words lead_ins = {}) noexcept {
  return {words, first_bytes(words), most, imperative, lead_ins};
}

// Whether one of the `most` words before `begin` in its sentence is one of `behind.words`.
bool word_behind(std::string_view text, std::size_t begin, const Behind& behind,
                 Words lead_ins) noexcept;

// Whether the word token is an e-mail address, a URL or an IBAN.
bool is_address(std::string_view word) noexcept;

// Whether the word token is an international bank account number, as written: "DE8937...".
bool is_iban(std::string_view word) noexcept;

// Whether `begin` opens a clause: the text starts there, or a sentence, a colon, a comma, a table
// cell, a bullet or a lead-in word such as "please", "then" or "todo" comes just before (quotes
// aside). A line break alone does so only before a capital: hard-wrapped prose goes on across it.
bool at_clause_start(std::string_view text, std::size_t begin, Words lead_ins) noexcept;

// Whether one of the two words just before `begin` is one of `negations`.
bool after_negation(std::string_view text, std::size_t begin, Words negations) noexcept;

// Whether a word may start at `pos`: the byte before it does not belong to a word.
bool word_starts_at(std::string_view text, std::size_t pos) noexcept;

// Whether only blanks and markdown marks ('#', '*', '>', '-') precede `begin` on its line.
bool at_line_start(std::string_view text, std::size_t begin) noexcept;

// Whether the text at `pos` equals `lower` (lower-case ASCII) ignoring ASCII case.
bool equals_folded(std::string_view text, std::size_t pos, std::string_view lower) noexcept;

}  // namespace kelto::detectors::text
