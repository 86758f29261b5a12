#include "kelto/observers/observers.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "cost";
constexpr std::string_view kMembers[] = {"model", "total_cost", "turn_cost"};

// US dollars per million tokens. Cache reads and writes are not priced.
constexpr double kInputPrice = 3.0;
constexpr double kOutputPrice = 15.0;
constexpr double kTokensPerPrice = 1'000'000.0;

// The price of each usage report and the running total.
class CostWatcher final : public harness::Observer {
 public:
  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "cost"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    const auto* usage = event.get_if<sdk::event::TokenUsage>();
    if (!usage) return std::nullopt;

    const double turn_cost = (static_cast<double>(usage->output) * kOutputPrice +
                              static_cast<double>(usage->input) * kInputPrice) /
                             kTokensPerPrice;
    total_cost_ += turn_cost;
    answer_.set("model", usage->model).set("total_cost", total_cost_).set("turn_cost", turn_cost);
    return answer_;
  }

 private:
  double total_cost_ = 0.0;
  // Rewritten in place on every answer: copying an observation costs a
  // fraction of building a new one.
  harness::Observation answer_{kName};
};

}  // namespace

harness::ObserverPtr make_cost_watcher() {
  return std::make_shared<CostWatcher>();
}

}  // namespace kelto::observers
