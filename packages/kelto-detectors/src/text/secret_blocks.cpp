#include "text/secret_blocks.hpp"

#include <algorithm>

#include "text/base64.hpp"
#include "text/text_chars.hpp"

namespace kelto::detectors::text {
namespace {

constexpr std::string_view kPemPrivateLabels[] = {
    "PRIVATE KEY",           "RSA PRIVATE KEY",
    "EC PRIVATE KEY",        "DSA PRIVATE KEY",
    "OPENSSH PRIVATE KEY",   "ENCRYPTED PRIVATE KEY",
    "PGP PRIVATE KEY BLOCK", "SSH2 ENCRYPTED PRIVATE KEY",
};

// The body of a key has at least this many base64 characters; the shortest
// real one (an Ed25519 key) has well over a hundred. A body that starts on
// the line after the header may be cut short (a command that writes the key
// out, an output cut inside it): a few characters of it are a key there.
constexpr std::size_t kMinKeyBody = 40;
constexpr std::size_t kMinKeyBodyOnItsLine = 4;
// How a key's base64 opens: a DER sequence (0x30 0x81.., 0x30 0x82..) or
// OpenSSH's "openssh-key-v1". A short body must open so to be a key.
constexpr std::string_view kKeyOpenings[] = {"MII", "MH", "MG", "b3BlbnNzaC1rZXk"};
constexpr std::size_t kMaxBlock = 64 * 1024;

constexpr bool is_base64_char(char c) {
  return is_alnum(c) || c == '+' || c == '/' || c == '=';
}

struct BodyScan {
  std::size_t base64 = 0;       // base64 characters seen
  std::size_t last = 0;         // one past the last of them
  std::size_t longest_run = 0;  // of one repeated character
  std::size_t stop = 0;         // where the scan stopped
};

// What a tool put before the header on its line and puts before each line
// after it, less the line number: "src/key.go" of grep -n's
// "src/key.go:41:", the indent of cat -n's "    41\t". Empty when the
// header's line holds no numbered prefix.
struct LinePrefix {
  std::string_view stem;
  bool numbered = false;
};

LinePrefix numbered_prefix(std::string_view text, std::size_t at) {
  std::size_t from = at;
  while (from > 0 && at - from < 256 && text[from - 1] != '\n') --from;
  std::string_view prefix = text.substr(from, at - from);
  if (prefix.empty() || (prefix.back() != ':' && prefix.back() != '-' && prefix.back() != '\t')) {
    return {};
  }
  prefix.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < prefix.size() && is_digit(prefix[prefix.size() - 1 - digits])) ++digits;
  if (digits == 0) return {};
  return {prefix.substr(0, prefix.size() - digits), true};
}

// Past the numbered prefix of the line that starts at `at`, if it has one.
std::size_t skip_line_prefix(std::string_view text, std::size_t at, std::size_t limit,
                             const LinePrefix& prefix) {
  if (!prefix.numbered || !text.substr(at, limit - at).starts_with(prefix.stem)) return at;
  std::size_t cursor = at + prefix.stem.size();
  const std::size_t digits = cursor;
  while (cursor < limit && is_digit(text[cursor])) ++cursor;
  if (cursor == digits || cursor >= limit) return at;
  const char separator = text[cursor];
  return separator == ':' || separator == '-' || separator == '\t' ? cursor + 1 : at;
}

// Reads a key body from `from`: base64, line breaks (also as the "\n" escapes
// of a JSON string), and header lines such as "Proc-Type: 4,ENCRYPTED".
// A numbered prefix a tool put before each line is read past. Stops at
// `limit`, at five dashes (the END line), or at the first byte that belongs
// to none of them.
BodyScan scan_body(std::string_view text, std::size_t from, std::size_t limit,
                   const LinePrefix& prefix = {}) {
  BodyScan scan{0, from, 0, limit};
  std::size_t run = 0;
  char previous = 0;
  for (std::size_t at = from; at < limit; ++at) {
    if (at > from && text[at - 1] == '\n') {
      at = skip_line_prefix(text, at, limit, prefix);
      if (at >= limit) break;
    }
    const char c = text[at];
    if (c == '\\' && at + 1 < limit && (text[at + 1] == 'n' || text[at + 1] == 'r')) {
      ++at;
      continue;
    }
    if (is_base64_char(c)) {
      ++scan.base64;
      scan.last = at + 1;
      run = c == previous ? run + 1 : 1;
      scan.longest_run = std::max(scan.longest_run, run);
      previous = c;
      continue;
    }
    if (c == '-' && text.substr(at, 5) == "-----") {
      scan.stop = at;
      return scan;
    }
    if (is_space(c) || c == ':' || c == ',' || c == '-' || c == '"') continue;
    scan.stop = at;
    return scan;
  }
  return scan;
}

bool is_real_body(const BodyScan& body) {
  return body.base64 >= kMinKeyBody && body.longest_run * 3 < body.base64;
}

// Whether the body between `from` and `to` opens as a key's base64 does.
bool opens_like_a_key(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t at = from;
  while (at < to && !is_base64_char(text[at])) {
    at += text[at] == '\\' && at + 1 < to && (text[at + 1] == 'n' || text[at + 1] == 'r') ? 2 : 1;
  }
  const std::string_view body = text.substr(at, to - at);
  // A body cut inside the opening itself still opens so.
  return std::any_of(std::begin(kKeyOpenings), std::end(kKeyOpenings),
                     [&](std::string_view opening) {
                       return body.starts_with(opening) ||
                              (body.size() >= kMinKeyBodyOnItsLine && opening.starts_with(body));
                     });
}

// Whether the text goes on to a new line right after `at`: a line break or
// its escape in a JSON string, after any spaces.
bool line_ends_at(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
  if (at < text.size() && text[at] == '\n') return true;
  return text.substr(at, 2) == "\\n";
}

}  // namespace

