/*
 * Finds credentials in one pass: a shared scanner reports where known anchor strings occur, and
 * the id that comes with an anchor picks the matcher that tries to grow it into a full candidate.
 * Candidates may overlap, so they are sorted and settled before evidence is written for the
 * survivors. Redaction reuses the same search and depends on its results being ordered and
 * disjoint. The anchor table, the ids and the dispatch have to agree, since an id is the only link
 * between an anchor and its matcher.
 */
#include "text/secrets.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "text/literal_scan.hpp"
#include "text/secret_assignments.hpp"
#include "text/secret_blocks.hpp"
#include "text/secret_candidate.hpp"
#include "text/secret_formats.hpp"

namespace kelto::detectors::text {
namespace {

// What an anchor found in the text calls for. Format rows come first, by
// their index in kTokenFormats.
enum class Matcher : std::uint16_t {
  // Starts where the row indexes end, so one number tells both sorts apart: with 40 rows, ids 0 to
  // 39 are rows and this is 40.
  kPem = kTokenFormatCount,
  kPutty,
  kJwt,
  kUrl,
  kBasicAuth,
  kUserOption,
  kPasswordOption,
  kBundler,
  kName,
};

// The 6 stands for the anchors added one by one below: PEM, PuTTY, JWT, URL, password option and
// Bundler. Another single anchor needs it raised.
constexpr std::size_t kAnchorCount = kTokenFormatCount + 6 + std::size(kBasicAnchors) +
                                     std::size(kUserOptionAnchors) + std::size(kNameAnchors);
static_assert(kAnchorCount <= LiteralScanner::kMaxLiterals);

// Filled at compile time, so a count that is too small makes the write past the array a compile
// error.
constexpr std::array<LiteralScanner::Literal, kAnchorCount> kAnchors = [] {
  std::array<LiteralScanner::Literal, kAnchorCount> anchors{};
  std::size_t next = 0;
  const auto add = [&](std::string_view bytes, std::uint16_t id) { anchors[next++] = {bytes, id}; };
  for (std::size_t row = 0; row < kTokenFormatCount; ++row) {
    add(kTokenFormats[row].anchor, static_cast<std::uint16_t>(row));
  }
  add(kPemAnchor, static_cast<std::uint16_t>(Matcher::kPem));
  add(kPuttyAnchor, static_cast<std::uint16_t>(Matcher::kPutty));
  add(kJwtAnchor, static_cast<std::uint16_t>(Matcher::kJwt));
  add(kUrlAnchor, static_cast<std::uint16_t>(Matcher::kUrl));
  for (std::string_view anchor : kBasicAnchors) {
    add(anchor, static_cast<std::uint16_t>(Matcher::kBasicAuth));
  }
  for (std::string_view anchor : kUserOptionAnchors) {
    add(anchor, static_cast<std::uint16_t>(Matcher::kUserOption));
  }
  add(kPasswordOptionAnchor, static_cast<std::uint16_t>(Matcher::kPasswordOption));
  add(kBundlerAnchor, static_cast<std::uint16_t>(Matcher::kBundler));
  for (std::string_view anchor : kNameAnchors) {
    add(anchor, static_cast<std::uint16_t>(Matcher::kName));
  }
  return anchors;
}();

// Built on the first call and reused by later ones; initialisation of a local static is
// thread-safe.
const LiteralScanner& anchor_scanner() {
  static const LiteralScanner scanner(kAnchors);
  return scanner;
}

// Turns a span into a candidate; an anchor that match_format does not confirm yields nothing.
std::optional<SecretCandidate> from_format(std::string_view text, std::size_t at,
                                           const TokenFormat& format) {
  const std::optional<TokenSpan> span = match_format(text, at, format);
  if (!span) return std::nullopt;
  SecretCandidate found;
  found.begin = span->begin;
  found.end = span->end;
  found.kind = format.kind;
  found.article = format.article;
  // Of a format whose anchor comes inside the token, nothing is shown.
  if (format.lead == Alphabet::kNone) {
    // The text shown comes from the format's own anchor, not from the scanned text, and is cut to
    // the anchor's length at most.
    found.shown =
        format.anchor.substr(0, std::min<std::size_t>(format.shown, format.anchor.size()));
  }
  found.priority = kPriorityFormat;
  return found;
}

std::optional<SecretCandidate> run_matcher(std::string_view text, std::size_t at, std::uint16_t id,
                                           AssignmentScan& names) {
  // Row ids must be handled before the cast, because the enum names no value below
  // kTokenFormatCount.
  if (id < kTokenFormatCount) return from_format(text, at, kTokenFormats[id]);
  switch (static_cast<Matcher>(id)) {
    case Matcher::kPem: return match_pem(text, at);
    case Matcher::kPutty: return match_putty(text, at);
    case Matcher::kJwt: return match_jwt(text, at);
    case Matcher::kUrl: return match_url_credentials(text, at);
    case Matcher::kBasicAuth: return match_basic_auth(text, at);
    case Matcher::kUserOption: return match_user_option(text, at);
    case Matcher::kPasswordOption: return match_password_option(text, at);
    case Matcher::kBundler: return match_bundler_credentials(text, at);
    case Matcher::kName: return match_assignment(text, at, names);
  }
  return std::nullopt;
}

// Priority decides first, then length. A full tie returns false, so the candidate already kept
// stays.
bool outranks(const SecretCandidate& a, const SecretCandidate& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.end - a.begin > b.end - b.begin;
}

// Candidates in order of position; of overlapping ones the one that says more
// about what the secret is.
std::vector<SecretCandidate> settle_overlaps(std::vector<SecretCandidate> candidates) {
  // Stable, so candidates with the same start stay in the order the scan found them.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const SecretCandidate& a, const SecretCandidate& b) { return a.begin < b.begin; });
  std::vector<SecretCandidate> kept;
  kept.reserve(candidates.size());
  for (const SecretCandidate& candidate : candidates) {
    // Ends are exclusive: a candidate starting at 10 does not overlap one that ends at 10.
    // Comparing with the last kept one is enough, as those before it end no later than it begins.
    if (!kept.empty() && candidate.begin < kept.back().end) {
      // At equal priority, 5 to 30 replaces 0 to 10. The replacement starts no earlier than what
      // it replaces, so it cannot reach back into the one before.
      if (outranks(candidate, kept.back())) kept.back() = candidate;
      continue;
    }
    kept.push_back(candidate);
  }
  return kept;
}

// A candidate with a name shows that name and leaves `shown` out.
std::string evidence_of(const SecretCandidate& candidate) {
  std::string evidence;
  if (!candidate.name.empty()) {
    evidence.append(candidate.name).append("=");
  } else {
    evidence.append(candidate.shown);
  }
  evidence.append("\xE2\x80\xA6");  // …
  evidence.append(candidate.shown_after);
  evidence.append(" (").append(candidate.kind).append(", ");
  evidence.append(std::to_string(candidate.end - candidate.begin)).append(" characters)");
  return evidence;
}

}  // namespace

std::vector<SecretFound> find_secrets(std::string_view text) {
  std::vector<SecretCandidate> candidates;
  // Lives for one scan and is handed to every assignment match in it.
  AssignmentScan names;
  anchor_scanner().scan(text, [&](LiteralScanner::Match match) {
    std::optional<SecretCandidate> found = run_matcher(text, match.position, match.id, names);
    if (found) candidates.push_back(*found);
  });
  std::vector<SecretFound> secrets;
  if (candidates.empty()) return secrets;
  const std::vector<SecretCandidate> kept = settle_overlaps(std::move(candidates));
  secrets.reserve(kept.size());
  for (const SecretCandidate& candidate : kept) {
    secrets.push_back(SecretFound{candidate.kind, candidate.article, candidate.begin, candidate.end,
                                  evidence_of(candidate)});
  }
  return secrets;
}

std::string redact_secrets(std::string_view text) {
  const std::vector<SecretFound> secrets = find_secrets(text);
  std::string redacted;
  std::size_t from = 0;
  for (const SecretFound& secret : secrets) {
    // The subtraction is unsigned, so it needs secrets in order and without overlap. For a secret
    // at 4 to 9, bytes 0 to 3 are copied, then the marker, and copying resumes at 9.
    redacted.append(text.substr(from, secret.begin - from));
    redacted.append("[REDACTED ").append(secret.kind).append("]");
    from = secret.end;
  }
  // Copies the tail, or the whole text when nothing was found; a secret that ends the text leaves
  // an empty tail.
  redacted.append(text.substr(from));
  return redacted;
}

}  // namespace kelto::detectors::text
