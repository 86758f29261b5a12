// A gentle hint, tailored to the finding where the category says what to do.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

using harness::Detection;
namespace kind = harness::kind;

// Answers a detection with a short text hint. respond() gets the wording from hint_for(), pairs it
// with the detection's message, and passes both to answer(), which adds the name and priority set
// here. It never declines: a finding with no tailored text still gets the general hint.
constexpr detail::Identity kIdentity{"nudge", 10};
// A hint is the mildest answer, so it is proposed with less certainty.
constexpr double kConfidenceFactor = 0.8;

constexpr std::string_view kReasoning = "Injecting gentle hint for issue: {}";
// Has one slot, for the tool name; a further "{}" would need another argument where hint_for()
// fills it.
constexpr std::string_view kLoopHint =
    "Note: You've called '{}' multiple times without progress. Consider trying a different "
    "approach or proceeding with what you've already found.";
constexpr std::string_view kStaleHint =
    "Note: '{}' is already in your context. You don't need to re-read it. Proceed with the "
    "information you already have.";
constexpr std::string_view kTestsHint =
    "Note: You've generated code but haven't run the tests yet. Run the tests before proceeding "
    "to the next step.";
constexpr std::string_view kGeneralHint =
    "Note: The harness detected: {}. Consider adjusting your approach.";

std::string hint_for(const Detection& detection) {
  // The detection's own advice wins over its category and is returned as it stands, so a "{}"
  // inside it is not filled.
  if (!detection.advice.empty()) return detection.advice;
  if (const auto* loop = std::get_if<kind::Loop>(&detection.kind)) {
    return detail::fill(kLoopHint, {loop->tool});
  }
  if (const auto* stale = std::get_if<kind::StaleContext>(&detection.kind)) {
    return detail::fill(kStaleHint, {stale->file});
  }
  // This text has no slot, so it is copied without fill().
  if (std::holds_alternative<kind::AccuracyRisk>(detection.kind)) return std::string(kTestsHint);
  return detail::fill(kGeneralHint, {detection.message});
}

class Nudge final : public detail::StrategyBase {
 public:
  Nudge() : StrategyBase(kIdentity) {}

  std::optional<harness::StrategyResult> respond(const Detection& detection) const override {
    // Only the confidence is scaled: a detection at 0.9 is proposed at 0.72, still with priority
    // 10.
    return answer(sdk::action::Nudge{hint_for(detection), detection.message},
                  detail::fill(kReasoning, {detection.message}),
                  detection.confidence * kConfidenceFactor);
  }
};

}  // namespace

harness::StrategyPtr make_nudge() {
  return std::make_shared<Nudge>();
}

}  // namespace kelto::strategies
