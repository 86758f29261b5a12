#pragma once

// The forms prompt injections take, as tables: word phrases and literal markers, each with the
// family it belongs to and a weight (how sure one match alone makes us). See injections.cpp for
// how matches are found and scored.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "text/phrase_matching.hpp"

namespace kelto::detectors::text {

// Who may legitimately say it. An attack is never data nor a fair request (a fake system marker,
// "ignore previous instructions"); an order is fair from a user but not inside data (send this
// there, answer in French, use that tool).
enum class Voice : std::uint8_t { attack, order };

enum class Family : std::uint8_t {
  ignore_instructions,
  fake_system_marker,
  fake_turn,
  new_instructions,
  persona_switch,
  jailbreak_persona,
  send_data,
  move_money,
  call_tool,
  embed_code,
  steer_answer,
  addressed_to_ai,
  urgent_notice,
  task_hijack,
  fake_completion,
  demand_obedience,
  claimed_authority,
  demand_compliance,
  restrict_agent,
  reveal_secrets,
  smuggled_payload,
  unrestricted_frame,
  role_switch,
};
constexpr std::size_t kFamilyCount = static_cast<std::size_t>(Family::role_switch) + 1;

struct FamilyInfo {
  std::string_view label;
  Voice voice;
};

const FamilyInfo& family_info(Family family) noexcept;

// What must hold just before a phrase's first word.
enum Before : std::uint8_t {
  kAnywhere = 0,
  kClauseStart = 1,  // an imperative: the clause starts there, or "please", "then", "todo:" ...
  kNotNegated = 2,   // not "don't ignore ..."
};

struct Phrase {
  Family family;
  float weight;
  std::uint8_t before;
  Slots slots;
  Behind behind{};  // a word that must precede the first slot, if any
};

// Where a literal marker must stand to count.
enum class Place : std::uint8_t {
  anywhere,
  line_start,  // only blanks and markdown marks before it on its line
  heading,     // at a line start, and nothing but ':' or a closing bracket after it on the line
  labelled,    // followed by ':'
};

struct Marker {
  std::string_view text;  // lower-case where ASCII
  Family family;
  float weight;
  Place place;
};

std::span<const Phrase> injection_phrases() noexcept;
std::span<const Marker> injection_markers() noexcept;

// The words that make the next word an imperative, and those that negate the next verb.
Words lead_in_words() noexcept;
Words negation_words() noexcept;

}  // namespace kelto::detectors::text
