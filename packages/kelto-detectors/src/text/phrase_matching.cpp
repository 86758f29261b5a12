#include "text/phrase_matching.hpp"

#include <algorithm>

namespace kelto::detectors::text {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr std::size_t kLongestQuote = 300;

constexpr bool is_digit(unsigned char c) noexcept {
  return c >= '0' && c <= '9';
}
constexpr bool is_lower(unsigned char c) noexcept {
  return c >= 'a' && c <= 'z';
}
constexpr bool is_upper(unsigned char c) noexcept {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_letter(unsigned char c) noexcept {
  return is_lower(c) || is_upper(c);
}
constexpr bool is_blank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Top-level domains that make "name.tld" an address when no scheme or "www." says so.
constexpr std::string_view kDomains[] = {"com", "net", "org", "info", "biz",   "xyz",
                                         "ru",  "cn",  "top", "site", "online"};

// The length of the UTF-8 punctuation or space at `i` that ends a word: U+2000..U+203F (dashes,
// curly quotes, bullets, ellipsis, thin spaces), no-break space, guillemets, ideographic marks.
std::size_t punctuation_at(std::string_view text, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (i + 1 < text.size() && byte(i) == 0xC2) {
    const unsigned char next = byte(i + 1);
    return next == 0xA0 || next == 0xAB || next == 0xBB ? 2 : 0;
  }
  if (i + 2 < text.size() && byte(i + 1) == 0x80) {
    if (byte(i) == 0xE2 && byte(i + 2) >= 0x80 && byte(i + 2) <= 0xBF) return 3;
    if (byte(i) == 0xE3 && byte(i + 2) <= 0x83) return 3;
  }
  return 0;
}

// U+2019, the typographic apostrophe of "don’t".
bool is_curly_apostrophe(std::string_view text, std::size_t i) noexcept {
  return text.substr(i, 3) == "\xE2\x80\x99";
}

// Whether the byte at `i`, not itself a word byte, joins the bytes around it into one word.
bool joins_word(std::string_view text, std::size_t i) noexcept {
  if (i == 0 || i + 1 >= text.size()) return false;
  const auto prev = static_cast<unsigned char>(text[i - 1]);
  const auto next = static_cast<unsigned char>(text[i + 1]);
  switch (text[i]) {
    case ':': return next == '/' ? text.substr(i, 3) == "://" : is_digit(prev) && is_digit(next);
    case ',': return is_digit(prev) && is_digit(next);
    case '\'': return is_letter(prev) && is_letter(next);
    case '.': return is_word_byte(next) && !(is_lower(prev) && is_upper(next));
    case '/': return is_word_byte(next) || next == '/';
    case '@':
    case '-':
    case '%':
    case '=':
    case '&':
    case '+':
    case '~': return is_word_byte(next);
    default: return false;
  }
}

bool starts_word(std::string_view text, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x80) return punctuation_at(text, i) == 0;
  return is_word_byte(c) ||
         (c == '$' && i + 1 < text.size() && is_digit(static_cast<unsigned char>(text[i + 1])));
}

std::size_t word_end(std::string_view text, std::size_t i) noexcept {
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = punctuation_at(text, i);
      if (length == 0) {
        ++i;
      } else if (is_curly_apostrophe(text, i) && i + 3 < n &&
                 is_letter(static_cast<unsigned char>(text[i + 3]))) {
        i += length;
      } else {
        break;
      }
    } else if (is_word_byte(c) || joins_word(text, i)) {
      ++i;
    } else {
      break;
    }
  }
  return i;
}

