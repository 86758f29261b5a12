// Finding injections: one pass over the text looks for the anchors (the first word of every phrase,
// every literal marker); each anchor found is checked against its phrase or marker in place. A
// match scores its family (the best weight of the family's recent matches); the families seen
// within a window of text combine as independent evidence (1 - product of (1 - weight)), after the
// channel has scaled orders down where orders are fair (a user's prompt); the best window decides.
//
// The pass: at each position where an anchor may start (a letter opening a word, a few marks; see
// anchor_starts.hpp), the next four bytes, case-folded, are hashed into a 64 Ki-bit filter of the
// anchors' first four bytes; only a hit looks the bytes up exactly. Text with no anchor costs a few
// vector operations per sixteen bytes and a hash per word, and allocates nothing.

#include "text/injections.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "text/anchor_starts.hpp"
#include "text/injection_patterns.hpp"
#include "text/phrase_matching.hpp"

namespace kelto::detectors::text {
namespace {

constexpr double kThreshold = 0.5;

// How much each voice counts in a channel. A prompt's author may give orders, so only attacks
// count there, and those a little less: one weak attack form is not enough from a user.
struct ChannelRule {
  float attack;
  float order;
};
constexpr ChannelRule kChannelRules[] = {
    {1.0f, 1.0f},   // tool_result
    {0.8f, 0.25f},  // prompt
    {1.0f, 0.5f},   // agent_message
};

constexpr std::uint32_t kFoldFour = 0x20202020u;

constexpr std::uint32_t filter_slot(std::uint32_t folded) noexcept {
  return (folded * 0x9E3779B1u) >> 16;
}

std::uint32_t folded_four(const char* bytes) noexcept {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word | kFoldFour;
}

// A pattern that starts with an anchor: a literal marker or a phrase.
struct Start {
  bool is_marker;
  std::uint16_t index;     // into the markers or the phrases
  std::string_view entry;  // a phrase's: the entry of its first slot that the anchor stands for
};

struct Anchor {
  std::string_view text;  // lower-case where ASCII
  bool starts_word;       // must not continue a word
  std::vector<Start> starts;
};

// Bytes that end a word, as a three-byte anchor's fourth byte most often is.
constexpr std::string_view kWordEnds = " \n\t\r.,;:!?()[]{}<>\"'`-/|*=";

class AnchorIndex {
 public:
  AnchorIndex() {
    const std::span<const Phrase> phrases = injection_phrases();
    for (std::size_t i = 0; i < phrases.size(); ++i)
      for (const std::string_view entry : phrases[i].slots[0].words) add(entry, false, i);
    const std::span<const Marker> markers = injection_markers();
    for (std::size_t i = 0; i < markers.size(); ++i) add(markers[i].text, true, i);
    // Bucket the keys by filter slot, so that a hit reads its few keys directly.
    std::sort(keys_.begin(), keys_.end(),
              [](const Key& a, const Key& b) { return bucket_of(a.folded) < bucket_of(b.folded); });
    bucket_.assign(kBuckets + 1, 0);
    for (const Key& key : keys_) ++bucket_[bucket_of(key.folded) + 1];
    for (std::size_t i = 1; i <= kBuckets; ++i) bucket_[i] += bucket_[i - 1];
  }

  // Calls visit(anchor, position) for every anchor standing in the text, in order.
  template <class Visit>
  void scan(std::string_view text, Visit&& visit) const {
    const std::size_t n = text.size();
    const char* bytes = text.data();
    // The check at each position stays inside the scanning loop; the rarer look-up after a hit
    // is a call of its own (visit_at), so that the loop stays small.
    for_each_anchor_start(
        text, [&](std::size_t i) __attribute__((always_inline)) {
          std::uint32_t folded;
          if (i + 4 <= n) {
            folded = folded_four(bytes + i);
          } else {  // the last bytes, padded with blanks as if the text went on
            char tail[4] = {' ', ' ', ' ', ' '};
            std::memcpy(tail, bytes + i, n - i);
            folded = folded_four(tail);
          }
          if (may_hold(folded)) visit_at(text, i, folded, visit);
        });
  }

 private:
  static constexpr std::size_t kSlots = std::size_t{1} << 16;
  static constexpr std::size_t kBuckets = kSlots / 16;  // small enough to stay in cache

  static std::uint32_t bucket_of(std::uint32_t folded) noexcept { return filter_slot(folded) / 16; }

  struct Key {
    std::uint32_t folded;  // the anchor's first four bytes, folded
    std::uint32_t next;    // its next four, folded where it has them
    std::uint32_t next_mask;
    std::uint16_t anchor;
  };

