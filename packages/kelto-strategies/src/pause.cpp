// Holds the agent for a human when the finding is grave or nearly certain.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

constexpr detail::Identity kIdentity{"pause", 30};
constexpr std::string_view kReasoning = "Pausing for human review: {}";
constexpr double kMinConfidence = 0.9;

class Pause final : public detail::StrategyBase {
 public:
  Pause() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    // Either condition is enough, so a critical finding at confidence 0.3 pauses and a warning at
    // 0.9 pauses, while a warning at 0.89 is declined. Writing the test as a negated >= also
    // declines a NaN confidence.
    if (detection.severity != harness::Severity::critical &&
        !(detection.confidence >= kMinConfidence)) {
      return std::nullopt;
    }
    // Draws a new checkpoint id on each call, so repeated answers differ in that field.
    return answer(sdk::action::Pause{detection.message, sdk::Uuid::random()},
                  detail::fill(kReasoning, {detection.message}), detection.confidence);
  }
};

}  // namespace

harness::StrategyPtr make_pause() {
  return std::make_shared<Pause>();
}

}  // namespace kelto::strategies
