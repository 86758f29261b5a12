#include "text/secret_assignments.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "text/base64.hpp"
#include "text/secret_formats.hpp"
#include "text/secret_values.hpp"
#include "text/text_chars.hpp"

namespace kelto::detectors::text {
namespace {

enum class Noun : std::uint8_t { kNone, kPassword, kSecret, kToken, kApiKey, kKey, kAuthorization };

struct NounWord {
  std::string_view word;  // lower case
  Noun noun;
  bool whole_word;  // only as a word of its own, not as the end of one ("bypass")
  // The name alone does not make its value a secret ("SONAR_LOGIN" holds a
  // token, "login" a user name): the value counts only if it looks generated.
  bool needs_generated_value = false;
};

// What the last word of a key name must end with for its value to be a
// secret. Longer words first where one ends another.
constexpr NounWord kNouns[] = {
    {"authorization", Noun::kAuthorization, false},
    {"credentials", Noun::kPassword, false},
    {"credential", Noun::kPassword, false},
    {"passphrase", Noun::kPassword, false},
    {"password", Noun::kPassword, false},
    {"passwd", Noun::kPassword, false},
    {"secret", Noun::kSecret, false},
    {"apikey", Noun::kApiKey, false},
    {"token", Noun::kToken, false},
    {"pwd", Noun::kPassword, false},
    {"pass", Noun::kPassword, true},
    {"pw", Noun::kPassword, true},
    {"pat", Noun::kToken, true},
    {"auth", Noun::kToken, true},
    {"login", Noun::kToken, true, true},
    {"key", Noun::kKey, false},
};

// A bare "key" is a secret only with one of these before it ("api_key",
// "secretKey", "AccountKey"): a sort, cache or dictionary key is not.
constexpr std::string_view kKeyQualifiers[] = {
    "api",     "access",   "secret",    "private",     "license",   "licence",
    "account", "master",   "auth",      "signing",     "sign",      "encryption",
    "encrypt", "client",   "app",       "application", "admin",     "service",
    "deploy",  "personal", "developer", "integration", "consumer",  "subscription",
    "shared",  "storage",  "root",      "unseal",      "recovery",  "hmac",
    "sas",     "session",  "webhook",   "bot",         "write",     "insert",
    "query",   "ingest",   "partner",   "merchant",    "server",    "management",
    "jwt",     "cookie",   "crypt",     "cipher",      "aes",       "ssh",
    "gpg",     "pgp",      "rsa",       "ed25519",     "wireguard", "iam",
    "hf",      "openai",
};

// Words that make a secret-sounding name public or no credential at all:
// "public_key", "csrf_token", "page_token", "recaptcha_site_key".
constexpr std::string_view kNotSecretWords[] = {
    "public",       "publishable", "pub",         "csrf",      "xsrf",         "page",    "next",
    "continuation", "cursor",      "sync",        "cancel",    "cancellation", "resume",  "trial",
    "verification", "site",        "captcha",     "recaptcha", "sort",         "primary", "foreign",
    "cache",        "partition",   "idempotency", "lock",      "dedup",        "max",     "min",
    "num",          "total",       "eos",         "bos",       "pad",          "unk",     "sep",
    "mask",         "lexer",       "parser",      "hint",      "forgot",
};

// Words after the noun that still name the secret itself ("password_b64").
constexpr std::string_view kTrailingWords[] = {"b64",       "base64", "hex", "raw", "plain",
                                               "plaintext", "value",  "str", "enc"};

// Bare words that are a type or a constant, not a value: "password: str".
constexpr std::string_view kTypeWords[] = {
    "str",   "string",    "int",      "bool",     "bytes", "none",   "null",      "nil",  "true",
    "false", "undefined", "optional", "required", "any",   "object", "secretstr", "text", "char",
};

constexpr std::size_t kMaxNameWords = 12;
constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxValue = 1024;

constexpr bool is_name_char(char c) {
  return is_word(c) || c == '-' || c == '.';
}
constexpr bool is_quote(char c) {
  return c == '"' || c == '\'' || c == '`';
}

bool is_one_of(std::string_view word, std::span<const std::string_view> lower_words) {
  for (std::string_view lower : lower_words) {
    if (equals_folded(word, lower)) return true;
  }
  return false;
}

bool ends_with_one_of(std::string_view word, std::span<const std::string_view> lower_words) {
  for (std::string_view lower : lower_words) {
    if (ends_with_folded(word, lower)) return true;
  }
  return false;
}

// Splits "ibm_cloud-apiKey2" into "ibm", "cloud", "api", "Key", "2".
struct NameWords {
  std::array<std::string_view, kMaxNameWords> words;
  std::size_t count = 0;
};

NameWords split_name(std::string_view name) {
  NameWords split;
  std::size_t start = 0;
  const auto emit = [&](std::size_t end) {
    if (end > start && split.count < kMaxNameWords) {
      split.words[split.count++] = name.substr(start, end - start);
    }
    start = end;
  };
  for (std::size_t at = 0; at < name.size(); ++at) {
    const char c = name[at];
    if (c == '_' || c == '-' || c == '.') {
      emit(at);
      start = at + 1;
      continue;
    }
    if (at == start) continue;
    const char prev = name[at - 1];
    const bool lower_to_upper = is_lower(prev) && is_upper(c);
    const bool acronym_end =
        is_upper(prev) && is_upper(c) && at + 1 < name.size() && is_lower(name[at + 1]);
    const bool digit_edge = is_digit(prev) != is_digit(c);
    if (lower_to_upper || acronym_end || digit_edge) emit(at);
  }
  emit(name.size());
  return split;
}

struct NameMeaning {
  Noun noun = Noun::kNone;
  std::string_view qualifier;  // the word before a bare "key"
  bool aws_secret = false;
  // A key named after something else than a secret ("softlayer_key"): its
  // value counts only if it looks generated.
  bool needs_generated_value = false;
  bool one_word = false;
};

// What the name says its value is. `label_word` is the word before the name
// in a label of several words ("Unseal Key 2:"), if there is one.
NameMeaning classify_name(std::string_view name, std::string_view label_word) {
  const NameWords split = split_name(name);
  std::size_t last = split.count;
  while (last > 0) {
    const std::string_view word = split.words[last - 1];
    if (!is_digit(word.front()) && !is_one_of(word, kTrailingWords)) break;
    --last;
  }
  if (last == 0) return {};
  const std::string_view word = split.words[last - 1];
  const NounWord* found = nullptr;
  for (const NounWord& noun : kNouns) {
    if (noun.whole_word ? equals_folded(word, noun.word) : ends_with_folded(word, noun.word)) {
      found = &noun;
      break;
    }
  }
  if (found == nullptr) return {};
  const std::string_view joined_qualifier = word.substr(0, word.size() - found->word.size());
  // "tokens", "keys": lists, not values. The noun must end the word.
  NameMeaning meaning;
  meaning.noun = found->noun;
  meaning.needs_generated_value = found->needs_generated_value;
  meaning.one_word = split.count == 1;
  for (std::size_t at = 0; at < last; ++at) {
    if (is_one_of(split.words[at], kNotSecretWords)) return {};
  }
  if (!joined_qualifier.empty() && ends_with_one_of(joined_qualifier, kNotSecretWords)) return {};
  if (meaning.noun == Noun::kKey) {
    meaning.qualifier = !joined_qualifier.empty() ? joined_qualifier
                        : last >= 2               ? split.words[last - 2]
                                                  : label_word;
    if (meaning.qualifier.empty() || is_one_of(meaning.qualifier, kNotSecretWords)) return {};
    meaning.needs_generated_value = !ends_with_one_of(meaning.qualifier, kKeyQualifiers);
  }
  bool aws = false;
  bool secret = false;
  for (std::size_t at = 0; at < last; ++at) {
    aws = aws || equals_folded(split.words[at], "aws");
    secret = secret || ends_with_folded(split.words[at], "secret");
  }
  meaning.aws_secret = aws && secret;
  return meaning;
}

struct Kind {
  std::string_view kind;
  std::string_view article;
};

Kind kind_of(const NameMeaning& meaning) {
  if (meaning.aws_secret) return {"AWS secret access key", "an"};
  switch (meaning.noun) {
    case Noun::kPassword: return {"password", "a"};
    case Noun::kSecret: return {"secret", "a"};
    case Noun::kToken:
    case Noun::kAuthorization: return {"token", "a"};
    case Noun::kApiKey: return {"API key", "an"};
    case Noun::kKey:
      if (ends_with_folded(meaning.qualifier, "private")) return {"private key", "a"};
      if (ends_with_folded(meaning.qualifier, "secret")) return {"secret key", "a"};
      if (ends_with_folded(meaning.qualifier, "access")) return {"access key", "an"};
      return {"API key", "an"};
    case Noun::kNone: break;
  }
  return {"secret", "a"};
}

// What comes before `begin` on its line, looked at up to kMaxLinePrefix bytes
// back: a longer prefix is returned cut to that size.
constexpr std::size_t kMaxLinePrefix = 256;

std::string_view line_before(std::string_view text, std::size_t begin) {
  std::size_t from = begin;
  while (from > 0 && begin - from < kMaxLinePrefix && text[from - 1] != '\n') --from;
  return text.substr(from, begin - from);
}

// Whether the key name at `begin` opens its line, allowing for what tools put
// before a line ("  31\t" of cat -n, "settings.py:12:" of grep -n, "+" of a
// diff) and for "export ", "- " and "# ".
bool opens_line(std::string_view text, std::size_t begin) {
  std::string_view prefix = line_before(text, begin);
  if (prefix.size() >= kMaxLinePrefix) return false;
  const auto trim = [&] {
    while (!prefix.empty() && is_blank(prefix.back())) prefix.remove_suffix(1);
  };
  trim();
  for (std::string_view lead : {"export", "set", "ENV", "ARG", "#", "-", "+", "//", ";"}) {
    if (prefix.ends_with(lead)) {
      prefix.remove_suffix(lead.size());
      trim();
      break;
    }
  }
  for (char c : prefix) {
    if (c == '=' || c == '(' || c == ',' || c == '"' || c == '\'' || c == '{' || c == '[') {
      return false;
    }
  }
  return true;
}

enum class Operator : std::uint8_t {
  kNone,
  kAssign,
  kColon,
  kArrow,
  kCompare,
  kIs,
  kSpace,
  kComma,  // a quoted name and its value as two arguments: set("API_KEY", "…")
};

struct ParsedValue {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool quoted = false;
  bool after_scheme = false;  // an Authorization value's credential, after "Bearer"
};

// A quoted value from the quote at `at`; a backslash escapes the next byte.
std::optional<ParsedValue> quoted_value(std::string_view text, std::size_t at) {
  const char quote = text[at];
  for (std::size_t end = at + 1; end < text.size() && end - at <= kMaxValue; ++end) {
    const char c = text[end];
    if (c == '\n') return std::nullopt;
    if (c == '\\') {
      // A JSON string holding a quoted value: \"value\".
      if (end + 1 < text.size() && text[end + 1] == quote) return ParsedValue{at + 1, end, true};
      ++end;
      continue;
    }
    if (c == quote) return ParsedValue{at + 1, end, true};
  }
  return std::nullopt;
}

constexpr bool ends_bare_value(char c) {
  return is_space(c) || is_quote(c) || c == ',' || c == ';' || c == '&' || c == ')' || c == ']' ||
         c == '}' || c == '<' || c == '>' || c == '\\' || c == '|';
}

ParsedValue bare_value(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && end - at < kMaxValue && !ends_bare_value(text[end])) ++end;
  return {at, end, false};
}

std::optional<ParsedValue> parse_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  if (is_quote(text[at])) return quoted_value(text, at);
  if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '"') {
    const std::optional<ParsedValue> inner = quoted_value(text, at + 1);
    if (!inner) return std::nullopt;
    // The closing quote was escaped too: drop its backslash.
    ParsedValue value = *inner;
    if (value.end > value.begin && text[value.end - 1] == '\\') --value.end;
    return value;
  }
  return bare_value(text, at);
}

