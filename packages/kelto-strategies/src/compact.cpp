// Shrinks the context, harder the fuller it is. Only context findings ask for it.
#include <memory>

#include "kelto/strategies/strategies.hpp"
#include "strategy_base.hpp"

namespace kelto::strategies {
namespace {

using sdk::CompactionLayer;

// Answers stale-context findings with a compaction action and declines every other kind. The
// pressure in the finding selects only the layer; the target ratio is fixed when the strategy is
// built and stays the same for each finding.
constexpr detail::Identity kIdentity{"compact", 20};
constexpr std::string_view kReasoning =
    "Context pressure at {}%, applying {} compaction to reach {}%";

// The first layer whose threshold the pressure exceeds; Budget below them all.
struct Step {
  double above;
  CompactionLayer layer;
};
// Must stay in descending order, because layer_for takes the first match; with 0.7 first, a
// pressure of 0.97 would get snip.
constexpr Step kSteps[] = {
    {0.95, CompactionLayer::autocompact},
    {0.85, CompactionLayer::microcompact},
    {0.7, CompactionLayer::snip},
};

// The comparison is strict: 0.9 gives microcompact, exactly 0.85 falls through to snip, and
// exactly 0.7 gives budget.
CompactionLayer layer_for(double pressure) noexcept {
  for (const Step& step : kSteps) {
    if (pressure > step.above) return step.layer;
  }
  return CompactionLayer::budget;
}

class Compact final : public detail::StrategyBase {
 public:
  explicit Compact(double target_ratio) : StrategyBase(kIdentity), target_ratio_(target_ratio) {}

  std::optional<harness::StrategyResult> respond(
      const harness::Detection& detection) const override {
    const auto* stale = std::get_if<harness::kind::StaleContext>(&detection.kind);
    if (stale == nullptr) return std::nullopt;
    const CompactionLayer layer = layer_for(stale->pressure);
    return answer(
        sdk::action::Compact{target_ratio_, layer},
        detail::fill(kReasoning, {detail::percent(stale->pressure), sdk::layer_name(layer),
                                  detail::percent(target_ratio_)}),
        detection.confidence);
  }

 private:
  double target_ratio_;
};

}  // namespace

// Goes through the overload below, so the default ratio of 0.6 is set only in CompactParams.
harness::StrategyPtr make_compact() {
  return make_compact(CompactParams{});
}

harness::StrategyPtr make_compact(const CompactParams& params) {
  return std::make_shared<Compact>(params.target_ratio);
}

}  // namespace kelto::strategies
