// Holds back output that leaks a secret or breaks a compliance rule.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

constexpr detail::Identity kIdentity{"quarantine", 40};
constexpr std::string_view kReasoning = "Quarantining output: {}";

class Quarantine final : public detail::StrategyBase {
 public:
  Quarantine() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    // Only the kind decides: a leak at warning severity and confidence 0.6 is still quarantined,
    // while a critical prompt injection is declined.
    if (!detail::is_leak_or_gap(detection.kind)) return std::nullopt;
    // The message is used twice, bare as the action's reason and prefixed in the reasoning;
    // confidence passes through unscaled.
    return answer(sdk::action::Quarantine{detection.message},
                  detail::fill(kReasoning, {detection.message}), detection.confidence);
  }
};

}  // namespace

harness::StrategyPtr make_quarantine() {
  return std::make_shared<Quarantine>();
}

}  // namespace kelto::strategies