bool is_identifier_like(std::string_view value, bool& has_digit) {
  has_digit = false;
  for (char c : value) {
    if (!is_word(c) && c != '.') return false;
    has_digit = has_digit || is_digit(c);
  }
  return !value.empty() && !is_digit(value.front());
}

bool all_lower_letters(std::string_view value) {
  for (char c : value) {
    if (!is_lower(c)) return false;
  }
  return true;
}

// Letters of both cases that do not spell CamelCase words ("GNZdaDWbWz",
// not "SecretStr"): a generated value, not a type or a constant.
bool random_case(std::string_view value) {
  bool upper = false;
  bool lower = false;
  bool camel = true;
  for (std::size_t at = 0; at < value.size(); ++at) {
    const char c = value[at];
    upper = upper || is_upper(c);
    lower = lower || is_lower(c);
    if (is_upper(c)) {
      const bool opens_word = at == 0 || !is_upper(value[at - 1]);
      const bool lower_follows = at + 1 < value.size() && is_lower(value[at + 1]);
      camel = camel && opens_word && lower_follows;
    }
  }
  return upper && lower && !camel;
}

// A credential typed on a command line is not a plain word: "--password
// suffers" in prose is no leak.
bool looks_typed(std::string_view value) {
  for (char c : value) {
    if (!is_lower(c)) return true;
  }
  return false;
}

