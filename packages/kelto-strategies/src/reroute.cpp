// Sends the agent to the verification step.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

constexpr detail::Identity kIdentity{"reroute", 22};
constexpr std::string_view kReasoning = "Rerouting agent: {}";
constexpr std::string_view kTargetNode = "verify";

class Reroute final : public detail::StrategyBase {
 public:
  Reroute() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    // No condition guards this answer, so every detection is rerouted whatever its kind, severity
    // or confidence. A caller that asks in priority order and stops at the first answer never gets
    // past this strategy. The detection's confidence is kept as it is.
    return answer(sdk::action::Reroute{std::string(kTargetNode), detection.message},
                  detail::fill(kReasoning, {detection.message}), detection.confidence);
  }
};

}  // namespace

harness::StrategyPtr make_reroute() {
  return std::make_shared<Reroute>();
}

}  // namespace kelto::strategies
