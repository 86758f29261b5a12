#include "text/secret_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "text/text_chars.hpp"

namespace kelto::detectors::text {
namespace {

// Substrings that only documentation and samples put in a credential's place.
constexpr std::string_view kPlaceholderMarks[] = {
    "example",
    "xxx",
    "your",
    "placeholder",
    "changeme",
    "change_me",
    "redacted",
    "replace_me",
    "replaceme",
    "dummy",
    "***",
    "...",
    "\xE2\x80\xA6" /* … */,
    "\xE2\x80\xA2" /* • */,
};

// Words a person types in a sample or a test instead of a password. A value
// made of nothing else (with digits and separators) is no leak.
constexpr std::string_view kStandInWords[] = {
    "administrator", "credentials", "development", "placeholder", "production",
    "credential",    "localhost",   "password",    "username",    "changeme",
    "example",       "letmein",     "passwd",      "secrets",     "welcome",
    "default",       "testing",     "sample",      "secret",      "django",
    "qwerty",        "string",      "hidden",      "masked",      "tester",
    "apikey",        "access",      "values",      "insert",      "change",
    "public",        "admin",       "token",       "tests",       "dummy",
    "guest",         "login",       "local",       "blank",       "empty",
    "value",         "fixme",       "mock",        "demo",        "fake",
    "test",          "pass",        "user",        "root",        "none",
    "null",          "here",        "some",        "your",        "quux",
    "todo",          "key",         "pwd",         "api",         "foo",
    "bar",           "baz",         "qux",         "abc",         "xyz",
    "nil",           "new",         "old",         "our",         "str",
    "tbd",           "dev",         "pw",          "my",          "me",
};

bool contains_folded(std::string_view haystack, std::string_view lower_needle) {
  if (lower_needle.size() > haystack.size()) return false;
  for (std::size_t at = 0; at + lower_needle.size() <= haystack.size(); ++at) {
    if (equals_folded(haystack.substr(at, lower_needle.size()), lower_needle)) return true;
  }
  return false;
}

bool has_placeholder_mark(std::string_view value) {
  for (std::string_view mark : kPlaceholderMarks) {
    if (contains_folded(value, mark)) return true;
  }
  return false;
}

// One character over a third of the value, or eight ascending or descending
// characters ("12345678", "ABCDEFGH", "1234567890" with its wrap to 0).
bool has_machine_run(std::string_view value) {
  std::size_t same = 1;
  std::size_t longest_same = value.empty() ? 0 : 1;
  std::size_t up = 1;
  std::size_t down = 1;
  for (std::size_t at = 1; at < value.size(); ++at) {
    const auto prev = static_cast<unsigned char>(fold(value[at - 1]));
    const auto cur = static_cast<unsigned char>(fold(value[at]));
    same = cur == prev ? same + 1 : 1;
    longest_same = std::max(longest_same, same);
    const bool both_digits = is_digit(value[at - 1]) && is_digit(value[at]);
    const bool both_letters = is_letter(value[at - 1]) && is_letter(value[at]);
    const bool ordered = both_digits || both_letters;
    up = ordered && (cur == prev + 1 || (prev == '9' && cur == '0')) ? up + 1 : 1;
    down = ordered && cur + 1 == prev ? down + 1 : 1;
    if (up >= 8 || down >= 8) return true;
  }
  return longest_same >= 4 && longest_same * 3 >= value.size();
}

// What is left of the value once stand-in words, digits and separators are
// taken out, counted up to three.
std::size_t letters_beyond_stand_ins(std::string_view value) {
  std::size_t left = 0;
  std::size_t at = 0;
  while (at < value.size() && left < 3) {
    const char c = value[at];
    if (is_digit(c) || c == ' ' || c == '_' || c == '-' || c == '.' || c == ':' || c == '/' ||
        c == ',' || c == '+' || c == '@') {
      ++at;
      continue;
    }
    std::size_t word = 0;
    for (std::string_view stand_in : kStandInWords) {
      if (equals_folded(value.substr(at, stand_in.size()), stand_in)) {
        word = stand_in.size();
        break;
      }
    }
    if (word > 0) {
      at += word;
    } else {
      ++left;
      ++at;
    }
  }
  return left;
}

std::size_t distinct_bytes(std::string_view value) {
  std::array<bool, 256> seen{};
  std::size_t distinct = 0;
  for (char c : value) {
    bool& flag = seen[static_cast<unsigned char>(c)];
    if (!flag) ++distinct;
    flag = true;
  }
  return distinct;
}

}  // namespace

double entropy_bits(std::string_view value) {
  if (value.empty()) return 0.0;
  std::array<std::uint32_t, 256> counts{};
  for (char c : value) ++counts[static_cast<unsigned char>(c)];
  double bits = 0.0;
  const double size = static_cast<double>(value.size());
  for (std::uint32_t count : counts) {
    if (count == 0) continue;
    const double share = count / size;
    bits -= share * std::log2(share);
  }
  return bits;
}

bool is_reference(std::string_view value) {
  if (value.empty()) return false;
  const char first = value.front();
  if (first == '$' || first == '%' || first == '{' || first == '[' || first == '<' ||
      first == '@' || first == '`' || first == '(') {
    return true;
  }
  for (std::string_view marker : {"${", "{{", "$(", "#{", "<%", "%s", "%(", "%d"}) {
    if (value.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

bool is_placeholder_token(std::string_view body) {
  return has_placeholder_mark(body) || has_machine_run(body) || is_reference(body);
}

bool looks_like_password(std::string_view value, std::size_t min_length) {
  if (value.size() < min_length || value.size() > 256) return false;
  if (is_placeholder_token(value)) return false;
  if (letters_beyond_stand_ins(value) < 3) return false;
  // A path or a number is no password ("/home/me", "20240101").
  if (value.front() == '/' || value.starts_with("./") || value.starts_with("~/")) return false;
  bool all_digits = true;
  for (char c : value) all_digits = all_digits && is_digit(c);
  if (all_digits && value.size() < 12) return false;
  return distinct_bytes(value) >= std::min<std::size_t>(5, min_length - 1) &&
         entropy_bits(value) >= 2.0;
}

bool looks_like_token(std::string_view value) {
  if (value.size() < 16 || value.size() > 4096) return false;
  bool lower = false;
  bool upper = false;
  bool digit = false;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
    digit = digit || is_digit(c);
  }
  if (static_cast<int>(lower) + static_cast<int>(upper) + static_cast<int>(digit) < 2) return false;
  if (is_placeholder_token(value)) return false;
  if (letters_beyond_stand_ins(value) < 3) return false;
  return distinct_bytes(value) >= 8 && entropy_bits(value) >= 3.0;
}

}  // namespace kelto::detectors::text
