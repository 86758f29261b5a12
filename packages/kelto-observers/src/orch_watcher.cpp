#include <cstdint>

#include "kelto/observers/observers.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "orch";
constexpr std::string_view kMembers[] = {"active_agents", "total_forks"};

// Agents alive in the harness: the first one, plus one per fork, less one per
// agent that completed or failed.
class OrchWatcher final : public harness::Observer {
 public:
  OrchWatcher() { write_answer(); }

  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "orchestration"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    switch (event.kind()) {
      case sdk::EventKind::completed:
      case sdk::EventKind::failed:
        // More endings than agents (a repeated delivery) stop at none.
        if (active_agents_ == 0) break;
        --active_agents_;
        write_answer();
        break;
      case sdk::EventKind::forked:
        ++total_forks_;
        ++active_agents_;
        write_answer();
        break;
      default: break;
    }
    return answer_;
  }

 private:
  void write_answer() {
    answer_.set("active_agents", active_agents_).set("total_forks", total_forks_);
  }

  std::uint32_t active_agents_ = 1;
  std::uint32_t total_forks_ = 0;
  // Most events leave the totals as they were, and copying the last answer
  // costs a fraction of building a new one.
  harness::Observation answer_{kName};
};

}  // namespace

harness::ObserverPtr make_orch_watcher() {
  return std::make_shared<OrchWatcher>();
}

}  // namespace kelto::observers
