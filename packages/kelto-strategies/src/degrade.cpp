// Steps the agent down to a cheaper way of working.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

// Proposes the mild degrade level for whatever finding it is given, with the finding's own
// confidence and its message in the reasoning.
constexpr detail::Identity kIdentity{"degrade", 15};
constexpr std::string_view kReasoning = "Degrading to reduce cost: {}";

class Degrade final : public detail::StrategyBase {
 public:
  Degrade() : StrategyBase(kIdentity) {}

  // Never returns nullopt: neither kind nor severity is checked, and a graver finding still gets
  // the mild level.
  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    return answer(sdk::action::Degrade{sdk::DegradeLevel::mild},
                  detail::fill(kReasoning, {detection.message}), detection.confidence);
  }
};

}  // namespace

harness::StrategyPtr make_degrade() {
  return std::make_shared<Degrade>();
}

}  // namespace kelto::strategies
