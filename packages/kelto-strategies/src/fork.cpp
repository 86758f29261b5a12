// Splits the work into an implementing and a verifying branch.
#include <iterator>
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

constexpr detail::Identity kIdentity{"fork", 18};
// Parallel branches cost more and may not help, so the proposal is hedged.
constexpr double kConfidenceFactor = 0.7;
constexpr std::string_view kReasoning = "Forking for parallel execution: {}";
constexpr std::string_view kSubtasks[] = {"implement", "verify"};

class Fork final : public detail::StrategyBase {
 public:
  Fork() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    return answer(
        sdk::action::Fork{std::size(kSubtasks), {std::begin(kSubtasks), std::end(kSubtasks)}},
        detail::fill(kReasoning, {detection.message}), detection.confidence * kConfidenceFactor);
  }
};

}  // namespace

harness::StrategyPtr make_fork() {
  return std::make_shared<Fork>();
}

}  // namespace kelto::strategies
