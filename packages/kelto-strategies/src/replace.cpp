// Hands the task to a fresh agent on a stronger model.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

constexpr detail::Identity kIdentity{"replace", 45};
// Starting over loses work, so the proposal is slightly hedged.
constexpr double kConfidenceFactor = 0.85;
constexpr std::string_view kReasoning = "Replacing failed agent: {}";
constexpr std::string_view kSummary = "Previous agent failed: {}";
constexpr std::string_view kNewModel = "claude-opus-4-8";

class Replace final : public detail::StrategyBase {
 public:
  Replace() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    return answer(
        sdk::action::Replace{detail::fill(kSummary, {detection.message}), std::string(kNewModel)},
        detail::fill(kReasoning, {detection.message}), detection.confidence * kConfidenceFactor);
  }
};

}  // namespace

harness::StrategyPtr make_replace() {
  return std::make_shared<Replace>();
}

}  // namespace kelto::strategies
