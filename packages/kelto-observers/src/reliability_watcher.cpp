#include <cstdint>

#include "kelto/observers/observers.hpp"
#include "rate.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "reliability";
constexpr std::string_view kMembers[] = {"error_rate", "total_ops"};

// Failed operations against all finished ones: agent failures and tool calls.
class ReliabilityWatcher final : public harness::Observer {
 public:
  ReliabilityWatcher() { write_answer(); }

  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "reliability"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    if (event.kind() == sdk::EventKind::failed) {
      ++errors_;
      write_answer();
    } else if (const auto* end = event.get_if<sdk::event::ToolCallEnd>()) {
      ++(end->result.is_error ? errors_ : successes_);
      write_answer();
    }
    return answer_;
  }

 private:
  void write_answer() {
    const std::uint64_t total = errors_ + successes_;
    answer_.set("error_rate", rate(errors_, total, 0.0)).set("total_ops", total);
  }

  std::uint64_t errors_ = 0;
  std::uint64_t successes_ = 0;
  // Most events leave the totals as they were, and copying the last answer
  // costs a fraction of building a new one.
  harness::Observation answer_{kName};
};

}  // namespace

harness::ObserverPtr make_reliability_watcher() {
  return std::make_shared<ReliabilityWatcher>();
}

}  // namespace kelto::observers