constexpr std::string_view kAuthSchemes[] = {"bearer", "token",   "bot", "api-token",
                                             "apikey", "sso-key", "key"};

// Strips an "Authorization" value's scheme: "Bearer abc" → "abc". A basic
// credential is left to its own matcher.
std::optional<ParsedValue> authorization_credential(std::string_view text, ParsedValue value) {
  std::string_view v = text.substr(value.begin, value.end - value.begin);
  std::size_t space = 0;
  while (space < v.size() && !is_blank(v[space])) ++space;
  const std::string_view scheme = v.substr(0, space);
  if (equals_folded(scheme, "basic")) return std::nullopt;
  if (!is_one_of(scheme, kAuthSchemes)) return value;  // a bare credential
  std::size_t start = value.begin + space;
  while (start < text.size() && is_blank(text[start])) ++start;
  ParsedValue credential =
      value.quoted ? ParsedValue{start, value.end, true} : bare_value(text, start);
  credential.after_scheme = true;
  return credential;
}

// A .netrc line, "machine host login name password value", where the
// password follows its keyword after a space.
bool in_netrc(std::string_view text, std::size_t begin, std::string_view name) {
  if (name != "password") return false;
  const std::string_view before = line_before(text, begin);
  return before.find("machine ") != std::string_view::npos &&
         before.find(" login ") != std::string_view::npos;
}

