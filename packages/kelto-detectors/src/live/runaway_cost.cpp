// runaway_cost, on a real agent: the run's spend against the budget its user
// set; with no budget, a spend rate far past the run's own history, which is
// reported but never stops anyone.

#include <cstdint>
#include <deque>
#include <string>

#include "kelto/sdk/text.hpp"
#include "live_finding.hpp"

namespace kelto::detectors {
namespace {

constexpr double kWarnShare = 0.8;     // of the budget
constexpr std::size_t kRecent = 5;     // turns whose spend is the current rate
constexpr double kRateTimes = 10.0;    // the recent rate against the run's earlier rate
constexpr double kRateFloorUsd = 1.0;  // recent spend below this troubles nobody

constexpr std::string_view kStrategies[] = {"nudge"};
constexpr std::string_view kOverStrategies[] = {"pause", "nudge"};

class LiveRunawayCost final : public harness::LiveDetector {
 public:
  explicit LiveRunawayCost(const LiveSettings& settings) : spent_(settings.spent_usd) {}

  std::string_view name() const noexcept override { return "runaway_cost"; }

  void see(const harness::LiveEvent& event, harness::LiveFindings& found) override {
    if (event.event.kind() != sdk::EventKind::token_usage) return;
    spent_ += event.cost;
    ++turns_;
    recent_.push_back(event.cost);
    recent_spend_ += event.cost;
    if (recent_.size() > kRecent) {
      recent_spend_ -= recent_.front();
      recent_.pop_front();
    }
    if (event.budget_usd) {
      against_budget(*event.budget_usd, found);
    } else {
      against_history(found);
    }
  }

 private:
  void against_budget(double budget, harness::LiveFindings& found) {
    if (budget != budget_) {  // a new budget: its own warning and its own overrun
      budget_ = budget;
      level_ = 0;
    }
    // Sums of prices carry rounding: a cent's millionth more or less is the same spend.
    const double rounded = spent_ + 1e-9;
    const int level = rounded >= budget ? 2 : rounded >= budget * kWarnShare ? 1 : 0;
    if (level <= level_) return;
    level_ = level;
    const std::string spent = live::dollars(spent_);
    const std::string limit = live::dollars(budget);
    const double acceleration = budget > 0.0 ? spent_ / budget : 0.0;
    if (level == 1) {
      found.push_back(live::finding(
          harness::kind::RunawayCost{acceleration},
          detail::concat({"Spend ", spent, " has reached ",
                          sdk::format_fixed(acceleration * 100.0, 0), "% of the budget (", limit,
                          ")"}),
          detail::concat({spent, " of ", limit}), kStrategies, acceleration,
          harness::Severity::warning,
          detail::concat(
              {"Note: this run has spent ", spent, " of its ", limit,
               " budget. Finish the task with as few further model calls as you can."})));
      return;
    }
    found.push_back(live::finding(
        harness::kind::RunawayCost{acceleration},
        detail::concat({"Spend ", spent, " is over the budget (", limit, ")"}),
        detail::concat({spent, " of ", limit}), kOverStrategies, 1.0, harness::Severity::error,
        detail::concat({"Note: this run has spent ", spent, ", over its ", limit,
                        " budget. Stop and report what you have."})));
  }

  void against_history(harness::LiveFindings& found) {
    if (turns_ < 2 * kRecent || reported_) return;
    const double earlier = spent_ - recent_spend_;
    const double earlier_rate = earlier / double(turns_ - recent_.size());
    const double recent_rate = recent_spend_ / double(recent_.size());
    if (recent_spend_ < kRateFloorUsd || !(recent_rate > earlier_rate * kRateTimes)) return;
    reported_ = true;
    const double acceleration = earlier_rate > 0.0 ? recent_rate / earlier_rate : 0.0;
    found.push_back(live::finding(
        harness::kind::RunawayCost{acceleration},
        detail::concat({"Spend rate ", live::dollars(recent_rate), " a turn over the last ",
                        detail::decimal(recent_.size()), " turns, ",
                        sdk::format_fixed(acceleration, 0), "× the run's earlier rate (",
                        live::dollars(spent_), " so far)"}),
        detail::concat({live::dollars(recent_spend_), " in the last ",
                        detail::decimal(recent_.size()), " turns"}),
        kStrategies, std::min(1.0, acceleration / (2 * kRateTimes)), harness::Severity::warning,
        detail::concat({"Note: your recent turns cost ", sdk::format_fixed(acceleration, 0),
                        "× what they did earlier in this run. Keep what you send the model "
                        "small."})));
  }

  double budget_ = 0.0;  // the budget the levels were reached against
  double spent_ = 0.0;
  std::uint64_t turns_ = 0;
  std::deque<double> recent_;
  double recent_spend_ = 0.0;
  int level_ = 0;
  bool reported_ = false;
};

}  // namespace

harness::LiveDetectorPtr make_live_runaway_cost(const LiveSettings& settings) {
  return std::make_unique<LiveRunawayCost>(settings);
}

}  // namespace kelto::detectors
