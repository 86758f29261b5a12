// Gives the agent a stronger model and more budget.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

// Proposes an escalation for any finding, with a fixed budget increase and a model chosen by
// model_for. A model mismatch supplies its own recommended model; the other kinds get the default
// one.
constexpr detail::Identity kIdentity{"escalate", 25};
constexpr std::string_view kReasoning = "Escalating resources for: {}";
constexpr std::string_view kDefaultModel = "claude-sonnet-4-6";
constexpr std::uint64_t kBudgetIncrease = 50000;

// A model mismatch already names the model the task needs.
std::string_view model_for(const harness::DetectionKind& kind) noexcept {
  if (const auto* mismatch = std::get_if<harness::kind::ModelMismatch>(&kind)) {
    return mismatch->recommended;
  }
  return kDefaultModel;
}

class Escalate final : public detail::StrategyBase {
 public:
  Escalate() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    // model_for returns a view that owns nothing, so its text is copied into a string here and the
    // action does not depend on the finding staying alive.
    return answer(sdk::action::Escalate{std::string(model_for(detection.kind)), kBudgetIncrease,
                                        detection.message},
                  detail::fill(kReasoning, {detection.message}), detection.confidence);
  }
};

}  // namespace

harness::StrategyPtr make_escalate() {
  return std::make_shared<Escalate>();
}

}  // namespace kelto::strategies