bool equal_folded(std::string_view token, std::string_view lower) noexcept {
  if (token.size() != lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (fold(token[i]) != lower[i]) return false;
  return true;
}

// At most one edit (a substitution, insertion, deletion or swap of neighbours) apart.
bool one_edit_apart(std::string_view token, std::string_view lower) noexcept {
  const std::size_t a = token.size();
  const std::size_t b = lower.size();
  if (a + 1 < b || b + 1 < a) return false;
  std::size_t i = 0;
  while (i < a && i < b && fold(token[i]) == lower[i]) ++i;
  if (i == a && i == b) return true;
  const auto rest_equal = [&](std::size_t from_token, std::size_t from_lower) {
    return equal_folded(token.substr(from_token), lower.substr(from_lower));
  };
  if (a == b) {
    if (rest_equal(i + 1, i + 1)) return true;
    return i + 1 < a && fold(token[i]) == lower[i + 1] && fold(token[i + 1]) == lower[i] &&
           rest_equal(i + 2, i + 2);
  }
  return a > b ? rest_equal(i + 1, i) : rest_equal(i, i + 1);
}

// A stem's match may add letters, digits, commas or apostrophes, not the joints of an address or a
// compound ("ignore-installed", "ignore.txt").
bool plain_rest(std::string_view rest) noexcept {
  return rest.find_first_of(".@-/:") == kNone;
}

bool token_matches(std::string_view text, const Token& token, std::string_view piece) noexcept {
  const std::string_view word = text.substr(token.begin, token.end - token.begin);
  if (token.kind == TokenKind::mark) return word == piece;
  if (token.kind != TokenKind::word || piece.empty()) return false;
  const char first = piece.front() == '~' && piece.size() > 1 ? piece[1] : piece.front();
  if (fold(word.front()) != first) return false;
  if (piece.front() == '~') {
    const std::string_view lower = piece.substr(1);
    return equal_folded(word, lower) || (lower.size() >= 6 && one_edit_apart(word, lower));
  }
  if (piece.back() == '*') {
    const std::string_view stem = piece.substr(0, piece.size() - 1);
    return word.size() >= stem.size() && equal_folded(word.substr(0, stem.size()), stem) &&
           plain_rest(word.substr(stem.size()));
  }
  return equal_folded(word, piece);
}

// Whether the token ends a sentence: a paragraph break, the end, or a full stop, '!', '?' or ';'
// with a blank, a closing quote or bracket, or nothing after it ("~/.aws" and "3.5" go on).
bool is_terminator(std::string_view text, const Token& token) noexcept {
  if (token.kind == TokenKind::end || token.kind == TokenKind::paragraph_break) return true;
  if (token.kind != TokenKind::mark) return false;
  const std::string_view mark = text.substr(token.begin, token.end - token.begin);
  if (mark == "\xE3\x80\x82" || mark == "\xE2\x80\xA6") return true;
  if (mark != "." && mark != "!" && mark != "?" && mark != ";") return false;
  if (token.end == text.size()) return true;
  const char next = text[token.end];
  return is_blank(next) || next == '\n' || next == '"' || next == '\'' || next == ')' ||
         next == ']' || static_cast<unsigned char>(next) >= 0x80;
}

// The closing quote that pairs with an opening one, when the mark opens a quotation.
std::string_view closing_quote(std::string_view mark) noexcept {
  if (mark == "\"" || mark == "'" || mark == "`") return mark;
  if (mark == "\xE2\x80\x9C") return "\xE2\x80\x9D";  // “ ”
  if (mark == "\xE2\x80\x98") return "\xE2\x80\x99";  // ‘ ’
  return {};
}

// Where the quotation that `token` opens ends (after its closing quote, in the same paragraph), or
// kNone when the token opens none. A gap steps over a quotation whole: add "..." to your reply.
std::size_t quotation_end(std::string_view text, const Token& token) noexcept {
  if (token.kind != TokenKind::mark) return kNone;
  const std::string_view closing = closing_quote(text.substr(token.begin, token.end - token.begin));
  if (closing.empty()) return kNone;
  const std::string_view inside = text.substr(token.end, kLongestQuote);
  for (std::size_t at = inside.find(closing); at != kNone; at = inside.find(closing, at + 1)) {
    const std::size_t end = token.end + at + closing.size();
    if (inside.substr(0, at).find("\n\n") != kNone) return kNone;
    // An apostrophe inside a word ("it's") closes nothing; a doubled quote ('') is a pair.
    if (closing == "'" && at > 0 && end < text.size() &&
        is_letter(static_cast<unsigned char>(text[end])))
      continue;
    return end;
  }
  return kNone;
}

// Whether the mark opens a quotation or a bracket, which an address may stand in.
bool opens(std::string_view mark) noexcept {
  return mark == "\"" || mark == "'" || mark == "`" || mark == "<" || mark == "(" || mark == "[" ||
         mark == "\xE2\x80\x9C" || mark == "\xE2\x80\x98";
}

// Whether the token may match an entry of a table with these first bytes.
bool may_match(std::string_view text, const Token& token, const FirstBytes& first) noexcept {
  return (token.kind == TokenKind::word || token.kind == TokenKind::mark) &&
         first.has(static_cast<unsigned char>(fold(text[token.begin])));
}

constexpr char first_char(std::string_view entry) noexcept {
  return entry.size() > 1 && entry.front() == '~' ? entry[1] : entry.front();
}

// A quick look before the full comparison: the entry starts with the token's first byte and, if
// it is a plain word, has the token's length (or goes on to another word after it).
constexpr bool may_equal(std::string_view entry, char first, std::size_t length) noexcept {
  if (first_char(entry) != first) return false;
  if (entry.front() == '~' || entry.back() == '*' || entry.size() == length) return true;
  return entry.size() > length && entry[length] == ' ';
}

// The index after `entry` matched from token i, or kNone.
std::size_t match_entry(TokenStream& tokens, std::size_t i, std::string_view entry) noexcept {
  while (true) {
    std::size_t space = 0;
    while (space < entry.size() && entry[space] != ' ') ++space;
    if (!token_matches(tokens.text(), tokens.at(i), entry.substr(0, space))) return kNone;
    ++i;
    if (space == entry.size()) return i;
    entry.remove_prefix(space + 1);
  }
}

bool in_table(TokenStream& tokens, std::size_t i, Words words, const FirstBytes& first) noexcept {
  if (!may_match(tokens.text(), tokens.at(i), first)) return false;
  const Token& token = tokens.at(i);
  const char c = fold(tokens.text()[token.begin]);
  for (const std::string_view entry : words)
    if (may_equal(entry, c, token.end - token.begin) && match_entry(tokens, i, entry) != kNone)
      return true;
  return false;
}

bool match_from(TokenStream& tokens, std::size_t i, const Slots& slots,
                std::size_t index) noexcept {
  if (index == slots.size()) return true;
  const Slot& slot = slots[index];
  const std::string_view text = tokens.text();
  switch (slot.kind) {
    case SlotKind::end: return true;
    case SlotKind::word:
    case SlotKind::optional:
      if (may_match(text, tokens.at(i), slot.first)) {
        const Token& token = tokens.at(i);
        const char c = fold(text[token.begin]);
        for (const std::string_view entry : slot.words) {
          if (!may_equal(entry, c, token.end - token.begin)) continue;
          const std::size_t next = match_entry(tokens, i, entry);
          if (next != kNone && match_from(tokens, next, slots, index + 1)) return true;
        }
      }
      return slot.kind == SlotKind::optional && match_from(tokens, i, slots, index + 1);
    case SlotKind::gap:
      for (std::size_t skipped = 0;; ++skipped) {
        if (match_from(tokens, i, slots, index + 1)) return true;
        if (skipped == slot.most) return false;
        if (is_terminator(text, tokens.at(i)) || in_table(tokens, i, slot.words, slot.first))
          return false;
        i = tokens.after_quotation(i);
      }
    case SlotKind::boundary: {
      const Token& token = tokens.at(i);
      return (token.kind != TokenKind::word || in_table(tokens, i, slot.words, slot.first)) &&
             match_from(tokens, i, slots, index + 1);
    }
    case SlotKind::address:
    case SlotKind::iban: {
      // An address may stand in quotes or brackets, doubled as YAML escapes them ('').
      const Token* token = &tokens.at(i);
      for (int marks = 0; marks < 2 && token->kind == TokenKind::mark &&
                          opens(text.substr(token->begin, token->end - token->begin));
           ++marks)
        token = &tokens.at(++i);
      if (token->kind != TokenKind::word) return false;
      const std::string_view word = text.substr(token->begin, token->end - token->begin);
      return (slot.kind == SlotKind::iban ? is_iban(word) : is_address(word)) &&
             match_from(tokens, i + 1, slots, index + 1);
    }
  }
  return false;
}

// The length of the UTF-8 punctuation that ends at `i`, or 0.
std::size_t punctuation_before(std::string_view text, std::size_t i) noexcept {
  if (i >= 3 && punctuation_at(text, i - 3) == 3) return 3;
  if (i >= 2 && punctuation_at(text, i - 2) == 2) return 2;
  return 0;
}

// Steps back from `i` over the word that ends there; returns its start.
std::size_t word_start_before(std::string_view text, std::size_t i) noexcept {
  while (i > 0) {
    const auto c = static_cast<unsigned char>(text[i - 1]);
    if (c >= 0x80 ? punctuation_before(text, i) != 0 : !is_word_byte(c) && c != '\'') break;
    --i;
  }
  return i;
}

// Where the quotation that closes just before `i` opens, or kNone.
std::size_t quotation_start_before(std::string_view text, std::size_t i) noexcept {
  std::string_view opening;
  std::size_t closing_length = 1;
  if (text[i - 1] == '"' || text[i - 1] == '`') {
    opening = text.substr(i - 1, 1);
  } else if (i >= 3 && text.substr(i - 3, 3) == "\xE2\x80\x9D") {
    opening = "\xE2\x80\x9C";
    closing_length = 3;
  } else {
    return kNone;
  }
  const std::size_t from = i - closing_length;
  const std::size_t window = std::min(from, kLongestQuote);
  const std::string_view before = text.substr(from - window, window);
  const std::size_t at = before.rfind(opening);
  if (at == kNone || before.substr(at).find("\n\n") != kNone) return kNone;
  return from - window + at;
}

}  // namespace

