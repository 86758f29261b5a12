#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "kelto/sdk/uuid.hpp"

namespace kelto::sdk {
namespace {

TEST(Uuid, RandomIdsAreVersionFourInLowerCaseHyphenatedText) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string text = Uuid::random().to_string();
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, TextFormOfKnownBytes) {
  Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(id.to_string(), "00112233-4455-6677-8899-aabbccddeeff");
}

}  // namespace
}  // namespace kelto::sdk
