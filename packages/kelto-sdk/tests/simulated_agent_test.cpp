/*
 * Drives a SimulatedAgent through real channels and checks the events it sends and the outcome it
 * returns. run_agent puts the agent and a reader on one io_context as two coroutines, so a full
 * channel makes the agent wait while the reader drains it. A run of n turns sends 2 + 4n events: a
 * start, four per turn and a completion. The tests vary n and the point where the reader gives up.
 */
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "kelto/sdk/simulated_agent.hpp"

namespace kelto::sdk {
namespace {

namespace asio = boost::asio;

// The outcome is a variant; the tests take AgentOutput with std::get, which throws and so fails
// the test if the run ended in another alternative.
struct Recorded {
  AgentOutcome outcome;
  // In order of arrival, without the end marker.
  std::vector<AgentEvent> events;
};

// Runs the agent while a reader takes up to `read_limit` events, then closes
// the event channel (its receiving side goes away). After the agent's last
// event comes an end marker, as the runner sends it.
Recorded run_agent(SimulatedAgent& agent, std::string task,
                   std::size_t read_limit = static_cast<std::size_t>(-1)) {
  // Only this thread runs the context, so both coroutines can use the locals by reference without
  // a lock.
  asio::io_context context;
  EventChannel events(context, kEventChannelCapacity);
  InterventionChannel interventions(context, kInterventionChannelCapacity);
  Recorded recorded;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        while (recorded.events.size() < read_limit) {
          // as_tuple hands back the error as a value, so the end marker's eof ends the loop
          // instead of throwing.
          auto [error, event] = co_await events.async_receive(asio::as_tuple(asio::use_awaitable));
          if (error) co_return;
          recorded.events.push_back(std::move(event));
        }
        // Reached only when the read limit stops the loop; close() refuses later sends but leaves
        // one already waiting to the cancel below.
        events.close();
        events.cancel();  // a sender waiting for room learns the receiver is gone
      },
      asio::detached);
  auto outcome = asio::co_spawn(
      context,
      [&]() -> asio::awaitable<AgentOutcome> {
        AgentOutcome result =
            co_await agent.run(task, EventSender(events), InterventionReceiver(interventions));
        AgentEvent end_marker;
        // If the reader has already closed the channel this send fails, and as_tuple keeps that
        // error from replacing the agent's result.
        co_await events.async_send(asio::error::eof, std::move(end_marker),
                                   asio::as_tuple(asio::use_awaitable));
        co_return result;
      },
      asio::use_future);
  // Must come before get(): nothing else drives the coroutines, so waiting on the future first
  // would block forever.
  context.run();
  // Rethrows here whatever exception the agent's coroutine ended with.
  recorded.outcome = outcome.get();
  return recorded;
}

TEST(SimulatedAgent, ZeroTurnsEmitOnlyStartAndCompletion) {
  // The settings are id, number of turns, the success flag to report, and framework.
  SimulatedAgent agent({"a1", 0, true, AgentFramework::solo});
  const Recorded run = run_agent(agent, "");
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[0].get_if<event::Started>()->task, "");
  EXPECT_EQ(run.events[1].get_if<event::Completed>()->summary, "Mock agent completed task: ");
  EXPECT_TRUE(std::get<AgentOutput>(run.outcome).success);
}

TEST(SimulatedAgent, EachTurnIsAThinkingPhaseAroundOneSearch) {
  SimulatedAgent agent({"agent-x", 4, false, AgentFramework::crewai});
  EXPECT_EQ(agent.id(), "agent-x");
  EXPECT_EQ(agent.framework(), AgentFramework::crewai);

  const Recorded run = run_agent(agent, "find it");
  // 2 + 4 * 4 = 18.
  ASSERT_EQ(run.events.size(), 18u);
  std::vector<std::string_view> kinds;
  for (const AgentEvent& e : run.events) kinds.push_back(e.type_name());
  EXPECT_EQ(std::vector(kinds.begin(), kinds.begin() + 6),
            (std::vector<std::string_view>{"started", "thinking_start", "tool_call_start",
                                           "tool_call_end", "thinking_end", "thinking_start"}));
  EXPECT_EQ(kinds.back(), "completed");

  const auto* first_call = run.events[2].get_if<event::ToolCallStart>();
  ASSERT_NE(first_call, nullptr);
  EXPECT_EQ(first_call->tool, "mock_search");
  EXPECT_EQ(first_call->args, (nlohmann::json{{"query", "turn_0"}}));
  // Turn 3 starts at index 1 + 4 * 3 = 13, so its tool_call_end is at 15, thinking_end at 16 and
  // completed at 17.
  const auto* last_result = run.events[15].get_if<event::ToolCallEnd>();
  ASSERT_NE(last_result, nullptr);
  EXPECT_EQ(last_result->result.content, "result_turn_3");
  EXPECT_FALSE(last_result->result.is_error);
  EXPECT_EQ(last_result->result.duration_ms, 50u);
  EXPECT_EQ(last_result->result.token_count, 100u);
  EXPECT_EQ(run.events[17].get_if<event::Completed>()->summary,
            "Mock agent completed task: find it");
  for (const AgentEvent& e : run.events) EXPECT_NE(event_type_name(e.kind()), "");
  EXPECT_FALSE(std::get<AgentOutput>(run.outcome).success);  // as configured
}

TEST(SimulatedAgent, ARunLongerThanTheChannelWaitsForRoom) {
  SimulatedAgent agent({"a", 600, true, AgentFramework::solo});  // 2402 events
  EXPECT_EQ(run_agent(agent, "t").events.size(), 2402u);
}

TEST(SimulatedAgent, AGoneReceiverDoesNotFailTheRun) {
  SimulatedAgent agent({"a", 400, true, AgentFramework::solo});
  // 400 turns would make 1602 events, yet the reader leaves after three.
  const Recorded run = run_agent(agent, "t", /*read_limit=*/3);
  EXPECT_EQ(run.events.size(), 3u);
  EXPECT_TRUE(std::get<AgentOutput>(run.outcome).success);
}

}  // namespace
}  // namespace kelto::sdk