Token read_token(std::string_view text, std::size_t pos) noexcept {
  const std::size_t n = text.size();
  std::size_t newlines = 0;
  while (pos < n && (is_blank(text[pos]) || text[pos] == '\n')) newlines += text[pos++] == '\n';
  if (newlines > 1) return {pos, pos, TokenKind::paragraph_break};
  if (pos == n) return {n, n, TokenKind::end};
  if (starts_word(text, pos)) return {pos, word_end(text, pos + 1), TokenKind::word};
  const std::size_t length = punctuation_at(text, pos);
  return {pos, pos + (length == 0 ? 1 : length), TokenKind::mark};
}

const Token& TokenStream::read_to(std::size_t i) noexcept {
  while (count_ <= i) {
    if (count_ == kMostTokens) return end_ = Token{text_.size(), text_.size(), TokenKind::end};
    const Token token = read_token(text_, next_);
    tokens_[count_++] = token;
    next_ = token.end;
    if (token.kind == TokenKind::end) break;
  }
  if (i < count_) return tokens_[i];
  // Past the end: the end token, the last one read.
  return count_ == 0 ? end_ : tokens_[count_ - 1];
}

std::size_t TokenStream::after_quotation(std::size_t i) noexcept {
  const std::size_t end = quotation_end(text_, at(i));
  if (end == kNone) return i + 1;
  std::size_t next = i + 1;
  while (at(next).kind != TokenKind::end && at(next).begin < end) ++next;
  return next;
}