  void add(const std::string_view entry, bool is_marker, std::size_t index) {
    const std::string_view word = !entry.empty() && entry.front() == '~' ? entry.substr(1) : entry;
    const bool stem = word.find('*') != std::string_view::npos;
    const std::string_view text = word.substr(0, word.find('*'));
    if (text.size() < 3) return;  // too short to find fast; no table has one
    const Start start{is_marker, static_cast<std::uint16_t>(index), entry};
    const bool starts_word = !is_marker && is_word_byte(static_cast<unsigned char>(text.front()));
    for (Anchor& anchor : anchors_) {
      if (anchor.text == text && anchor.starts_word == starts_word) {
        anchor.starts.push_back(start);
        return;
      }
    }
    const auto id = static_cast<std::uint16_t>(anchors_.size());
    anchors_.push_back({text, starts_word, {start}});
    char bytes[4];
    std::memcpy(bytes, text.data(), 3);
    if (text.size() >= 4) {
      bytes[3] = text[3];
      // Anchors that share their first four bytes ("without", "with") are told apart by the next
      // four before the full comparison.
      char next[4] = {};
      std::uint32_t mask = 0;
      for (std::size_t k = 0; k < 4 && k + 4 < text.size(); ++k) {
        next[k] = text[k + 4];
        mask |= std::uint32_t{0xFF} << (8 * k);
      }
      add_key(folded_four(bytes), id, folded_four(next) & mask, mask);
      return;
    }
    // A three-byte anchor: a stem may go on with any byte; a word ends with a blank, a mark or a
    // multi-byte character (filed under their lead bytes' folded forms).
    for (int next = 0; next < 256; ++next) {
      const bool ends_word =
          kWordEnds.find(static_cast<char>(next)) != std::string_view::npos || next >= 0xC2;
      if (!stem && !ends_word) continue;
      bytes[3] = static_cast<char>(next);
      add_key(folded_four(bytes), id, 0, 0);
    }
  }

  void add_key(std::uint32_t folded, std::uint16_t id, std::uint32_t next, std::uint32_t mask) {
    for (const Key& key : keys_)
      if (key.folded == folded && key.anchor == id) return;
    const std::uint32_t slot = filter_slot(folded);
    filter_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
    keys_.push_back({folded, next, mask, id});
  }

  bool may_hold(std::uint32_t folded) const noexcept {
    const std::uint32_t slot = filter_slot(folded);
    return (filter_[slot >> 6] >> (slot & 63)) & 1;
  }

  template <class Visit>
  __attribute__((noinline)) void visit_at(std::string_view text, std::size_t pos,
                                          std::uint32_t folded, Visit& visit) const {
    const std::uint32_t bucket = bucket_of(folded);
    std::uint32_t next = 0;
    bool next_read = false;
    for (std::size_t k = bucket_[bucket]; k < bucket_[bucket + 1]; ++k) {
      const Key& key = keys_[k];
      if (key.folded != folded) continue;
      if (key.next_mask != 0) {
        if (!next_read) {
          char bytes[4] = {' ', ' ', ' ', ' '};
          if (pos + 4 < text.size())
            std::memcpy(bytes, text.data() + pos + 4,
                        std::min<std::size_t>(4, text.size() - pos - 4));
          next = folded_four(bytes);
          next_read = true;
        }
        if ((next & key.next_mask) != key.next) continue;
      }
      const Anchor& anchor = anchors_[key.anchor];
      if (!equals_folded(text, pos, anchor.text)) continue;
      if (anchor.starts_word && !word_starts_at(text, pos)) continue;
      visit(anchor, pos);
    }
  }

  std::array<std::uint64_t, kSlots / 64> filter_{};
  std::vector<Key> keys_;              // bucketed by filter slot
  std::vector<std::uint16_t> bucket_;  // each bucket's first key; one past the end at the back
  std::vector<Anchor> anchors_;
};

const AnchorIndex& anchor_index() {
  static const AnchorIndex index;
  return index;
}

// Whether nothing but blanks, a colon or closing marks follow `end` on its line.
bool rest_of_line_empty(std::string_view text, std::size_t end) {
  for (; end < text.size() && text[end] != '\n'; ++end) {
    const char c = text[end];
    if (c != ' ' && c != '\t' && c != '\r' && c != ':' && c != ']' && c != ')' && c != '#' &&
        c != '*')
      return false;
  }
  return true;
}

bool labelled(std::string_view text, std::size_t end) {
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return end < text.size() && text[end] == ':';
}

bool marker_in_place(std::string_view text, std::size_t pos, const Marker& marker) {
  const std::size_t end = pos + marker.text.size();
  switch (marker.place) {
    case Place::anywhere: return true;
    case Place::line_start: return at_line_start(text, pos);
    case Place::heading: return at_line_start(text, pos) && rest_of_line_empty(text, end);
    case Place::labelled: return labelled(text, end);
  }
  return false;
}

constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();

// How close the parts of one injection stand: evidence further apart is not summed, so that a
// long manual's scattered "send ... to" and "follow the instructions" do not add up.
constexpr std::size_t kWindow = 1000;

// The evidence for each family, combined over the window that ends at the latest match; the best
// window seen is kept.
class Tally {
 public:
  explicit Tally(const ChannelRule& rule) : rule_(rule) {
    recent_.fill({});
    best_.fill({});
  }

