#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelto::sdk {

// UTC instant with nanosecond resolution, as taken from the system clock.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

Timestamp now() noexcept;

// How the UTC offset is written after the time of day.
enum class UtcSuffix { z, offset };

// RFC 3339 in UTC: "2026-01-02T03:04:05.123Z" (or "+00:00"). The fraction is
// left out on a whole second and otherwise has 3, 6 or 9 digits, the shortest
// that is exact.
std::string format_rfc3339(Timestamp at, UtcSuffix suffix = UtcSuffix::z);
void append_rfc3339(std::string& out, Timestamp at, UtcSuffix suffix = UtcSuffix::z);

// Reads back what format_rfc3339 writes: "YYYY-MM-DDTHH:MM:SS", an optional
// fraction of exactly 3, 6 or 9 digits, then "Z" or "+00:00". Anything else
// (another offset, other fraction widths, an impossible date or time, a leap
// second, an instant a Timestamp cannot hold) gives nothing.
std::optional<Timestamp> parse_rfc3339(std::string_view text) noexcept;

}  // namespace kelto::sdk
