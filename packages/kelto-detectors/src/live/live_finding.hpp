#pragma once

// What the live detectors share: building a finding, and the words for where
// a text came from.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "../detection_builder.hpp"
#include "kelto/detectors/live.hpp"

namespace kelto::detectors::live {

// A finding of a live detector; the session names its agent.
inline harness::Detection finding(harness::DetectionKind kind, std::string message,
                                  std::string evidence,
                                  std::span<const std::string_view> strategies, double confidence,
                                  harness::Severity severity, std::string advice = {}) {
  harness::Detection detection =
      detail::make_detection({}, std::move(kind), std::move(message), std::move(evidence),
                             strategies, confidence, severity);
  detection.advice = std::move(advice);
  return detection;
}

// Whether the call is known to change nothing itself: a read, a test or a
// script run. A tool the parser does not know may have changed anything.
inline bool changes_nothing(const sdk::ToolEffects* effects) noexcept {
  if (effects == nullptr) return false;
  const bool known = effects->only_reads || effects->runs_tests || effects->runs_code;
  return known && !effects->changes_state && effects->edits.empty();
}

// Where a text was found, for a message: "a tool result", "the prompt", ...
std::string_view where(harness::TextSource source) noexcept;

// "$0.0123" below a dollar, "$4.56" from one.
std::string dollars(double value);

// "1 time", "3 times".
std::string times(std::uint64_t count);

// A text cut to at most `bytes` bytes on a character boundary, with "…" when cut.
std::string shortened(std::string_view text, std::size_t bytes);

}  // namespace kelto::detectors::live
