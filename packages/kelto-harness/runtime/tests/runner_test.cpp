/*
 * Sends whole agent runs through the harness runner and checks the pass count, the recorded
 * history, the intervention count and the error outcome. Most tests use run_ok, which wraps a
 * simulated agent in a RunRequest and blocks until it ends. The history test drives run_agent on
 * its own io_context instead, so that it can read the pipeline's bus afterwards.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "kelto/harness/runner.hpp"
#include "kelto/sdk/simulated_agent.hpp"

namespace kelto::harness {
namespace {

std::shared_ptr<sdk::Agent> simulated(std::uint32_t turns) {
  return std::make_shared<sdk::SimulatedAgent>(
      sdk::SimulatedAgentConfig{"py-agent", turns, true, sdk::AgentFramework::solo});
}

// For runs expected to finish: std::get throws std::bad_variant_access when the outcome holds an
// AgentError, which fails the calling test.
HarnessRunResult run_ok(std::uint32_t turns, Preset preset = Preset::solo, bool dry_run = false) {
  RunOutcome outcome = run_blocking(RunRequest{simulated(turns), "t", preset, dry_run});
  return std::get<HarnessRunResult>(outcome);
}

TEST(Runner, CadenceOfASimulatedRun) {
  // turns → passes: a pass at every third counted event and at every
  // tool_call_end, plus the final pass.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {{0, 1}, {1, 3}, {4, 9}, {5, 12}};
  for (const auto& [turns, passes] : cases) {
    const HarnessRunResult result = run_ok(turns);
    EXPECT_EQ(result.observation_count, passes) << turns;
    EXPECT_EQ(result.agent_id, "py-agent");
    EXPECT_TRUE(result.success);
  }
}

TEST(Runner, TheHistoryHoldsTheRunnersStartThenTheAgentsEvents) {
  Pipeline pipeline(build_harness(Preset::solo), false);
  sdk::SimulatedAgent agent({"a", 4, true, sdk::AgentFramework::solo});
  boost::asio::io_context context;
  auto done =
      boost::asio::co_spawn(context, run_agent(agent, "task", pipeline), boost::asio::use_future);
  // co_spawn only queues the coroutine, and this call does the work on the current thread. Calling
  // done.get() first would block forever, as nothing else runs the context.
  context.run();
  ASSERT_TRUE(std::holds_alternative<HarnessRunResult>(done.get()));
  const auto& history = pipeline.bus().history();
  // One event from the runner plus 18 from the agent: its start, four for each of the 4 turns, and
  // its completion. ASSERT stops the test before history[18] could be read out of range.
  ASSERT_EQ(history.size(), 19u);
  EXPECT_EQ(history[0].type_name(), "started");
  EXPECT_EQ(history[1].type_name(), "started");
  EXPECT_EQ(history[18].type_name(), "completed");
}

TEST(Runner, RunsFarPastTheEventChannelsCapacity) {
  // 256 turns are 1026 events, more than the event channel holds.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {{256, 513}, {3000, 6001}};
  for (const auto& [turns, passes] : cases) {
    EXPECT_EQ(run_ok(turns, Preset::pearai).observation_count, passes) << turns;
  }
}

TEST(Runner, DryRunsNeverCountInterventions) {
  for (Preset preset : {Preset::solo, Preset::claude_code, Preset::crewai}) {
    EXPECT_EQ(run_ok(4, preset, true).intervention_count, 0u);
  }
}

// An agent that reports an error after one event.
class FailingAgent : public sdk::Agent {
 public:
  std::string id() const override { return "broken"; }
  sdk::AgentFramework framework() const override { return sdk::AgentFramework::solo; }
  boost::asio::awaitable<sdk::AgentOutcome> run(std::string_view, sdk::EventSender events,
                                                sdk::InterventionReceiver) override {
    sdk::AgentEvent event{sdk::event::ThinkingStart{"broken"}};
    co_await events.send(std::move(event));
    co_return sdk::AgentError{sdk::error::ContextWindowExceeded{5000, 4096}};
  }
};

TEST(Runner, AnAgentErrorIsTheRunsOutcome) {
  // Calls run_blocking directly because run_ok would throw on the error this test wants to see.
  RunOutcome outcome = run_blocking(RunRequest{std::make_shared<FailingAgent>(), "t"});
  ASSERT_TRUE(std::holds_alternative<sdk::AgentError>(outcome));
  EXPECT_EQ(std::get<sdk::AgentError>(outcome).display(), "Context window exceeded: 5000 > 4096");
}

}  // namespace
}  // namespace kelto::harness