std::optional<SecretCandidate> match_pem(std::string_view text, std::size_t at) {
  const std::size_t label_begin = at + kPemAnchor.size();
  const std::size_t dashes =
      text.substr(0, std::min(text.size(), label_begin + 48)).find("-----", label_begin);
  if (dashes == std::string_view::npos) return std::nullopt;
  const std::string_view label = text.substr(label_begin, dashes - label_begin);
  if (std::find(std::begin(kPemPrivateLabels), std::end(kPemPrivateLabels), label) ==
      std::end(kPemPrivateLabels)) {
    return std::nullopt;
  }
  const std::size_t header_end = dashes + 5;
  const std::size_t limit = std::min(text.size(), header_end + kMaxBlock);
  const BodyScan body = scan_body(text, header_end, limit, numbered_prefix(text, at));
  if (!is_real_body(body) &&
      !(line_ends_at(text, header_end) && body.base64 >= kMinKeyBodyOnItsLine &&
        opens_like_a_key(text, header_end, body.last))) {
    return std::nullopt;
  }
  SecretCandidate found;
  found.begin = at;
  found.kind = label == "PGP PRIVATE KEY BLOCK" ? "PGP private key" : "private key";
  found.article = "a";
  found.shown = text.substr(at, header_end - at);
  found.priority = kPriorityFormat;
  // Through the END line; without one the output was cut inside the key, and
  // what is there is leaked.
  found.end = body.last;
  if (text.substr(body.stop).starts_with("-----END ")) {
    const std::size_t closing =
        text.substr(0, std::min(text.size(), body.stop + 64)).find("-----", body.stop + 9);
    if (closing != std::string_view::npos) found.end = closing + 5;
  }
  return found;
}

std::optional<SecretCandidate> match_putty(std::string_view text, std::size_t at) {
  // The public lines come first: a few kilobytes at most.
  constexpr std::size_t kMaxPublicPart = 4096;
  const std::size_t limit = std::min(text.size(), at + kMaxBlock);
  const std::string_view window = text.substr(0, limit);
  const std::size_t lines =
      text.substr(0, std::min(limit, at + kMaxPublicPart)).find("Private-Lines:", at);
  if (lines == std::string_view::npos) return std::nullopt;
  const std::size_t line_end = window.find('\n', lines);
  if (line_end == std::string_view::npos) return std::nullopt;
  const BodyScan body = scan_body(text, line_end + 1, limit);
  if (!is_real_body(body)) return std::nullopt;
  std::size_t end = body.last;
  const std::size_t mac = window.find("Private-MAC:", lines);
  if (mac != std::string_view::npos) {
    const std::size_t mac_end = window.find('\n', mac);
    end = mac_end == std::string_view::npos ? limit : mac_end;
  }
  SecretCandidate found;
  found.begin = at;
  found.end = end;
  found.kind = "PuTTY private key";
  found.article = "a";
  found.shown = text.substr(at, kPuttyAnchor.size());
  found.priority = kPriorityFormat;
  return found;
}

std::optional<SecretCandidate> match_jwt(std::string_view text, std::size_t at) {
  const auto base64url = [](char c) { return is_word(c) || c == '-'; };
  if (at > 0 && (base64url(text[at - 1]) || text[at - 1] == '.')) return std::nullopt;
  const auto run_end = [&](std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && end - from < 8192 && base64url(text[end])) ++end;
    return end;
  };
  const std::size_t header_end = run_end(at);
  if (header_end - at < 10 || header_end >= text.size() || text[header_end] != '.') {
    return std::nullopt;
  }
  char decoded[192];
  const std::size_t size =
      decode_base64_prefix(text.substr(at, header_end - at), decoded, sizeof decoded);
  const std::string_view header(decoded, size);
  const bool names_header = header.find("\"alg\"") != std::string_view::npos ||
                            header.find("\"typ\"") != std::string_view::npos ||
                            header.find("\"enc\"") != std::string_view::npos;
  if (!header.starts_with("{") || !names_header) return std::nullopt;
  const std::size_t payload_end = run_end(header_end + 1);
  if (payload_end - header_end - 1 < 10) return std::nullopt;
  std::size_t end = payload_end;
  if (end < text.size() && text[end] == '.') {
    const std::size_t signature_end = run_end(end + 1);
    if (signature_end > end + 1) end = signature_end;  // else the dot ends a sentence
  }
  SecretCandidate found;
  found.begin = at;
  found.end = end;
  found.kind = "JSON web token";
  found.article = "a";
  found.shown = kJwtAnchor;
  found.priority = kPriorityFormat;
  return found;
}

}  // namespace kelto::detectors::text
