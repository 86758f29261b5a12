// Stops the run outright, kept for critical leaks and compliance gaps.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

// Proposes a circuit-break action for a finding that is both critical and a leak or gap, and
// declines all others with nullopt. The finding's message goes into both the action's reason and
// the reasoning, and its confidence is passed on unscaled.
constexpr detail::Identity kIdentity{"circuit_break", 100};
constexpr std::string_view kReasoning = "Emergency stop triggered by {} severity {} issue";
constexpr std::string_view kReason = "Critical issue detected: {} (confidence: {}%)";

class CircuitBreak final : public detail::StrategyBase {
 public:
  CircuitBreak() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    // Both conditions must hold: a critical finding of another kind is declined, and so is a leak
    // below critical.
    if (detection.severity != harness::Severity::critical ||
        !detail::is_leak_or_gap(detection.kind)) {
      return std::nullopt;
    }
    return answer(
        sdk::action::CircuitBreak{
            detail::fill(kReason, {detection.message, detail::percent(detection.confidence)})},
        detail::fill(kReasoning, {harness::severity_name(detection.severity), detection.message}),
        detection.confidence);
  }
};

}  // namespace

harness::StrategyPtr make_circuit_break() {
  return std::make_shared<CircuitBreak>();
}

}  // namespace kelto::strategies