// An AWS secret key has a fixed length and alphabet: of that shape it counts,
// however made up it looks, unless it is a documented placeholder.
// A registry's line of an .npmrc: "//registry.npmjs.org/:_authToken=…", the
// key name at `begin` after the registry's URL and a colon.
bool in_npmrc(std::string_view text, std::size_t begin) {
  if (begin == 0 || text[begin - 1] != ':') return false;
  const std::string_view before = line_before(text, begin - 1);
  const std::size_t slashes = before.rfind("//");
  if (slashes == std::string_view::npos) return false;
  for (char c : before.substr(slashes)) {
    if (is_space(c) || is_quote(c) || c == '=') return false;
  }
  return true;
}

bool is_aws_secret(std::string_view value) {
  if (value.size() != 40) return false;
  for (char c : value) {
    if (!is_alnum(c) && c != '+' && c != '/') return false;
  }
  return !is_placeholder_body(value);
}

}  // namespace

std::optional<SecretCandidate> match_assignment(std::string_view text, std::size_t at,
                                                AssignmentScan& scan) {
  std::size_t begin = at;
  std::size_t end = at;
  while (begin > 0 && at - begin <= kMaxName && is_name_char(text[begin - 1])) --begin;
  while (end < text.size() && end - at <= kMaxName && is_name_char(text[end])) ++end;
  if (begin == scan.judged_name) return std::nullopt;
  scan.judged_name = begin;
  if (end - begin > kMaxName) return std::nullopt;  // inside a blob, not a name
  while (end > at && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
  std::string_view name = text.substr(begin, end - begin);
  std::size_t dashes = 0;
  while (dashes < name.size() && name[dashes] == '-') ++dashes;
  const bool option = dashes > 0 && (begin == 0 || is_space(text[begin - 1]) ||
                                     is_quote(text[begin - 1]) || text[begin - 1] == '[');
  const std::string_view bare_name = name.substr(dashes);
  // The word before a name in a spaced label, at the start of a line.
  std::string_view label_word;
  if (begin >= 2 && text[begin - 1] == ' ' && is_letter(text[begin - 2])) {
    std::size_t word = begin - 1;
    while (word > 0 && is_letter(text[word - 1]) && begin - word < 24) --word;
    if (word == 0 || text[word - 1] == '\n') label_word = text.substr(word, begin - 1 - word);
  }
  const NameMeaning meaning = classify_name(bare_name, label_word);
  if (meaning.noun == Noun::kNone) return std::nullopt;

  // The operator, after a closing quote of the name and a subscript's "]".
  std::size_t cursor = end;
  bool quoted_name = false;
  if (begin > 0 && is_quote(text[begin - 1]) && cursor < text.size() &&
      text[cursor] == text[begin - 1]) {
    quoted_name = true;
    ++cursor;
  } else if (begin > 1 && text[begin - 1] == '"' && text[begin - 2] == '\\' &&
             cursor + 1 < text.size() && text[cursor] == '\\' && text[cursor + 1] == '"') {
    quoted_name = true;
    cursor += 2;
  }
  if (!quoted_name && cursor < text.size() && is_quote(text[cursor])) {
    // A quoted key of several words: "facebook access_token": …
    std::size_t open = begin;
    while (open > 0 && begin - open < 48 &&
           (is_alnum(text[open - 1]) || text[open - 1] == ' ' || text[open - 1] == '_' ||
            text[open - 1] == '-')) {
      --open;
    }
    if (open > 0 && text[open - 1] == text[cursor] && open < begin) {
      quoted_name = true;
      ++cursor;
    }
  }
  if (cursor < text.size() && text[cursor] == ']') ++cursor;
  if (!label_word.empty() && cursor + 2 < text.size() && text[cursor] == ' ' &&
      is_digit(text[cursor + 1])) {
    std::size_t digits = cursor + 1;  // "Unseal Key 2:"
    while (digits < text.size() && is_digit(text[digits])) ++digits;
    if (digits < text.size() && text[digits] == ':') cursor = digits;
  }
  const std::size_t after_name = cursor;
  while (cursor < text.size() && is_blank(text[cursor])) ++cursor;
  const bool space_before = cursor > after_name;
  const std::string_view rest = text.substr(cursor, 8);
  Operator op = Operator::kNone;
  std::size_t op_size = 0;
  if (rest.starts_with("===") || rest.starts_with("!==")) {
    op = Operator::kCompare, op_size = 3;
  } else if (rest.starts_with("==") || rest.starts_with("!=")) {
    op = Operator::kCompare, op_size = 2;
  } else if (rest.starts_with("=>")) {
    op = Operator::kArrow, op_size = 2;
  } else if (rest.starts_with(":=") || rest.starts_with("?=")) {
    op = Operator::kAssign, op_size = 2;
  } else if (rest.starts_with("=")) {
    op = Operator::kAssign, op_size = 1;
  } else if (rest.starts_with("::")) {
    return std::nullopt;
  } else if (rest.starts_with(":")) {
    op = Operator::kColon, op_size = 1;
  } else if (quoted_name && rest.starts_with(",")) {
    op = Operator::kComma, op_size = 1;
  } else if (quoted_name && space_before && rest.starts_with("value=")) {
    op = Operator::kAssign, op_size = 6;  // <add key="Password" value="…"/>
  } else if (begin > 0 && text[begin - 1] == '<' && !space_before && rest.starts_with(">")) {
    op = Operator::kAssign, op_size = 1;  // <password>…</password>
  } else if (space_before && rest.size() >= 3 && equals_folded(rest.substr(0, 3), "is ")) {
    op = Operator::kIs, op_size = 2;
  } else if (space_before && (option || in_netrc(text, begin, bare_name))) {
    op = Operator::kSpace;
  } else {
    return std::nullopt;
  }
  // "PASS: …" of a test report is no password.
  if (meaning.one_word && op == Operator::kColon && equals_folded(bare_name, "pass")) {
    return std::nullopt;
  }
  cursor += op_size;
  const std::size_t after_op = cursor;
  while (cursor < text.size() && is_blank(text[cursor])) ++cursor;
  const bool space_after = cursor > after_op;
  std::optional<ParsedValue> parsed = parse_value(text, cursor);
  if (!parsed || parsed->end <= parsed->begin) return std::nullopt;
  if (meaning.noun == Noun::kAuthorization) {
    parsed = authorization_credential(text, *parsed);
    if (!parsed || parsed->end <= parsed->begin) return std::nullopt;
  }
  if (op == Operator::kComma) {
    if (!parsed->quoted) return std::nullopt;
    // A string that holds a quoted string, as a generated source wants it: '"…"'.
    if (parsed->end - parsed->begin >= 2 && is_quote(text[parsed->begin]) &&
        text[parsed->end - 1] == text[parsed->begin]) {
      ++parsed->begin;
      --parsed->end;
    }
  }
  const std::string_view value = text.substr(parsed->begin, parsed->end - parsed->begin);
  if ((op == Operator::kIs || op == Operator::kCompare || op == Operator::kComma) &&
      !parsed->quoted) {
    return std::nullopt;
  }
  if (parsed->quoted) {
    // The quote closes the one the name opened ("`passwd=` in …"), or the
    // value is a piece of a concatenation ("" + pw + "").
    if (!quoted_name && begin > 0 && text[begin - 1] == text[parsed->begin - 1]) {
      return std::nullopt;
    }
    if (value.front() == '+' || value.back() == '+' || value.starts_with(" +") ||
        value.ends_with("+ ")) {
      return std::nullopt;
    }
  }

  if (!parsed->quoted) {
    if (value.find('(') != std::string_view::npos || value.find('[') != std::string_view::npos) {
      return std::nullopt;  // a call or a subscript
    }
    bool has_digit = false;
    // A bare word is a value only in a config file's "KEY=value" or "key:
    // value"; in code it is a variable ("password=password"). A word of an
    // AWS secret's shape is no variable name.
    const bool aws_shaped = meaning.aws_secret && is_aws_secret(value);
    if (is_identifier_like(value, has_digit) && !has_digit && !aws_shaped) {
      const bool env_line = op == Operator::kAssign && !space_before && !space_after && !option &&
                            opens_line(text, begin);
      const bool yaml_line = op == Operator::kColon && !quoted_name && !option &&
                             (all_lower_letters(value) || random_case(value)) &&
                             opens_line(text, begin);
      const bool typed_option = option && random_case(value);
      if (!env_line && !yaml_line && !typed_option) return std::nullopt;
      if (is_one_of(value, kTypeWords)) return std::nullopt;
    }
    if (option && !looks_typed(value)) return std::nullopt;
    if (value.front() == '-' && option) return std::nullopt;  // the next option
    // A path ("./foo.py", "/home/me") or a shell expansion ("pre$SUFFIX").
    if (value.front() == '.' || value.front() == '/' || value.starts_with("~/")) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i + 1 < value.size(); ++i) {
      const char next = value[i + 1];
      if (value[i] == '$' && (is_letter(next) || next == '_' || next == '{' || next == '(')) {
        return std::nullopt;
      }
    }
  }
  if (is_reference(value) || equals_folded(value, bare_name)) return std::nullopt;
  // A vendor's token is found by its format; one that fails it is none.
  if (opens_with_vendor_prefix(value)) return std::nullopt;
  // A UUID made from a clock or a name identifies something; npm's legacy
  // tokens are UUIDs of any kind, in a registry's line of an .npmrc.
  if (is_identifier_uuid(value) && !in_npmrc(text, begin)) return std::nullopt;

  // Next to its name in a list of arguments, a value counts only if it looks
  // generated: ("password", "PASSWORD_RESET_TIMEOUT") names two settings.
  if (op == Operator::kComma && !looks_generated(value)) return std::nullopt;
  if (meaning.aws_secret) {
    if (!is_aws_secret(value)) return std::nullopt;
  } else if (meaning.noun == Noun::kPassword || meaning.noun == Noun::kSecret) {
    if (!looks_like_password(value)) return std::nullopt;
  } else if (parsed->after_scheme) {
    if (!looks_like_short_token(value)) return std::nullopt;
  } else if (!looks_like_token(value) ||
             (meaning.needs_generated_value && !looks_generated(value))) {
    return std::nullopt;
  }
  const Kind kind = kind_of(meaning);
  SecretCandidate found;
  found.begin = parsed->begin;
  found.end = parsed->end;
  found.kind = kind.kind;
  found.article = kind.article;
  found.name = name;
  found.priority = kPriorityAssignment;
  return found;
}

