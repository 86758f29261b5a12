#include <cstdint>
#include <initializer_list>
#include <limits>

#include "kelto/observers/observers.hpp"
#include "rate.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "token";
constexpr std::string_view kMembers[] = {"cache_hit_rate", "dedup_rate", "total_tokens",
                                         "waste_tokens"};

// Counts reported by an agent can be anything; their sum stops at the largest
// value instead of wrapping round to a small one.
std::uint64_t saturating_sum(std::initializer_list<std::uint64_t> counts) {
  std::uint64_t sum = 0;
  for (std::uint64_t count : counts) {
    if (__builtin_add_overflow(sum, count, &sum)) return std::numeric_limits<std::uint64_t>::max();
  }
  return sum;
}

// Token totals per usage report, the cache hit rate over all reports, and how
// many tool calls were answered from cache.
class TokenWatcher final : public harness::Observer {
 public:
  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "token_efficiency"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    switch (event.kind()) {
      case sdk::EventKind::token_usage: return on_usage(*event.get_if<sdk::event::TokenUsage>());
      case sdk::EventKind::tool_call_cached: ++cached_tool_calls_; break;
      case sdk::EventKind::tool_call_start: ++tool_calls_; break;
      default: break;
    }
    return std::nullopt;
  }

 private:
  const harness::Observation& on_usage(const sdk::event::TokenUsage& usage) {
    // A cache write alone is still a miss: nothing was read back.
    ++(usage.cache_read > 0 ? cache_hits_ : cache_misses_);
    const std::uint64_t total =
        saturating_sum({usage.input, usage.output, usage.cache_read, usage.cache_write});
    answer_.set("cache_hit_rate", rate(cache_hits_, cache_hits_ + cache_misses_, 0.0))
        .set("dedup_rate", rate(cached_tool_calls_, tool_calls_, 0.0))
        .set("total_tokens", total)
        .set("waste_tokens", waste_tokens_);
    return answer_;
  }

  std::uint64_t cache_hits_ = 0;
  std::uint64_t cache_misses_ = 0;
  std::uint64_t cached_tool_calls_ = 0;
  std::uint64_t tool_calls_ = 0;
  // No event reports waste yet; the member is reported so readers can rely on it.
  std::uint64_t waste_tokens_ = 0;
  // Rewritten in place on every answer: copying an observation costs a
  // fraction of building a new one.
  harness::Observation answer_{kName};
};

}  // namespace

harness::ObserverPtr make_token_watcher() {
  return std::make_shared<TokenWatcher>();
}

}  // namespace kelto::observers
