#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "kelto/harness/factory.hpp"
#include "kelto/harness/pipeline.hpp"
#include "kelto/sdk/agent.hpp"

namespace kelto::harness {

struct RunRequest {
  std::shared_ptr<sdk::Agent> agent;
  std::string task;
  Preset preset = Preset::solo;
  bool dry_run = false;
};

// The outcome of a supervised run.
struct HarnessRunResult {
  std::string agent_id;
  bool success = false;
  std::uint64_t observation_count = 0;  // pipeline passes made
  std::uint64_t detection_count = 0;
  std::uint64_t intervention_count = 0;  // passes that queued an intervention
};

using RunOutcome = std::variant<HarnessRunResult, sdk::AgentError>;

// The runtime loop, shared by runs from Python and the server's sessions.
// Publishes the runner's own "started" event, runs the agent and, while it
// runs, publishes every event it sends: every third counted event ("completed"
// and "failed" are not counted) and every "tool_call_end" triggers a pass,
// whose interventions are offered to the agent without waiting. After the
// agent's last event, one final pass. Reading while the agent runs means a
// run of any length finishes; the cadence and the order of publication are
// those of reading after the agent has finished.
boost::asio::awaitable<RunOutcome> run_agent(sdk::Agent& agent, std::string_view task,
                                             Pipeline& pipeline);

// Builds a fresh harness for the request's preset and runs it.
boost::asio::awaitable<RunOutcome> run(const RunRequest& request);

// Runs the request on a private single-threaded runtime, blocking the caller.
RunOutcome run_blocking(const RunRequest& request);

}  // namespace kelto::harness
