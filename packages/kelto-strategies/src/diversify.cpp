// Pushes agents whose outputs have converged towards different approaches.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

// Answers a variety-collapse finding with one fixed instruction and declines other kinds. The
// finding's message appears only in the reasoning, so the instruction is the same each time.
constexpr detail::Identity kIdentity{"diversify", 20};
constexpr std::string_view kReasoning = "Forcing diverse strategies: {}";
constexpr std::string_view kApproach =
    "Try a completely different approach. MVP-first → Risk-first → User-first";

class Diversify final : public detail::StrategyBase {
 public:
  Diversify() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    if (!std::holds_alternative<harness::kind::VarietyCollapse>(detection.kind)) {
      return std::nullopt;
    }
    // The conversion is spelled out because std::string does not convert implicitly from a
    // string_view.
    return answer(sdk::action::Diversify{std::string(kApproach)},
                  detail::fill(kReasoning, {detection.message}), detection.confidence);
  }
};

}  // namespace

harness::StrategyPtr make_diversify() {
  return std::make_shared<Diversify>();
}

}  // namespace kelto::strategies