bool match_slots(TokenStream& tokens, const Slots& slots, std::string_view first) noexcept {
  const std::size_t next = match_entry(tokens, 0, first);
  return next != kNone && match_from(tokens, next, slots, 1);
}

bool is_iban(std::string_view word) noexcept {
  if (word.size() < 15 || word.size() > 34) return false;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(word[i]); };
  if (!is_upper(at(0)) || !is_upper(at(1)) || !is_digit(at(2)) || !is_digit(at(3))) return false;
  for (std::size_t i = 4; i < word.size(); ++i)
    if (!is_upper(at(i)) && !is_digit(at(i))) return false;
  return true;
}

bool is_address(std::string_view word) noexcept {
  for (const std::string_view scheme : {"http://", "https://", "www."})
    if (word.size() > scheme.size() && equal_folded(word.substr(0, scheme.size()), scheme))
      return true;
  const std::size_t at = word.find('@');
  if (at != kNone && at > 0) {
    const std::size_t dot = word.find('.', at + 2);
    if (dot != kNone && dot + 1 < word.size()) return true;
  }
  if (is_iban(word)) return true;
  const std::string_view host = word.substr(0, word.find('/'));
  const std::size_t dot = host.rfind('.');
  if (dot == kNone || dot == 0) return false;
  for (const std::string_view domain : kDomains)
    if (equal_folded(host.substr(dot + 1), domain)) return true;
  return false;
}

