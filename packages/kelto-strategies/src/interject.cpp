// A blunt instruction to stop and change course.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

// Turns any finding into an interjection, without checking kind or severity. The finding's message
// is used three times: inside the instruction, as the action's second field, and in the reasoning.
constexpr detail::Identity kIdentity{"interject", 35};
constexpr std::string_view kReasoning = "Strong interjection for: {}";
constexpr std::string_view kMessage =
    "STOP. The harness detected: {}. Change your approach immediately.";

class Interject final : public detail::StrategyBase {
 public:
  Interject() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    // A message of "loop" yields "STOP. The harness detected: loop. Change your approach
    // immediately."
    return answer(
        sdk::action::Interject{detail::fill(kMessage, {detection.message}), detection.message},
        detail::fill(kReasoning, {detection.message}), detection.confidence);
  }
};

}  // namespace

harness::StrategyPtr make_interject() {
  return std::make_shared<Interject>();
}

}  // namespace kelto::strategies