std::optional<SecretCandidate> match_url_credentials(std::string_view text, std::size_t at) {
  std::size_t scheme = at;
  while (scheme > 0 && at - scheme < 32 &&
         (is_alnum(text[scheme - 1]) || text[scheme - 1] == '+' || text[scheme - 1] == '.' ||
          text[scheme - 1] == '-')) {
    --scheme;
  }
  // A scheme opens with a letter: "+https://" of a diff line is "https://".
  while (scheme < at && !is_letter(text[scheme])) ++scheme;
  if (at - scheme < 2) return std::nullopt;
  const std::size_t authority = at + kUrlAnchor.size();
  std::size_t end = authority;
  std::size_t last_at = std::string_view::npos;
  while (end < text.size() && end - authority < 512) {
    const char c = text[end];
    if (c == '/' || c == '?' || c == '#' || is_space(c) || is_quote(c) || c == '<' || c == '>' ||
        c == '\\') {
      break;
    }
    if (c == '@') last_at = end;
    ++end;
  }
  if (last_at == std::string_view::npos) return std::nullopt;
  const std::string_view userinfo = text.substr(authority, last_at - authority);
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view user = userinfo.substr(0, colon);
  const std::string_view password = userinfo.substr(colon + 1);
  if (last_at + 1 >= end || !(is_alnum(text[last_at + 1]) || text[last_at + 1] == '[')) {
    return std::nullopt;  // no host
  }
  // A second colon: no user and password as a client sends them.
  if (password.find(':') != std::string_view::npos) return std::nullopt;
  if (is_reference(user) || is_reference(password) || equals_folded(password, user)) {
    return std::nullopt;
  }
  if (!looks_like_password(password, 6)) return std::nullopt;
  SecretCandidate found;
  found.begin = authority + colon + 1;
  found.end = last_at;
  found.kind = "password in a URL";
  found.article = "a";
  found.shown = text.substr(scheme, std::min<std::size_t>(found.begin - scheme, 96));
  found.shown_after = text.substr(last_at, std::min<std::size_t>(end - last_at, 96));
  found.priority = kPriorityCarrier;
  return found;
}