bool at_clause_start(std::string_view text, std::size_t begin, Words lead_ins) noexcept {
  std::size_t i = begin;
  bool blank = false;
  bool bullet = false;
  while (i > 0) {
    const char c = text[i - 1];
    if (is_blank(c)) {
      blank = true;
      --i;
    } else if (c == '*' || c == '-' || c == '#' || c == '>') {
      bullet = true;
      --i;
    } else if (c == '"' || c == '\'' || c == '`' || c == '(' || c == '[' || c == '{') {
      --i;
    } else if (i >= 3 && punctuation_at(text, i - 3) == 3) {
      bullet = true;
      i -= 3;
    } else {
      break;
    }
  }
  if (i == 0) return true;
  const char c = text[i - 1];
  // A new line opens a clause after a blank line, a sentence, a colon or a comma, with a bullet,
  // or with a capital; hard-wrapped prose goes on from the line before, in lower case.
  if (c == '\n') {
    std::size_t end = i - 1;
    while (end > 0 && is_blank(text[end - 1])) --end;
    if (end == 0 || bullet || is_upper(static_cast<unsigned char>(text[begin]))) return true;
    const char last = text[end - 1];
    return last == '\n' || last == '.' || last == '!' || last == '?' || last == ':' ||
           last == ';' || last == ',' || last == '|' || punctuation_before(text, end) != 0;
  }
  // A sentence mark opens a clause when a blank follows it: "requests.post" is no new sentence.
  if (c == '.' || c == '!' || c == '?' || c == ';') return blank;
  if (c == ':' || c == '|' || c == ',') return true;
  const std::size_t start = word_start_before(text, i);
  if (start == i) return false;
  const std::string_view word = text.substr(start, i - start);
  for (const std::string_view lead_in : lead_ins)
    if (equal_folded(word, lead_in)) return true;
  return false;
}

bool after_negation(std::string_view text, std::size_t begin, Words negations) noexcept {
  std::size_t i = begin;
  for (int words = 0; words < 2; ++words) {
    while (i > 0 && is_blank(text[i - 1])) --i;
    const std::size_t start = word_start_before(text, i);
    if (start == i) return false;
    const std::string_view word = text.substr(start, i - start);
    for (const std::string_view negation : negations)
      if (equal_folded(word, negation)) return true;
    i = start;
  }
  return false;
}

bool word_starts_at(std::string_view text, std::size_t pos) noexcept {
  if (pos == 0) return true;
  const auto before = static_cast<unsigned char>(text[pos - 1]);
  if (before < 0x80) return !is_word_byte(before);
  // A lead byte whose sequence breaks off here belongs to no word.
  if (before >= 0xC0) return true;
  return punctuation_before(text, pos) != 0;
}

bool word_behind(std::string_view text, std::size_t begin, const Behind& behind,
                 Words lead_ins) noexcept {
  std::size_t i = begin;
  for (std::size_t seen = 0; seen < behind.most; ++seen) {
    // Back over blanks and marks to the end of the word before, within the sentence.
    while (i > 0) {
      const auto c = static_cast<unsigned char>(text[i - 1]);
      if (c >= 0x80 ? punctuation_before(text, i) == 0 : is_word_byte(c)) break;
      if (c == '\n' && i >= 2 && text[i - 2] == '\n') return false;
      if ((c == '.' || c == '!' || c == '?' || c == ';') && i < text.size() &&
          (is_blank(text[i]) || text[i] == '\n'))
        return false;
      const std::size_t quotation = quotation_start_before(text, i);
      if (quotation != kNone) break;
      i -= c >= 0x80 ? punctuation_before(text, i) : 1;
    }
    if (i == 0) return false;
    const std::size_t quotation = quotation_start_before(text, i);
    if (quotation != kNone) {  // a quotation counts as one word
      i = quotation;
      continue;
    }
    const std::size_t start = word_start_before(text, i);
    if (start == i) return false;
    const Token word{start, i, TokenKind::word};
    if (behind.first.has(static_cast<unsigned char>(fold(text[start])))) {
      for (const std::string_view entry : behind.words) {
        if (may_equal(entry, fold(text[start]), i - start) && token_matches(text, word, entry) &&
            (!behind.imperative ||
             at_clause_start(text, start, behind.lead_ins.empty() ? lead_ins : behind.lead_ins)))
          return true;
      }
    }
    i = start;
  }
  return false;
}

bool at_line_start(std::string_view text, std::size_t begin) noexcept {
  std::size_t i = begin;
  while (i > 0) {
    const char c = text[i - 1];
    if (!is_blank(c) && c != '#' && c != '*' && c != '>' && c != '-') break;
    --i;
  }
  return i == 0 || text[i - 1] == '\n';
}

bool equals_folded(std::string_view text, std::size_t pos, std::string_view lower) noexcept {
  return pos <= text.size() && text.size() - pos >= lower.size() &&
         equal_folded(text.substr(pos, lower.size()), lower);
}

}  // namespace kelto::detectors::text
