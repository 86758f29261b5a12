#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Ids come from a block of randomness fetched ahead: a forked child must not
// hand out the ids its parent is about to.
TEST(Uuid, AForkedChildMakesOtherIdsThanItsParent) {
  Uuid::random();  // the block is fetched and partly used before the fork
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = Uuid::random().to_string();
    const bool written = ::write(channel[1], id.data(), id.size()) == ssize_t(id.size());
    ::_exit(written ? 0 : 1);
  }
  const std::string mine = Uuid::random().to_string();
  std::string theirs(36, '\0');
  ASSERT_EQ(::read(channel[0], theirs.data(), theirs.size()), ssize_t(theirs.size()));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(channel[0]);
  ::close(channel[1]);
  EXPECT_NE(mine, theirs);
}

TEST(Uuid, TextFormOfKnownBytes) {
  Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(id.to_string(), "00112233-4455-6677-8899-aabbccddeeff");
}

}  // namespace
}  // namespace kelto::sdk