std::optional<SecretCandidate> match_basic_auth(std::string_view text, std::size_t at) {
  if (at > 0 && is_alnum(text[at - 1])) return std::nullopt;
  std::size_t begin = at + kBasicAnchors[0].size();
  while (begin < text.size() && is_blank(text[begin])) ++begin;
  std::size_t end = begin;
  while (end < text.size() && end - begin < 1024 &&
         (is_alnum(text[end]) || text[end] == '+' || text[end] == '/' || text[end] == '=')) {
    ++end;
  }
  if (end - begin < 8 || (end < text.size() && (is_word(text[end]) || text[end] == '-'))) {
    return std::nullopt;
  }
  char decoded[192];
  const std::size_t size =
      decode_base64_prefix(text.substr(begin, end - begin), decoded, sizeof decoded);
  const std::string_view pair(decoded, size);
  for (char c : pair) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
      return std::nullopt;  // not text: no "user:password" in it
    }
  }
  const std::size_t colon = pair.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view user = pair.substr(0, colon);
  const std::string_view password = pair.substr(colon + 1);
  if (is_reference(password) || equals_folded(password, user)) return std::nullopt;
  if (!looks_like_password(password, 6)) return std::nullopt;
  SecretCandidate found;
  found.begin = begin;
  found.end = end;
  found.kind = "basic auth password";
  found.article = "a";
  found.shown = text.substr(at, 5);
  found.priority = kPriorityCarrier;
  return found;
}

