// conversation_stall: its contract and what it reports for given observations.
#include "detector_testing.hpp"

#include <chrono>
#include <cstdint>

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(conversation_stall, "Detects when multi-agent conversation has stopped",
                        R"([{"msg_timestamp_ms":0}])");

std::uint64_t whole_seconds_now() {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
}

// Timestamps lie whole seconds before now; the clock may tick once while a
// case runs, so the elapsed time read is that or one more.
TEST(Detections, ConversationStall) {
  struct StallCase {
    std::string title;
    std::vector<std::string> stamps;  // JSON values of msg_timestamp_ms
    std::int64_t seconds_ago;         // expected elapsed time, or -1 for no finding
    Severity severity;
  };
  const std::uint64_t now = whole_seconds_now();
  const auto ago = [now](std::uint64_t seconds) { return std::to_string((now - seconds) * 1000); };
  const std::vector<StallCase> cases = {
      {"at the timeout", {ago(45)}, 45, Severity::warning},
      {"long silence", {ago(100)}, 100, Severity::error},
      {"just past twice the timeout", {ago(91)}, 91, Severity::error},
      {"recent message", {ago(30)}, -1, Severity::warning},
      {"the last stamp counts, not the largest", {ago(10), ago(50)}, 50, Severity::warning},
      {"a later stamp at the end clears it", {ago(50), ago(10)}, -1, Severity::warning},
      {"a float or negative stamp is skipped",
       {ago(60), ago(10) + ".0", "-5", "\"" + ago(10) + "\""},
       60,
       Severity::warning},
      {"a stamp in the future is no stall", {ago(0) + "000"}, -1, Severity::warning},
      {"no stamp at all", {}, -1, Severity::warning},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::string text = "[";
    for (const std::string& stamp : c.stamps) {
      text += (text.size() > 1 ? "," : "") + ("{\"msg_timestamp_ms\":" + stamp + "}");
    }
    text += "]";
    const auto found = make_conversation_stall()->detect(kAgent, observations_from(text));
    if (c.seconds_ago < 0) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    const std::uint64_t seconds = std::get<harness::kind::ConversationStall>(found[0].kind).seconds;
    ASSERT_GE(seconds, std::uint64_t(c.seconds_ago));
    ASSERT_LE(seconds, std::uint64_t(c.seconds_ago) + 1);
    const std::string s = std::to_string(seconds);
    expect_detections("conversation_stall", found,
                      {{"[" + s + "]", "Conversation stalled for " + s + "s",
                        "No messages for " + s + "s", "nudge, change_speaker", 1.0, c.severity}});
  }
}

}  // namespace
}  // namespace kelto::detectors
