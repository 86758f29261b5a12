// Confines an agent whose finding is an error, fully when it is critical.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

using harness::Severity;

// Declines findings below error severity and proposes isolation for the rest, whatever their kind.
// Severity alone sets the level, and the finding's message serves as the action's text.
constexpr detail::Identity kIdentity{"isolate", 50};
constexpr std::string_view kReasoning = "Isolating agent: {}";

class Isolate final : public detail::StrategyBase {
 public:
  Isolate() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    // Relies on the Severity values being declared from mild to grave. Past this check, error gets
    // tool_restrict and critical gets full_sandbox.
    if (detection.severity < Severity::error) return std::nullopt;
    const auto level = detection.severity == Severity::critical
                           ? sdk::IsolationLevel::full_sandbox
                           : sdk::IsolationLevel::tool_restrict;
    return answer(sdk::action::Isolate{level, detection.message},
                  detail::fill(kReasoning, {detection.message}), detection.confidence);
  }
};

}  // namespace

harness::StrategyPtr make_isolate() {
  return std::make_shared<Isolate>();
}

}  // namespace kelto::strategies
