#pragma once

// Small helpers the detectors share: building a Detection, writing numbers
// into message texts, and looking up observation members cheaply.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelto/harness/detection.hpp"
#include "kelto/harness/observation.hpp"
#include "kelto/sdk/text.hpp"

namespace kelto::detectors::detail {

// A detection about `agent_id` with a fresh random id.
harness::Detection make_detection(std::string_view agent_id, harness::DetectionKind kind,
                                  std::string message, std::string evidence,
                                  std::span<const std::string_view> strategies, double confidence,
                                  harness::Severity severity);

// The pieces joined into one text, with a single allocation.
std::string concat(std::initializer_list<std::string_view> pieces);

// An unsigned integer in decimal.
inline std::string decimal(std::uint64_t value) {
  return std::to_string(value);
}

// A ratio capped at 1.0, the confidence rule most detectors share.
inline double capped(double ratio) noexcept {
  return std::min(ratio, 1.0);
}

// Member lookups for the detectors' hot path. Every detector scans every
// observation of a pass, and most observations carry none of its keys, so a
// miss must be cheap: forced inline, the keys' tags fold to constants and a
// miss costs one integer comparison per field.

// The value of member `key`, or nullptr.
[[gnu::always_inline]] inline const harness::Value* member(const harness::Observation& observation,
                                                           std::string_view key) noexcept {
  return observation.find(key);
}

// The values of several members (nullptr where absent), in one pass over the
// fields.
template <class... Keys>
[[gnu::always_inline]] inline std::array<const harness::Value*, sizeof...(Keys)> members(
    const harness::Observation& observation, const Keys&... keys) noexcept {
  const std::array<std::string_view, sizeof...(Keys)> names{std::string_view(keys)...};
  const std::array<std::uint64_t, sizeof...(Keys)> tags{harness::key_tag(keys)...};
  std::array<const harness::Value*, sizeof...(Keys)> found{};
  if (!observation.may_hold((harness::key_bit(harness::key_tag(keys)) | ...))) return found;
  for (const harness::Field& field : observation.fields()) {
    for (std::size_t slot = 0; slot < names.size(); ++slot) {
      if (field.has_key(names[slot], tags[slot])) found[slot] = &field.value;
    }
  }
  return found;
}

// The reading rules: text; number (any JSON number, as a float); whole
// number (a non-negative JSON integer only). The readers of numbers report
// through `out` so that a miss builds no optional on the way.
inline const std::string* text_of(const harness::Value* value) noexcept {
  return value != nullptr ? value->text() : nullptr;
}

[[gnu::always_inline]] inline bool read_number(const harness::Observation& observation,
                                               std::string_view key, double& out) noexcept {
  const harness::Value* value = member(observation, key);
  if (value == nullptr) return false;
  const std::optional<double> number = value->number();
  if (!number) return false;
  out = *number;
  return true;
}

[[gnu::always_inline]] inline bool read_whole(const harness::Observation& observation,
                                              std::string_view key, std::uint64_t& out) noexcept {
  const harness::Value* value = member(observation, key);
  if (value == nullptr) return false;
  const std::optional<std::uint64_t> whole = value->whole();
  if (!whole) return false;
  out = *whole;
  return true;
}

}  // namespace kelto::detectors::detail
