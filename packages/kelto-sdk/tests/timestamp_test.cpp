/*
 * Checks RFC 3339 text for Timestamp in both directions. format_rfc3339 writes UTC with either a
 * "Z" or a "+00:00" ending and picks the fraction's width from the value. parse_rfc3339 is
 * deliberately narrow: it returns an empty optional for well-known variants that the formatter
 * would not write. A change to the formatter's output therefore has to be matched in the parser,
 * which the round-trip test checks.
 */
#include <gtest/gtest.h>

#include "kelto/sdk/timestamp.hpp"

namespace kelto::sdk {
namespace {

using namespace std::chrono;

// The width follows the finest unit in use: none for whole seconds, three digits for whole
// milliseconds, six for whole microseconds, otherwise nine. So 100 microseconds gives ".000100",
// keeping its trailing zeros, since it is no whole number of milliseconds.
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
  // Times before the epoch count down from it: one second less is the last second of 1969.
  EXPECT_EQ(format_rfc3339(Timestamp{seconds{-1}}), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(Timestamp{seconds{1767323045}} + milliseconds{250}, UtcSuffix::offset),
            "2026-01-02T03:04:05.250+00:00");
}

TEST(Timestamp, ParsesWhatItFormats) {
  const Timestamp base{seconds{1767323045}};
  // The set mixes the epoch, a time before it, a leap day and each fraction width; every one is
  // tried with both endings.
  for (const Timestamp at : {Timestamp{}, Timestamp{seconds{-1}}, base, base + milliseconds{7},
                             base + microseconds{123456}, base + nanoseconds{999999999},
                             Timestamp{sys_days{year{2024} / 2 / 29}} + hours{23}}) {
    for (const UtcSuffix suffix : {UtcSuffix::z, UtcSuffix::offset}) {
      const std::string text = format_rfc3339(at, suffix);
      // The result is an optional, so a refused text compares unequal to any time and fails here
      // too.
      EXPECT_EQ(parse_rfc3339(text), at) << text;
    }
  }
  // A fraction wider than the shortest exact one reads the same.
  EXPECT_EQ(parse_rfc3339("2026-01-02T03:04:05.500000000Z"), base + milliseconds{500});
}

// Fractions of one, four and ten digits are refused, since only widths of three, six and nine are
// read. The last two texts are well formed and name real dates; they fail on range alone, one too
// late and one too early.
TEST(Timestamp, RefusesOtherForms) {
  for (const char* text : {
           "",
           "2026-01-02T03:04:05",              // no offset
           "2026-01-02T03:04:05+01:00",        // not UTC
           "2026-01-02T03:04:05z",             // lower case
           "2026-01-02t03:04:05Z",             // lower case
           "2026-01-02 03:04:05Z",             // space for T
           "2026-01-02T03:04:05.Z",            // empty fraction
           "2026-01-02T03:04:05.5Z",           // fraction of other widths
           "2026-01-02T03:04:05.1234Z",        //
           "2026-01-02T03:04:05.1234567890Z",  //
           "2026-1-02T03:04:05Z",              // short field
           "+026-01-02T03:04:05Z",             // sign for a digit
           "2026-01-02T03:04:05ZZ",            // trailing text
           "2026-13-02T03:04:05Z",             // month
           "2026-02-29T03:04:05Z",             // not a leap year
           "2026-01-32T03:04:05Z",             // day
           "2026-01-02T24:00:00Z",             // hour
           "2026-01-02T03:60:05Z",             // minute
           "2026-12-31T23:59:60Z",             // leap second
           "9999-12-31T23:59:59Z",             // beyond what a Timestamp holds
           "1000-01-01T00:00:00Z",             //
       }) {
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace kelto::sdk