std::optional<SecretCandidate> match_user_option(std::string_view text, std::size_t at) {
  if (at > 0 && !is_space(text[at - 1]) && !is_quote(text[at - 1])) return std::nullopt;
  const bool long_form = text.substr(at).starts_with(kUserOptionAnchors[1]);
  std::size_t cursor = at + (long_form ? kUserOptionAnchors[1].size() : 2);
  if (long_form) {
    if (cursor >= text.size() || (text[cursor] != ' ' && text[cursor] != '=')) return std::nullopt;
    ++cursor;
  }
  while (cursor < text.size() && is_blank(text[cursor])) ++cursor;
  std::optional<ParsedValue> parsed = parse_value(text, cursor);
  if (!parsed) return std::nullopt;
  const std::string_view pair = text.substr(parsed->begin, parsed->end - parsed->begin);
  const std::size_t colon = pair.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view user = pair.substr(0, colon);
  const std::string_view password = pair.substr(colon + 1);
  if (is_reference(user) || is_reference(password) || equals_folded(password, user)) {
    return std::nullopt;
  }
  if (!looks_like_password(password, 6)) return std::nullopt;
  SecretCandidate found;
  found.begin = parsed->begin + colon + 1;
  found.end = parsed->end;
  found.kind = "password";
  found.article = "a";
  found.shown = text.substr(at, std::min<std::size_t>(found.begin - at, 96));
  found.priority = kPriorityCarrier;
  return found;
}

