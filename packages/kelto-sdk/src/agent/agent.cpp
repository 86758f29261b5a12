#include "kelto/sdk/agent.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelto::sdk {

asio::awaitable<bool> EventSender::send(AgentEvent&& event) {
  if (!channel_->is_open()) co_return false;
  // try_send takes the event only when it succeeds, so it can be moved from twice.
  if (channel_->try_send(boost::system::error_code{}, std::move(event))) co_return true;
  const auto [error] = co_await channel_->async_send(boost::system::error_code{}, std::move(event),
                                                     asio::as_tuple(asio::use_awaitable));
  co_return !error;
}

asio::awaitable<std::optional<sdk::InterventionAction>> InterventionReceiver::receive() {
  auto [error, action] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::nullopt;
  co_return std::move(action);
}

}  // namespace kelto::sdk
