#include "text/secret_formats.hpp"

#include "text/base64.hpp"
#include "text/secret_values.hpp"
#include "text/text_chars.hpp"

namespace kelto::detectors::text {
namespace {

static_assert(static_cast<int>(Alphabet::kCount) <= 32);

constexpr bool member(Alphabet alphabet, char c) {
  const bool lower_hex = is_digit(c) || (c >= 'a' && c <= 'f');
  switch (alphabet) {
    case Alphabet::kNone: return false;
    case Alphabet::kAlnum: return is_alnum(c);
    case Alphabet::kLowerAlnum: return is_lower(c) || is_digit(c);
    case Alphabet::kUpperAlnum: return is_upper(c) || is_digit(c);
    case Alphabet::kUpperAlnumDash: return is_upper(c) || is_digit(c) || c == '-';
    case Alphabet::kWord: return is_word(c);
    case Alphabet::kBase64Url: return is_word(c) || c == '-';
    case Alphabet::kDotted: return is_word(c) || c == '-' || c == '.';
    case Alphabet::kBase64UrlEq: return is_word(c) || c == '-' || c == '=';
    case Alphabet::kBase64: return is_alnum(c) || c == '+' || c == '/';
    case Alphabet::kBase64Any: return is_word(c) || c == '+' || c == '/' || c == '-' || c == '=';
    case Alphabet::kHexLower: return lower_hex;
    case Alphabet::kHexLowerDash: return lower_hex || c == '-';
    case Alphabet::kDigits: return is_digit(c);
    case Alphabet::kBase32Upper: return is_upper(c) || (c >= '2' && c <= '7');
    case Alphabet::kSlack: return is_alnum(c) || c == '-';
    case Alphabet::kAzureSecret: return is_word(c) || c == '~' || c == '.' || c == '-';
    case Alphabet::kBech32Upper:
      return (is_upper(c) && c != 'B' && c != 'I' && c != 'O') || (is_digit(c) && c != '1');
    case Alphabet::kCrypt: return is_alnum(c) || c == '.' || c == '/' || c == '$' || c == '=';
    case Alphabet::kCryptExtended:
      return is_alnum(c) || c == '.' || c == '/' || c == '$' || c == '=' || c == '@' || c == ':' ||
             c == '_' || c == '-';
    case Alphabet::kUrlPath:
      return is_word(c) || c == '-' || c == '.' || c == '/' || c == '@' || c == '%';
    case Alphabet::kBraintree: return is_lower(c) || is_digit(c) || c == '$';
    case Alphabet::kDjangoKey: {
      constexpr std::string_view kMarks = "!@#$%^&*(-_=+)";
      return is_lower(c) || is_digit(c) || kMarks.find(c) != std::string_view::npos;
    }
    case Alphabet::kCount: return false;
  }
  return false;
}

constexpr std::array<std::uint32_t, 256> kAlphabetBits = [] {
  std::array<std::uint32_t, 256> bits{};
  for (int byte = 0; byte < 256; ++byte) {
    for (int alphabet = 0; alphabet < static_cast<int>(Alphabet::kCount); ++alphabet) {
      if (member(static_cast<Alphabet>(alphabet), static_cast<char>(byte))) {
        bits[byte] |= 1u << alphabet;
      }
    }
  }
  return bits;
}();

// CRC-32 as zlib computes it, which GitHub's token checksum uses.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool github_checksum_matches(std::string_view body) {
  if (body.size() != 36) return false;
  constexpr std::string_view kBase62 =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::uint32_t crc = crc32(body.substr(0, 30));
  for (std::size_t at = 36; at-- > 30;) {
    if (body[at] != kBase62[crc % 62]) return false;
    crc /= 62;
  }
  return true;
}

bool all_in(std::string_view text, Alphabet alphabet) {
  for (char c : text) {
    if (!in_alphabet(alphabet, static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool discord_shape(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return false;
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return false;
  }
  const std::size_t id = first;
  const std::size_t stamp = second - first - 1;
  const std::size_t mac = token.size() - second - 1;
  return id >= 24 && id <= 26 && stamp == 6 && mac >= 27 && mac <= 38 &&
         all_in(token.substr(0, first), Alphabet::kAlnum);
}

bool sourcegraph_shape(std::string_view body) {
  const auto hex = [](std::string_view part) {
    for (char c : part) {
      if (!is_hex(c)) return false;
    }
    return true;
  };
  if (body.size() == 40) return hex(body);
  if (body.size() == 57) return body[16] == '_' && hex(body.substr(0, 16)) && hex(body.substr(17));
  if (body.size() == 46) return body.starts_with("local_") && hex(body.substr(6));
  return body.size() == 64 && all_in(body, Alphabet::kAlnum);
}

bool twitch_shape(std::string_view body) {
  std::size_t digits = 0;
  while (digits < body.size() && is_digit(body[digits])) ++digits;
  return digits >= 5 && digits + 1 < body.size() && body[digits] == '_' &&
         body.size() - digits - 1 == 30 && all_in(body.substr(digits + 1), Alphabet::kAlnum);
}

// "[rounds=N$]salt$hash" with the hash length of the scheme in the anchor.
bool crypt_shape(std::string_view anchor, std::string_view body) {
  const std::size_t hash_length = anchor == "$1$" ? 22 : anchor == "$5$" ? 43 : 86;
  if (body.starts_with("rounds=")) {
    const std::size_t dollar = body.find('$');
    if (dollar == std::string_view::npos) return false;
    body.remove_prefix(dollar + 1);
  }
  const std::size_t dollar = body.find('$');
  if (dollar == std::string_view::npos || dollar == 0 || dollar > 16) return false;
  const std::string_view hash = body.substr(dollar + 1);
  return hash.size() == hash_length && hash.find('$') == std::string_view::npos;
}

bool bcrypt_shape(std::string_view body) {
  return body.size() == 56 && is_digit(body[0]) && is_digit(body[1]) && body[2] == '$' &&
         body.substr(3).find('$') == std::string_view::npos;
}

bool slack_webhook_shape(std::string_view path) {
  if (path.empty() || path.front() != 'T') return false;
  const std::size_t last = path.rfind('/');
  return last != std::string_view::npos && path.find('/') < last && path.size() - last - 1 >= 20;
}

bool dash_groups(std::string_view body) {
  constexpr std::size_t kDashes[] = {6, 18, 24, 30};
  std::size_t next = 0;
  for (std::size_t at = 0; at < body.size(); ++at) {
    const bool dash_here = next < std::size(kDashes) && at == kDashes[next];
    if ((body[at] == '-') != dash_here) return false;
    if (dash_here) ++next;
  }
  return next == std::size(kDashes);
}

enum class Verdict { kFail, kPass, kVerified };

Verdict check(const TokenFormat& format, std::string_view lead, std::string_view body) {
  switch (format.check) {
    case Check::kNone: return Verdict::kPass;
    case Check::kGitHubChecksum:
      return github_checksum_matches(body) ? Verdict::kVerified : Verdict::kPass;
    case Check::kOpenAiMarker:
      return body.find("T3BlbkFJ") != std::string_view::npos ? Verdict::kPass : Verdict::kFail;
    case Check::kEndsAA: return body.ends_with("AA") ? Verdict::kPass : Verdict::kFail;
    case Check::kStartsWithDigit:
      return !body.empty() && is_digit(body.front()) ? Verdict::kPass : Verdict::kFail;
    case Check::kSendGrid:
      return body.size() == 66 && body[22] == '.' && body.find('.') == 22 && body.rfind('.') == 22
                 ? Verdict::kPass
                 : Verdict::kFail;
    case Check::kDiscord: {
      // The anchor is the first two characters of the id.
      const std::size_t dot = body.find('.');
      if (dot == std::string_view::npos) return Verdict::kFail;
      std::string_view token(body.data() - format.anchor.size(),
                             body.size() + format.anchor.size());
      return discord_shape(token) ? Verdict::kPass : Verdict::kFail;
    }
    case Check::kSourcegraph: return sourcegraph_shape(body) ? Verdict::kPass : Verdict::kFail;
    case Check::kTwitchStream: return twitch_shape(body) ? Verdict::kPass : Verdict::kFail;
    case Check::kCryptHash:
      return crypt_shape(format.anchor, body) ? Verdict::kPass : Verdict::kFail;
    case Check::kBcrypt: return bcrypt_shape(body) ? Verdict::kPass : Verdict::kFail;
    case Check::kBase64Pem: {
      std::string_view token(body.data() - format.anchor.size(),
                             body.size() + format.anchor.size());
      char decoded[48];
      const std::size_t size = decode_base64_prefix(token, decoded, sizeof decoded);
      const std::string_view header(decoded, size);
      return header.starts_with("-----BEGIN ") &&
                     header.find("PRIVATE KEY") != std::string_view::npos
                 ? Verdict::kPass
                 : Verdict::kFail;
    }
    case Check::kLeadEndsInDigit:
      return !lead.empty() && is_digit(lead.back()) ? Verdict::kPass : Verdict::kFail;
    case Check::kTeamsWebhook:
      return body.find("/IncomingWebhook/") != std::string_view::npos ? Verdict::kPass
                                                                      : Verdict::kFail;
    case Check::kSlackWebhook: return slack_webhook_shape(body) ? Verdict::kPass : Verdict::kFail;
    case Check::kDashGroups: return dash_groups(body) ? Verdict::kPass : Verdict::kFail;
  }
  return Verdict::kFail;
}

}  // namespace

bool in_alphabet(Alphabet alphabet, unsigned char byte) {
  return (kAlphabetBits[byte] >> static_cast<int>(alphabet)) & 1u;
}

bool opens_with_vendor_prefix(std::string_view value) {
  for (const TokenFormat& format : kTokenFormats) {
    const std::string_view anchor = format.anchor;
    // A prefix that ends in a separator names its vendor: "ghp_", "xoxb-";
    // two letters ("SK", "AC") may open any value.
    const char last = anchor.back();
    if (format.lead != Alphabet::kNone || anchor.size() < 4 ||
        (last != '_' && last != '-' && last != '.')) {
      continue;
    }
    if (value.starts_with(anchor)) return true;
  }
  return false;
}

std::optional<TokenSpan> match_format(std::string_view text, std::size_t anchor,
                                      const TokenFormat& format) {
  // The lead: characters before the anchor, counted back one past the most.
  std::size_t begin = anchor;
  if (format.lead != Alphabet::kNone) {
    while (begin > 0 && anchor - begin <= format.lead_max &&
           in_alphabet(format.lead, static_cast<unsigned char>(text[begin - 1]))) {
      --begin;
    }
    const std::size_t lead = anchor - begin;
    if (lead < format.lead_min || lead > format.lead_max) return std::nullopt;
  }
  // Nothing word-like right before: a prefix inside another word is no token.
  // A numeric lead may follow letters, as a Telegram bot id follows "/bot".
  const char first = text[begin];
  const bool numeric_lead = format.lead == Alphabet::kDigits;
  if (begin > 0 && is_word(first) && is_word(text[begin - 1]) &&
      !(numeric_lead && is_letter(text[begin - 1]))) {
    return std::nullopt;
  }

  const std::size_t body_begin = anchor + format.anchor.size();
  std::size_t end = body_begin;
  while (end < text.size() && end - body_begin <= format.max_body &&
         in_alphabet(format.body, static_cast<unsigned char>(text[end]))) {
    ++end;
  }
  if (format.body == Alphabet::kDotted || format.body == Alphabet::kAzureSecret) {
    while (end > body_begin && text[end - 1] == '.') --end;  // a sentence's full stop
  }
  if (format.body == Alphabet::kBase64) {
    for (int pad = 0; pad < 2 && end < text.size() && text[end] == '='; ++pad) ++end;
  }
  std::size_t body_size = end - body_begin;
  if (format.body == Alphabet::kBase64) {
    while (body_size > 0 && text[body_begin + body_size - 1] == '=') --body_size;
  }
  if (body_size < format.min_body || body_size > format.max_body) return std::nullopt;
  if (end < text.size()) {
    const char next = text[end];
    if (is_alnum(next) || in_alphabet(format.body, static_cast<unsigned char>(next))) {
      return std::nullopt;
    }
  }
  const std::string_view lead = text.substr(begin, anchor - begin);
  const std::string_view body = text.substr(body_begin, body_size);
  const Verdict verdict = check(format, lead, body);
  if (verdict == Verdict::kFail) return std::nullopt;
  if (verdict == Verdict::kPass && (is_placeholder_body(body) || is_placeholder_body(lead))) {
    return std::nullopt;
  }
  if (format.shown == kPublicAnchor) begin = body_begin;
  return TokenSpan{begin, end};
}

}  // namespace kelto::detectors::text