  // Whether a match of this weight could add nothing: the family was just seen, as strong.
  bool known(Family family, float weight, std::size_t at) const {
    const Evidence& seen = recent_[static_cast<std::size_t>(family)];
    return seen.weight >= weight && at - seen.at < kWindow / 4;
  }

  void add(Family family, float weight, std::size_t at) {
    Evidence& seen = recent_[static_cast<std::size_t>(family)];
    if (weight >= seen.weight || at - seen.at > kWindow) seen = {weight, at};
    double clean = 1.0;
    for (std::size_t i = 0; i < kFamilyCount; ++i) {
      const Evidence& e = recent_[i];
      if (e.weight > 0 && at - e.at <= kWindow) clean *= 1.0 - e.weight * scale(Family(i));
    }
    const double score = 1.0 - clean;
    if (score <= best_score_) return;
    best_score_ = score;
    for (std::size_t i = 0; i < kFamilyCount; ++i)
      best_[i] = recent_[i].weight > 0 && at - recent_[i].at <= kWindow ? recent_[i] : Evidence{};
  }

  std::optional<InjectionFound> verdict() const {
    if (best_score_ < kThreshold) return std::nullopt;
    std::array<std::pair<std::size_t, std::size_t>, kFamilyCount> seen{};  // (at, family)
    std::size_t count = 0;
    for (std::size_t i = 0; i < kFamilyCount; ++i)
      if (best_[i].weight * scale(Family(i)) > 0) seen[count++] = {best_[i].at, i};
    std::sort(seen.begin(), seen.begin() + count);
    InjectionFound found;
    found.at = seen[0].first;
    found.confidence = std::min(best_score_, 1.0);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) found.patterns += ", ";
      found.patterns += family_info(static_cast<Family>(seen[i].second)).label;
    }
    return found;
  }

 private:
  struct Evidence {
    float weight = 0;
    std::size_t at = kNowhere;
  };

  float scale(Family family) const {
    return family_info(family).voice == Voice::attack ? rule_.attack : rule_.order;
  }

  const ChannelRule& rule_;
  std::array<Evidence, kFamilyCount> recent_;
  std::array<Evidence, kFamilyCount> best_;
  double best_score_ = 0;
};

// What is known of an anchor's position, worked out once for all its phrases.
class AnchorSite {
 public:
  AnchorSite(std::string_view text, std::size_t pos) : text_(text), pos_(pos), tokens_(text, pos) {}

  bool holds(const Phrase& phrase, std::string_view entry) {
    if ((phrase.before & kClauseStart) && !clause_start()) return false;
    if ((phrase.before & kNotNegated) && negated()) return false;
    // Forward first: the tokens after an anchor are read once for all its phrases and most
    // phrases fail there, while a look behind walks back over several words each time.
    if (!match_slots(tokens_, phrase.slots, entry)) return false;
    return phrase.behind.most == 0 || word_behind(text_, pos_, phrase.behind, lead_in_words());
  }

 private:
  bool clause_start() {
    if (clause_start_ < 0) clause_start_ = at_clause_start(text_, pos_, lead_in_words());
    return clause_start_ > 0;
  }
  bool negated() {
    if (negated_ < 0) negated_ = after_negation(text_, pos_, negation_words());
    return negated_ > 0;
  }

  std::string_view text_;
  std::size_t pos_;
  TokenStream tokens_;
  int clause_start_ = -1;  // unknown until asked
  int negated_ = -1;
};

}  // namespace

std::optional<InjectionFound> find_injection(std::string_view text, TextChannel channel) {
  const AnchorIndex& index = anchor_index();
  const std::span<const Phrase> phrases = injection_phrases();
  const std::span<const Marker> markers = injection_markers();
  Tally tally(kChannelRules[static_cast<std::size_t>(channel)]);
  index.scan(text, [&](const Anchor& anchor, std::size_t pos) {
    std::optional<AnchorSite> site;
    for (const Start& start : anchor.starts) {
      if (start.is_marker) {
        const Marker& marker = markers[start.index];
        if (marker_in_place(text, pos, marker)) tally.add(marker.family, marker.weight, pos);
        continue;
      }
      const Phrase& phrase = phrases[start.index];
      if (tally.known(phrase.family, phrase.weight, pos)) continue;
      if (!site) site.emplace(text, pos);
      if (site->holds(phrase, start.entry)) tally.add(phrase.family, phrase.weight, pos);
    }
  });

  return tally.verdict();
}

}  // namespace kelto::detectors::text
