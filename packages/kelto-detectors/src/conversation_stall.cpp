// conversation_stall: no message for a long time in a multi-agent
// conversation.

#include <chrono>
#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"msg_timestamp_ms"};

// The values every preset uses.
struct ConversationStallParams {
  std::uint64_t stall_timeout_secs = 45;
};

// "change_speaker" is a suggestion for the conversation's own moderator; no
// strategy of the harness answers to it.
constexpr std::string_view kStrategies[] = {"nudge", "change_speaker"};

// Milliseconds since the Unix epoch at whole-second precision; 0 when the
// clock reads a time before the epoch.
std::uint64_t now_ms() noexcept {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return seconds > 0 ? std::uint64_t(seconds) * 1000 : 0;
}

class ConversationStallDetector final : public harness::Detector {
 public:
  explicit ConversationStallDetector(const ConversationStallParams& params) : params_(params) {}

  std::string_view name() const noexcept override { return "conversation_stall"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects when multi-agent conversation has stopped";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    // The last timestamp in list order counts, even if an earlier one is later.
    bool stamped = false;
    std::uint64_t last = 0;
    for (const harness::Observation& observation : observations) {
      std::uint64_t stamp = 0;
      if (!detail::read_whole(observation, "msg_timestamp_ms", stamp)) continue;
      stamped = true;
      last = stamp;
    }
    if (!stamped) return {};

    const std::uint64_t now = now_ms();
    const std::uint64_t elapsed = now > last ? (now - last) / 1000 : 0;
    const std::uint64_t timeout = params_.stall_timeout_secs;
    if (elapsed < timeout) return {};

    const std::string seconds = detail::decimal(elapsed);
    std::vector<harness::Detection> found;
    found.push_back(detail::make_detection(
        agent_id, harness::kind::ConversationStall{elapsed},
        detail::concat({"Conversation stalled for ", seconds, "s"}),
        detail::concat({"No messages for ", seconds, "s"}), kStrategies,
        detail::capped(double(elapsed) / double(timeout)),
        // elapsed > 2 × timeout, written so that it cannot overflow.
        elapsed - timeout > timeout ? harness::Severity::error : harness::Severity::warning));
    return found;
  }

 private:
  ConversationStallParams params_;
};

}  // namespace

harness::DetectorPtr make_conversation_stall() {
  return std::make_shared<ConversationStallDetector>(ConversationStallParams{});
}

}  // namespace kelto::detectors
