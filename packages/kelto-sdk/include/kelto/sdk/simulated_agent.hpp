#pragma once

#include <cstdint>
#include <string>

#include "kelto/sdk/agent.hpp"

namespace kelto::sdk {

struct SimulatedAgentConfig {
  std::string id;
  std::uint32_t turns = 0;
  bool succeed = true;
  AgentFramework framework = AgentFramework::solo;
};

// A deterministic stand-in for a real agent: "started", then per turn a
// thinking phase around one pretend search-tool call, then "completed" —
// 4 × turns + 2 events. It never reads its interventions and never fails.
class SimulatedAgent final : public Agent {
 public:
  explicit SimulatedAgent(SimulatedAgentConfig config) : config_(std::move(config)) {}

  std::string id() const override { return config_.id; }
  AgentFramework framework() const override { return config_.framework; }
  asio::awaitable<AgentOutcome> run(std::string_view task, EventSender events,
                                    InterventionReceiver interventions) override;

 private:
  SimulatedAgentConfig config_;
};

}  // namespace kelto::sdk
