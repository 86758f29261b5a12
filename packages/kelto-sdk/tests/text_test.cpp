/*
 * Covers the text helpers: lower-casing for name comparison, cutting a prefix by characters or by
 * bytes, and printing a double with fixed digits. The UTF-8 inputs are spelled as byte escapes so
 * that the lengths can be counted.
 */
#include <gtest/gtest.h>

#include "kelto/sdk/text.hpp"

namespace kelto::sdk {
namespace {

TEST(Text, LowerForMatching) {
  EXPECT_EQ(lower_for_matching("CrewAI"), "crewai");
  EXPECT_EQ(lower_for_matching("\xE2\x84\xAA"), "k");  // Kelvin sign
  EXPECT_EQ(lower_for_matching("API_\xE2\x84\xAA"
                               "EY"),
            "api_key");
  // Other non-ASCII characters keep their bytes, so they never equal an ASCII name.
  EXPECT_EQ(lower_for_matching("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  // The explicit length 3 keeps the embedded NUL; a plain C string would end at "A".
  EXPECT_EQ(lower_for_matching(std::string_view("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Text, PrefixCharsCountsCodePoints) {
  EXPECT_EQ(prefix_chars("abc", 2), "ab");
  EXPECT_EQ(prefix_chars("abc", 10), "abc");
  // Each é is two bytes, so two characters make a four-byte result.
  EXPECT_EQ(prefix_chars("\xC3\xA9\xC3\xA9x", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(prefix_chars("\xF0\x9F\x98\x80z", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(prefix_chars("", 3), "");
  EXPECT_EQ(prefix_chars("abc", 0), "");
}

TEST(Text, PrefixBytesNeverSplitsACharacter) {
  EXPECT_EQ(prefix_bytes("abcdef", 4), "abcd");
  // The limit is an upper bound: three bytes would end inside the é, so the cut moves back to two.
  EXPECT_EQ(prefix_bytes("ab\xC3\xA9", 3), "ab");  // would cut the é
  EXPECT_EQ(prefix_bytes("ab\xC3\xA9", 4), "ab\xC3\xA9");
  EXPECT_EQ(prefix_bytes("a\xF0\x9F\x98\x80", 4), "a");  // would cut the emoji
  EXPECT_EQ(prefix_bytes("short", 50), "short");
}

// Exact ties go to the even digit, so 0.5 gives "0" and 1.5 gives "2". Large values are written
// out without an exponent.
TEST(Text, FormatFixedRoundsLikePrintf) {
  const std::tuple<double, int, const char*> cases[] = {
      {30.000000000000004, 0, "30"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {1.0 / 3.0, 2, "0.33"},
      {0.00123, 4, "0.0012"},
      {-0.3, 1, "-0.3"},
      {1e21, 0, "1000000000000000000000"},
  };
  for (const auto& [value, digits, text] : cases) EXPECT_EQ(format_fixed(value, digits), text);
}

}  // namespace
}  // namespace kelto::sdk
