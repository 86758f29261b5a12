#include "text/secret_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "text/text_chars.hpp"

namespace kelto::detectors::text {
namespace {

// Substrings that only documentation and samples put in a credential's place.
// A value that spells "password" or "secret" is a stand-in too
// ("wrongpassword", "mysecret"): no generator writes those words.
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
    "password",
    "passwd",
    "secret",
    "***",
    "...",
    "\xE2\x80\xA6" /* … */,
    "\xE2\x80\xA2" /* • */,
};

// What documentation writes in a token's place, in a token of a vendor's
// format: its documented example values, "xxx" runs, "your_api_key", elisions.
constexpr std::string_view kDocumentedMarks[] = {
    "example",    "xxx",       "your", "placeholder",          "changeme", "change_me", "redacted",
    "replace_me", "replaceme", "...",  "\xE2\x80\xA6" /* … */,
};

// Words that, in a value of words alone, say it is made up: "a-fake-key".
constexpr std::string_view kMadeUpWords[] = {"fake", "test", "sample", "mock", "demo", "bogus"};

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

// Whether `next` follows `prev` in a counting order, up or down: digits (with
// 9 to 0) or letters of one case-folded alphabet.
bool steps(char prev, char next, int direction) {
  const bool digits = is_digit(prev) && is_digit(next);
  const bool letters = is_letter(prev) && is_letter(next);
  if (!digits && !letters) return false;
  const int a = fold(prev);
  const int b = fold(next);
  if (direction > 0) return b == a + 1 || (prev == '9' && next == '0');
  return b + 1 == a;
}

// One character over a third of the value ("aaaaaaaa", "Xk0000000000"), or a
// value spelled almost whole by characters counting up or down, separators
// aside: an alphabet ("ABC…XYZabc…xyz0123456789"), "abcdefghijklmnop". A
// run inside a value that holds more ("1234567890abcdef…") leaves it be: a
// free-form value is judged by its entropy, and a fake but well formed one
// still counts.
bool is_counted_or_repeated(std::string_view value) {
  std::size_t same = 1;
  std::size_t longest_same = value.empty() ? 0 : 1;
  for (std::size_t at = 1; at < value.size(); ++at) {
    same = fold(value[at]) == fold(value[at - 1]) ? same + 1 : 1;
    longest_same = std::max(longest_same, same);
  }
  if (longest_same >= 4 && longest_same * 3 >= value.size()) return true;
  constexpr std::size_t kMinRun = 8;
  std::size_t size = 0;
  std::size_t counted = 0;
  std::size_t up = 0;
  std::size_t down = 0;
  char prev = 0;
  for (char c : value) {
    if (c == '-' || c == '_' || c == '.' || c == ' ') continue;
    up = size > 0 && steps(prev, c, 1) ? up + 1 : 1;
    down = size > 0 && steps(prev, c, -1) ? down + 1 : 1;
    // A run is counted once it is long enough, then each character it adds.
    const std::size_t run = std::max(up, down);
    if (run == kMinRun) counted += kMinRun;
    if (run > kMinRun) ++counted;
    prev = c;
    ++size;
  }
  return size >= kMinRun && counted * 10 >= size * 9;
}

bool made_up_words(std::string_view value) {
  for (char c : value) {
    if (!is_letter(c) && c != '-' && c != '_' && c != ' ' && c != '.') return false;
  }
  for (std::string_view word : kMadeUpWords) {
    if (contains_folded(value, word)) return true;
  }
  return false;
}

// The longest run of letters and digits: a generated token has a long one.
std::size_t longest_alnum_run(std::string_view value) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : value) {
    run = is_alnum(c) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// What is left of the value once stand-in words, digits and separators are
// taken out, counted up to three.
std::size_t letters_beyond_stand_ins(std::string_view value) {
  std::size_t left = 0;
  std::size_t at = 0;
  while (at < value.size() && left < 3) {
    const char c = value[at];
    if (is_digit(c) || c == ' ' || c == '_' || c == '-' || c == '.' || c == ':' || c == '/' ||
        c == ',' || c == '+') {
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
  // Quotes around a reference ("'$PASSWORD'") leave it a reference.
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  if (value.empty()) return false;
  const char first = value.front();
  if (first == '$' || first == '%' || first == '{' || first == '[' || first == '<' ||
      first == '@' || first == '(' || (first == '`' && value.size() > 1 && value.back() == '`')) {
    return true;
  }
  for (std::string_view marker : {"${", "{{", "$(", "#{", "<%", "%s", "%(", "%d"}) {
    if (value.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

bool is_placeholder_body(std::string_view body) {
  for (std::string_view mark : kDocumentedMarks) {
    if (contains_folded(body, mark)) return true;
  }
  return false;
}

bool is_placeholder_token(std::string_view body) {
  return has_placeholder_mark(body) || is_counted_or_repeated(body) || is_reference(body) ||
         made_up_words(body);
}

// Lower-case words joined by underscores: the name of a setting, a field or
// a route in code ("open_file", "user_hash"), not a password.
bool is_snake_case_name(std::string_view value) {
  if (value.find('_') == std::string_view::npos || !is_lower(value.front()) ||
      !is_lower(value.back())) {
    return false;
  }
  for (char c : value) {
    if (!is_lower(c) && c != '_') return false;
  }
  return true;
}

bool looks_like_password(std::string_view value, std::size_t min_length) {
  if (value.size() < min_length || value.size() > 256) return false;
  if (is_placeholder_token(value) || is_snake_case_name(value)) return false;
  // A phrase of many words is prose, not a password.
  if (std::count(value.begin(), value.end(), ' ') > 2) return false;
  if (letters_beyond_stand_ins(value) < 3) return false;
  // A path or a number is no password ("/home/me", "20240101").
  if (value.front() == '/' || value.starts_with("./") || value.starts_with("~/")) return false;
  bool all_digits = true;
  for (char c : value) all_digits = all_digits && is_digit(c);
  if (all_digits && value.size() < 12) return false;
  return distinct_bytes(value) >= std::min<std::size_t>(5, min_length - 1) &&
         entropy_bits(value) >= 2.0;
}

bool is_uuid(std::string_view value) {
  if (value.size() != 36) return false;
  for (std::size_t at = 0; at < value.size(); ++at) {
    const bool dash_here = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash_here ? value[at] != '-' : !is_hex(value[at])) return false;
  }
  return true;
}

// A UUID of a version that is not random: a clock and a node (1, 2, 6, 7) or
// the hash of a name (3, 5). It identifies a thing; a secret is drawn at
// random (version 4), or is made up without a version at all.
bool is_identifier_uuid(std::string_view value) {
  if (!is_uuid(value)) return false;
  const char version = value[14];
  const char variant = fold(value[19]);
  const bool standard_layout = variant == '8' || variant == '9' || variant == 'a' || variant == 'b';
  return standard_layout && version >= '1' && version <= '7' && version != '4';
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
  return distinct_bytes(value) >= 8 && entropy_bits(value) >= 3.0 && longest_alnum_run(value) >= 8;
}

bool looks_like_short_token(std::string_view value) {
  if (value.size() < 12 || value.size() > 4096) return false;
  int classes[3] = {0, 0, 0};
  for (char c : value) {
    if (is_space(c)) return false;
    classes[0] |= is_lower(c);
    classes[1] |= is_upper(c);
    classes[2] |= is_digit(c);
  }
  return classes[0] + classes[1] + classes[2] >= 2 && !is_placeholder_token(value) &&
         letters_beyond_stand_ins(value) >= 3 && distinct_bytes(value) >= 8 &&
         entropy_bits(value) >= 3.0;
}

bool looks_generated(std::string_view value) {
  return looks_like_token(value) && (longest_alnum_run(value) >= 20 || is_uuid(value)) &&
         value.find_first_of("/:.") == std::string_view::npos;
}

}  // namespace kelto::detectors::text
