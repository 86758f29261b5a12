// deadlock: two agents each waiting for the other.

#include <unordered_map>
#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"waiting_agent", "wait_duration_secs", "waiting_for"};

// The values every preset uses.
struct DeadlockParams {
  std::uint64_t wait_timeout_secs = 60;
};

constexpr std::string_view kStrategies[] = {"reroute"};

struct Wait {
  std::string_view agent;
  std::string_view waits_for;
  std::uint64_t secs = 0;
};

class DeadlockDetector final : public harness::Detector {
 public:
  explicit DeadlockDetector(const DeadlockParams& params) : params_(params) {}

  std::string_view name() const noexcept override { return "deadlock"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects circular wait between agents";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    // Each agent's latest wait, kept in order of the agent's first wait, so
    // the findings of one pass come out in that order. Empty containers
    // allocate nothing.
    std::vector<Wait> waits;
    std::unordered_map<std::string_view, std::size_t> slot_of;
    for (const harness::Observation& observation : observations) {
      // Most observations are no waits: one look-up decides that.
      const std::string* agent = detail::text_of(detail::member(observation, "waiting_agent"));
      if (agent == nullptr) continue;
      const auto [secs_value, for_value] =
          detail::members(observation, "wait_duration_secs", "waiting_for");
      const std::string* waits_for = detail::text_of(for_value);
      if (waits_for == nullptr || secs_value == nullptr) continue;
      const auto secs = secs_value->whole();
      if (!secs) continue;

      const Wait wait{*agent, *waits_for, *secs};
      const auto [at, inserted] = slot_of.try_emplace(wait.agent, waits.size());
      if (inserted) {
        waits.push_back(wait);
      } else {
        waits[at->second] = wait;
      }
    }

    // Only the first agent's wait has to reach the timeout; the other side
    // may have been waiting for less.
    std::vector<harness::Detection> found;
    for (const Wait& wait : waits) {
      if (wait.secs < params_.wait_timeout_secs) continue;
      const auto other = slot_of.find(wait.waits_for);
      if (other == slot_of.end() || waits[other->second].waits_for != wait.agent) continue;

      const std::string secs = detail::decimal(wait.secs);
      found.push_back(detail::make_detection(
          agent_id,
          harness::kind::Deadlock{{std::string(wait.agent), std::string(wait.waits_for)},
                                  wait.secs},
          detail::concat({"Deadlock: ", wait.agent, "↔", wait.waits_for, " (", secs, "s)"}),
          detail::concat({"Circular wait ", secs, "s"}), kStrategies, 1.0,
          harness::Severity::error));
    }
    return found;
  }

 private:
  DeadlockParams params_;
};

}  // namespace

harness::DetectorPtr make_deadlock() {
  return std::make_shared<DeadlockDetector>(DeadlockParams{});
}

}  // namespace kelto::detectors