std::optional<SecretCandidate> match_password_option(std::string_view text, std::size_t at) {
  if (at == 0 || !is_blank(text[at - 1])) return std::nullopt;
  const std::string_view before = line_before(text, at);
  if (before.find(" -u ") == std::string_view::npos &&
      before.find(" --user") == std::string_view::npos &&
      before.find(" login ") == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t cursor = at + kPasswordOptionAnchor.size();
  while (cursor < text.size() && is_blank(text[cursor])) ++cursor;
  const std::optional<ParsedValue> parsed = parse_value(text, cursor);
  if (!parsed || parsed->end <= parsed->begin) return std::nullopt;
  const std::string_view password = text.substr(parsed->begin, parsed->end - parsed->begin);
  if (password.front() == '-' || password.front() == '/' || password.front() == '.' ||
      !looks_typed(password) || is_reference(password) || !looks_like_password(password, 6)) {
    return std::nullopt;
  }
  SecretCandidate found;
  found.begin = parsed->begin;
  found.end = parsed->end;
  found.kind = "password";
  found.article = "a";
  found.shown = text.substr(at, 3);
  found.priority = kPriorityCarrier;
  return found;
}

std::optional<SecretCandidate> match_bundler_credentials(std::string_view text, std::size_t at) {
  if (at > 0 && is_name_char(text[at - 1])) return std::nullopt;
  std::size_t end = at + kBundlerAnchor.size();
  while (end < text.size() && end - at <= kMaxName &&
         (is_upper(text[end]) || is_digit(text[end]) || text[end] == '_')) {
    ++end;
  }
  // The host of a source: a dot, written "__", between its labels.
  const std::size_t host_begin = at + kBundlerAnchor.size();
  const std::string_view host = text.substr(host_begin, end - host_begin);
  if (host.find("__") == std::string_view::npos || host.starts_with("_") || host.ends_with("_")) {
    return std::nullopt;
  }
  std::size_t cursor = end;
  if (cursor < text.size() && is_quote(text[cursor])) ++cursor;
  while (cursor < text.size() && is_blank(text[cursor])) ++cursor;
  if (cursor >= text.size() || (text[cursor] != '=' && text[cursor] != ':')) return std::nullopt;
  ++cursor;
  while (cursor < text.size() && is_blank(text[cursor])) ++cursor;
  const std::optional<ParsedValue> parsed = parse_value(text, cursor);
  if (!parsed || parsed->end <= parsed->begin) return std::nullopt;
  std::string_view value = text.substr(parsed->begin, parsed->end - parsed->begin);
  std::size_t begin = parsed->begin;
  const std::size_t colon = value.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view user = value.substr(0, colon);
    const std::string_view password = value.substr(colon + 1);
    if (user.empty() || is_reference(user) || is_reference(password) ||
        !looks_like_password(password, 6)) {
      return std::nullopt;
    }
    begin += colon + 1;
  } else if (is_reference(value) || !looks_like_token(value)) {
    return std::nullopt;
  }
  SecretCandidate found;
  found.begin = begin;
  found.end = parsed->end;
  found.kind = "gem source credential";
  found.article = "a";
  found.name = text.substr(at, end - at);
  found.priority = kPriorityCarrier;
  return found;
}

}  // namespace kelto::detectors::text
