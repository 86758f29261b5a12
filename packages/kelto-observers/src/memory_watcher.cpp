#include <cstdint>

#include "kelto/observers/observers.hpp"
#include "rate.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "memory";
constexpr std::string_view kMembers[] = {"growth_rate_kb_hr", "hit_rate", "hits", "retrievals",
                                         "stores"};

// Each stored output is taken to add about this much to the agent's memory.
constexpr double kKbPerStore = 4.0;

// The agent's memory use as a cache: a thinking phase or a tool call is a
// retrieval, a tool call that succeeds is a hit, a finished output a store.
class MemoryWatcher final : public harness::Observer {
 public:
  MemoryWatcher() {
    write_retrievals();
    write_hits();
    write_stores();
  }

  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "memory"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    switch (event.kind()) {
      case sdk::EventKind::thinking_start:
      case sdk::EventKind::tool_call_start:
        ++retrievals_;
        write_retrievals();
        break;
      case sdk::EventKind::tool_call_end:
        if (event.get_if<sdk::event::ToolCallEnd>()->result.is_error) break;
        ++hits_;
        write_hits();
        break;
      case sdk::EventKind::output_complete:
        ++stores_;
        write_stores();
        break;
      default: break;
    }
    return answer_;
  }

 private:
  // Each writer rewrites the members that its counter feeds, and no others:
  // this observer's totals move on most events.
  void write_retrievals() {
    answer_.set("hit_rate", rate(hits_, retrievals_, 0.0)).set("retrievals", retrievals_);
  }
  void write_hits() { answer_.set("hit_rate", rate(hits_, retrievals_, 0.0)).set("hits", hits_); }
  void write_stores() {
    answer_.set("growth_rate_kb_hr", static_cast<double>(stores_) * kKbPerStore)
        .set("stores", stores_);
  }

  std::uint64_t retrievals_ = 0;
  std::uint64_t hits_ = 0;
  std::uint64_t stores_ = 0;
  // Copying the last answer costs a fraction of building a new one.
  harness::Observation answer_{kName};
};

}  // namespace

harness::ObserverPtr make_memory_watcher() {
  return std::make_shared<MemoryWatcher>();
}

}  // namespace kelto::observers
