// conversation_stall, on a real agent: a long silence between two of its
// events, measured by the events' own times (a replayed or late-sent event is
// judged by when it happened, not by when it arrived).

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "live_finding.hpp"

namespace kelto::detectors {
namespace {

// A model call or a test suite can take minutes; longer than this, nothing
// happening is news.
constexpr double kStallSeconds = 300.0;

// Reported for the record: the agent cannot act on a silence already over.
constexpr std::span<const std::string_view> kStrategies{};

class LiveConversationStall final : public harness::LiveDetector {
 public:
  std::string_view name() const noexcept override { return "conversation_stall"; }

  void see(const harness::LiveEvent& event, harness::LiveFindings& found) override {
    const double at = event.seconds;
    const double last = std::exchange(last_, at);
    if (last <= 0.0 || at - last < kStallSeconds) return;
    const auto seconds = static_cast<std::uint64_t>(at - last);
    const std::string text = detail::decimal(seconds);
    found.push_back(live::finding(
        harness::kind::ConversationStall{seconds},
        detail::concat({"Conversation stalled for ", text, "s before this event"}),
        detail::concat({"No events for ", text, "s"}), kStrategies,
        std::min(1.0, double(seconds) / (2 * kStallSeconds)), harness::Severity::warning));
  }

 private:
  double last_ = 0.0;
};

}  // namespace

harness::LiveDetectorPtr make_live_conversation_stall(const LiveSettings&) {
  return std::make_unique<LiveConversationStall>();
}

}  // namespace kelto::detectors
