#pragma once

// What a live session has taken in so far: the figures its analytics and
// health score are made from.

#include <array>
#include <cstdint>

#include "kelto/harness/detection.hpp"

namespace kelto::harness {

inline constexpr std::size_t kSeverityCount = 4;

struct LiveTotals {
  std::uint64_t events = 0;             // recorded for the agent
  std::uint64_t tokens = 0;             // its usage reports: input, output and cache tokens
  double cost = 0.0;                    // those reports priced by model, in US dollars
  std::uint64_t tool_calls = 0;         // finished tool calls
  std::uint64_t failed_tool_calls = 0;  // those whose result was an error
  std::uint64_t detections = 0;         // findings reported (each once)
  std::uint64_t interventions = 0;      // strategies' answers to them
  std::uint64_t last_detection_at = 0;  // `events` when the latest finding came
  // Findings reported, by kind (its row in the detector table) and severity.
  std::array<std::array<std::uint64_t, kSeverityCount>, kDetectionKindCount> by_kind{};
};

}  // namespace kelto::harness
