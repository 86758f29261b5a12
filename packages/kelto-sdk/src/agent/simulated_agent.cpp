#include "kelto/sdk/simulated_agent.hpp"

#include <string>

namespace kelto::sdk {
namespace {

AgentEvent tool_call_start(const std::string& id, const std::string& turn) {
  // Made as an object directly: an initializer list builds and converts
  // a temporary array first.
  nlohmann::json args(nlohmann::json::value_t::object);
  args.emplace("query", "turn_" + turn);
  return AgentEvent{event::ToolCallStart{id, "mock_search", std::move(args)}};
}

AgentEvent tool_call_end(const std::string& id, const std::string& turn) {
  return AgentEvent{
      event::ToolCallEnd{id, "mock_search", ToolResult{"result_turn_" + turn, false, 50, 100}}};
}

// The events of one turn, in order: a thinking phase around one search.
constexpr int kTurnSteps = 4;

AgentEvent turn_step(int step, const std::string& id, const std::string& turn) {
  switch (step) {
    case 0: return AgentEvent{event::ThinkingStart{id}};
    case 1: return tool_call_start(id, turn);
    case 2: return tool_call_end(id, turn);
    default: return AgentEvent{event::ThinkingEnd{id}};
  }
}

}  // namespace

// Each event is built (and so stamped) just before it is sent. A send fails
// only when the receiving side is gone; the run goes on regardless. An event
// the channel has room for goes without a coroutine of its own.
asio::awaitable<AgentOutcome> SimulatedAgent::run(std::string_view task, EventSender events,
                                                  InterventionReceiver /*interventions*/) {
  const std::string& id = config_.id;
  AgentEvent next{event::Started{id, std::string(task)}};
  if (!events.try_send(next)) co_await events.send(std::move(next));
  for (std::uint32_t turn = 0; turn < config_.turns; ++turn) {
    const std::string n = std::to_string(turn);
    for (int step = 0; step < kTurnSteps; ++step) {
      AgentEvent made = turn_step(step, id, n);
      if (!events.try_send(made)) co_await events.send(std::move(made));
    }
  }
  next = AgentEvent{event::Completed{id, "Mock agent completed task: " + std::string(task)}};
  if (!events.try_send(next)) co_await events.send(std::move(next));
  co_return AgentOutput{config_.succeed};
}

}  // namespace kelto::sdk
