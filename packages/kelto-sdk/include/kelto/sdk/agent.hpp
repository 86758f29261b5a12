#pragma once

// The interface through which the harness supervises an agent, and the two
// channels of a run: agent events flow from the agent to the runner, proposed
// interventions from the runner back to the agent.
//
// A run's coroutines (the agent's and the runner's) share one executor that
// runs them one at a time (a strand, or a single-threaded context), so the
// channels need no locks of their own.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "kelto/sdk/agent_error.hpp"
#include "kelto/sdk/agent_event.hpp"
#include "kelto/sdk/framework.hpp"
#include "kelto/sdk/intervention.hpp"

namespace kelto::sdk {

namespace asio = boost::asio;

// The event channel carries an error code beside each event; the runner uses
// it to mark the end of the agent's run after the last event.
using EventChannel = asio::experimental::channel<void(boost::system::error_code, AgentEvent)>;
using InterventionChannel =
    asio::experimental::channel<void(boost::system::error_code, sdk::InterventionAction)>;

inline constexpr std::size_t kEventChannelCapacity = 1024;
inline constexpr std::size_t kInterventionChannelCapacity = 64;

// The agent's end of the event channel.
class EventSender {
 public:
  explicit EventSender(EventChannel& channel) noexcept : channel_(&channel) {}

  // Waits while the channel is full. False when the receiving side is gone;
  // the event is then dropped. Pass a named event: GCC 12 mishandles class
  // temporaries inside co_await expressions.
  asio::awaitable<bool> send(AgentEvent&& event);
  // Sends only when the channel has room, without waiting: true when sent.
  // The event is moved from only then, so send() can take it next.
  bool try_send(AgentEvent& event) {
    return channel_->try_send(boost::system::error_code{}, std::move(event));
  }

 private:
  EventChannel* channel_;
};

// The agent's end of the intervention channel.
class InterventionReceiver {
 public:
  explicit InterventionReceiver(InterventionChannel& channel) noexcept : channel_(&channel) {}

  // The next proposed intervention, or nothing once the runner has finished.
  asio::awaitable<std::optional<sdk::InterventionAction>> receive();

 private:
  InterventionChannel* channel_;
};

struct AgentOutput {
  bool success = false;
};

using AgentOutcome = std::variant<AgentOutput, AgentError>;

class Agent {
 public:
  virtual ~Agent() = default;

  virtual std::string id() const = 0;
  virtual AgentFramework framework() const = 0;
  // `task` stays valid until the returned coroutine completes.
  virtual asio::awaitable<AgentOutcome> run(std::string_view task, EventSender events,
                                            InterventionReceiver interventions) = 0;
};

}  // namespace kelto::sdk
