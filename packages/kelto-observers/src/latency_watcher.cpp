#include <cstdint>

#include "kelto/observers/observers.hpp"
#include "running_quantile.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "latency";
constexpr std::string_view kMembers[] = {"count", "p50_ms", "p95_ms"};

// Median and 95th percentile of all tool-call durations delivered so far.
// Re-sorting the growing list on every call would cost O(n log n) per event;
// counting distinct durations and following the two ranks gives the same
// answers in O(log d).
class LatencyWatcher final : public harness::Observer {
 public:
  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "latency"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    const auto* end = event.get_if<sdk::event::ToolCallEnd>();
    if (!end) return std::nullopt;

    const auto inserted = durations_.insert(static_cast<double>(end->result.duration_ms));
    const std::uint64_t n = durations_.size();
    // p50 takes the upper middle value when n is even; p95 falls back to the
    // largest value when its rank runs past the end.
    const std::uint64_t p50_rank = n / 2;
    std::uint64_t p95_rank = static_cast<std::uint64_t>(static_cast<double>(n) * 0.95);
    if (p95_rank >= n) p95_rank = n - 1;

    answer_.set("count", n)
        .set("p50_ms", p50_.update(durations_, inserted, p50_rank))
        .set("p95_ms", p95_.update(durations_, inserted, p95_rank));
    return answer_;
  }

 private:
  DurationCounts durations_;
  RankCursor p50_;
  RankCursor p95_;
  // Rewritten in place on every answer: copying an observation costs a
  // fraction of building a new one.
  harness::Observation answer_{kName};
};

}  // namespace

harness::ObserverPtr make_latency_watcher() {
  return std::make_shared<LatencyWatcher>();
}

}  // namespace kelto::observers
