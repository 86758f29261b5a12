// cost_anomaly, on a real agent: one turn that costs far more than the run's
// own recent turns, and enough money that a person would care. A context
// that grows because the history is re-sent grows turn by turn, and the
// recent turns grow with it.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kelto/sdk/text.hpp"
#include "live_finding.hpp"

namespace kelto::detectors {
namespace {

constexpr std::size_t kRecent = 10;   // turns a spike is measured against
constexpr std::size_t kLeast = 5;     // turns needed before judging
constexpr double kSpike = 5.0;        // times the recent median
constexpr double kFloorUsd = 0.25;    // a turn cheaper than this troubles nobody
constexpr double kBudgetShare = 0.1;  // a turn taking this share of the budget asks a person

constexpr std::string_view kStrategies[] = {"nudge"};

class LiveCostAnomaly final : public harness::LiveDetector {
 public:
  std::string_view name() const noexcept override { return "cost_anomaly"; }

  void see(const harness::LiveEvent& event, harness::LiveFindings& found) override {
    if (event.event.kind() != sdk::EventKind::token_usage) return;
    const double cost = event.cost;
    if (recent_.size() >= kLeast) judge(cost, event.budget_usd, found);
    recent_.push_back(cost);
    if (recent_.size() > kRecent) recent_.pop_front();
  }

 private:
  void judge(double cost, std::optional<double> budget, harness::LiveFindings& found) const {
    std::vector<double> sorted(recent_.begin(), recent_.end());
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    if (cost < kFloorUsd || !(cost > median * kSpike)) return;
    const double ratio = median > 0.0 ? cost / median : 0.0;
    const bool asks = budget && cost >= *budget * kBudgetShare;
    const std::string ratio_text = median > 0.0 ? sdk::format_fixed(ratio, 1) + "×" : "far above";
    found.push_back(live::finding(
        harness::kind::CostAnomaly{median, cost, ratio},
        detail::concat({"Cost spike: one turn cost ", live::dollars(cost), ", ", ratio_text,
                        " the median of the last ", detail::decimal(recent_.size()), " turns (",
                        live::dollars(median), ")"}),
        detail::concat({"turn ", live::dollars(cost), " vs recent median ", live::dollars(median)}),
        kStrategies, std::min(1.0, ratio / (2 * kSpike)),
        asks ? harness::Severity::error : harness::Severity::warning,
        detail::concat({"Note: your last turn cost ", live::dollars(cost), ", ", ratio_text,
                        " your recent turns. Keep what you send the model small: read only the "
                        "parts of files you need and avoid pasting large outputs."})));
  }

  std::deque<double> recent_;
};

}  // namespace

harness::LiveDetectorPtr make_live_cost_anomaly(const LiveSettings&) {
  return std::make_unique<LiveCostAnomaly>();
}

}  // namespace kelto::detectors
