// What WebSocket client messages ask for, and the server's notices.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ws/protocol.hpp"

namespace kelto::server::ws {
namespace {

// Pins down how client text is sorted into subscriptions, commands and ignored input, and the
// exact text of the server's notices. The tables run one message at a time through read_request or
// read_command, with the message as the trace for a failure.
TEST(WsProtocol, ReadsSubscribeRequests) {
  struct Case {
    const char* text;
    int kind;  // 0 subscribe, 1 not a subscription, 2 ignored
    const char* id;
  };
  // Valid JSON of the wrong shape gives 1, while text that does not parse as a whole, such as an
  // object with trailing words, gives 2. An empty session_id still counts as a subscription.
  const Case cases[] = {
      {R"({"action":"subscribe","session_id":"abc"})", 0, "abc"},
      {R"({"session_id":"é","action":"subscribe","extra":1})", 0, "é"},
      {R"({"action":"subscribe","session_id":""})", 0, ""},
      {R"({"action":"subscribe"})", 1, ""},
      {R"({"action":"subscribe","session_id":7})", 1, ""},
      {R"({"action":"Subscribe","session_id":"abc"})", 1, ""},
      {R"({"action":"pause"})", 1, ""},
      {R"({"session_id":"abc"})", 1, ""},
      {R"([1,2])", 1, ""},
      {R"("subscribe")", 1, ""},
      {"not json", 2, ""},
      {R"({"action":"subscribe","session_id":"abc"} trailing)", 2, ""},
      {"", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto request = read_request(c.text);
    // The kind numbers are positions in the returned variant, so reordering its alternatives
    // breaks the table. Stopping here on a mismatch keeps std::get below from throwing.
    ASSERT_EQ(static_cast<int>(request.index()), c.kind);
    if (c.kind == 0) {
      EXPECT_EQ(std::get<Subscribe>(request).session_id, c.id);
    }
  }
}

TEST(WsProtocol, ReadsCommands) {
  struct Case {
    const char* text;
    Command command;
  };
  // Matching is case-sensitive, extra members are ignored, and a subscribe message is no command.
  const Case cases[] = {
      {R"({"action":"pause"})", Command::pause},
      {R"({"action":"resume","session_id":"other"})", Command::resume},
      {R"({"action":"unsubscribe"})", Command::unsubscribe},
      {R"({"action":"subscribe","session_id":"x"})", Command::none},
      {R"({"action":"PAUSE"})", Command::none},
      {R"({"action":1})", Command::none},
      {R"({})", Command::none},
      {"pause", Command::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_command(c.text), c.command);
  }
}

TEST(WsProtocol, NoticesKeepTheirMemberOrderAndEscapeTheId) {
  EXPECT_EQ(subscribed_notice("abc"), R"({"event":"subscribed","session_id":"abc"})");
  EXPECT_EQ(subscribed_notice("a\"b\\c"), R"({"event":"subscribed","session_id":"a\"b\\c"})");
  // Compared after parsing, so the test fixes the value that comes back and not how the slash or
  // newline is escaped.
  EXPECT_EQ(nlohmann::json::parse(subscribed_notice("</script>\n"))["session_id"], "</script>\n");
  EXPECT_EQ(error_notice(),
            R"({"event":"error","message":"send action:subscribe with session_id"})");
  EXPECT_EQ(lagged_notice(44), R"({"event":"lagged","skipped":44})");
}

}  // namespace
}  // namespace kelto::server::ws
