// Returns the agent to a checkpoint taken for this answer.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

constexpr detail::Identity kIdentity{"rollback", 28};
constexpr std::string_view kReasoning = "Rolling back: {}";

class Rollback final : public detail::StrategyBase {
 public:
  Rollback() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    // Answers every detection, with no test of kind or severity. The id is random and new on each
    // call, not taken from the detection, so two answers to one detection carry different
    // checkpoints but the same reason and reasoning.
    return answer(sdk::action::Rollback{sdk::Uuid::random(), detection.message},
                  detail::fill(kReasoning, {detection.message}), detection.confidence);
  }
};

}  // namespace

harness::StrategyPtr make_rollback() {
  return std::make_shared<Rollback>();
}

}  // namespace kelto::strategies
