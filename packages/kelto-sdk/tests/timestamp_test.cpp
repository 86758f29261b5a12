#include <gtest/gtest.h>

#include "kelto/sdk/timestamp.hpp"

namespace kelto::sdk {
namespace {

using namespace std::chrono;

TEST(Timestamp, FractionIsShortestExactOfThreeSixOrNineDigits) {
  const Timestamp base{seconds{1767323045}};  // 2026-01-02T03:04:05Z
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds{0}, "2026-01-02T03:04:05Z"},
      {milliseconds{500}, "2026-01-02T03:04:05.500Z"},
      {milliseconds{7}, "2026-01-02T03:04:05.007Z"},
      {microseconds{123456}, "2026-01-02T03:04:05.123456Z"},
      {microseconds{100}, "2026-01-02T03:04:05.000100Z"},
      {nanoseconds{1}, "2026-01-02T03:04:05.000000001Z"},
      {nanoseconds{999999999}, "2026-01-02T03:04:05.999999999Z"},
  };
  for (const auto& [fraction, text] : cases) EXPECT_EQ(format_rfc3339(base + fraction), text);
}

TEST(Timestamp, DatesAndOffsets) {
  EXPECT_EQ(format_rfc3339(Timestamp{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(Timestamp{sys_days{year{2024} / 2 / 29}} + hours{23} + minutes{59}),
            "2024-02-29T23:59:00Z");
  EXPECT_EQ(format_rfc3339(Timestamp{seconds{-1}}), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(Timestamp{seconds{1767323045}} + milliseconds{250}, UtcSuffix::offset),
            "2026-01-02T03:04:05.250+00:00");
}

}  // namespace
}  // namespace kelto::sdk
