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

}  // namespace

// Each event is built (and so stamped) just before it is sent. A send fails
// only when the receiving side is gone; the run goes on regardless.
asio::awaitable<AgentOutcome> SimulatedAgent::run(std::string_view task, EventSender events,
                                                  InterventionReceiver /*interventions*/) {
  const std::string& id = config_.id;
  AgentEvent next{event::Started{id, std::string(task)}};
  co_await events.send(std::move(next));
  for (std::uint32_t turn = 0; turn < config_.turns; ++turn) {
    const std::string n = std::to_string(turn);
    next = AgentEvent{event::ThinkingStart{id}};
    co_await events.send(std::move(next));
    next = tool_call_start(id, n);
    co_await events.send(std::move(next));
    next = tool_call_end(id, n);
    co_await events.send(std::move(next));
    next = AgentEvent{event::ThinkingEnd{id}};
    co_await events.send(std::move(next));
  }
  next = AgentEvent{event::Completed{id, "Mock agent completed task: " + std::string(task)}};
  co_await events.send(std::move(next));
  co_return AgentOutput{config_.succeed};
}

}  // namespace kelto::sdk
