#include "ws/handler.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "kelto/sdk/uuid.hpp"
#include "routes/handlers.hpp"
#include "session/live.hpp"
#include "ws/protocol.hpp"

namespace kelto::server::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace broadcast = harness::broadcast;
using Socket = websocket::stream<beast::tcp_stream>;
using session::SessionListener;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Sends one text message. A failed write is not acted on here: the reader
// notices the broken connection and ends the handler.
asio::awaitable<void> send_text(Socket& socket, std::string text) {
  socket.text(true);
  co_await socket.async_write(asio::buffer(text), kTuple);
}

// Phase 1: waits for a valid subscribe request. Nothing when the connection
// ends first.
asio::awaitable<std::optional<std::string>> await_subscription(Socket& socket) {
  beast::flat_buffer incoming;
  for (;;) {
    incoming.clear();
    auto [error, size] = co_await socket.async_read(incoming, kTuple);
    if (error) co_return std::nullopt;
    if (!socket.got_text()) continue;  // binary messages wait with the rest
    auto request = read_request(beast::buffers_to_string(incoming.data()));
    if (auto* subscribe = std::get_if<Subscribe>(&request)) co_return subscribe->session_id;
    if (std::holds_alternative<NotASubscription>(request))
      co_await send_text(socket, error_notice());
  }
}

// Phase 2, one side: the session's events to the client, until its channel
// closes. Without a listener it only waits to be cancelled.
asio::awaitable<void> forward_events(Socket& socket, std::optional<SessionListener>& listener) {
  if (!listener) {
    asio::steady_timer forever(co_await asio::this_coro::executor,
                               asio::steady_timer::time_point::max());
    co_await forever.async_wait(kTuple);
    co_return;
  }
  for (;;) {
    auto received = co_await listener->receive();
    if (std::holds_alternative<broadcast::Closed>(received)) break;
    if (auto* lagged = std::get_if<broadcast::Lagged>(&received)) {
      co_await send_text(socket, lagged_notice(lagged->skipped));
      continue;
    }
    std::string text;
    // An event that cannot be written goes out as the empty text.
    [[maybe_unused]] const bool written =
        session::append_update_json(text, std::get<session::SessionUpdate>(received));
    co_await send_text(socket, std::move(text));
  }
  // The session is gone: say goodbye; the reader sees the peer's answer.
  co_await socket.async_close(websocket::close_code::normal, kTuple);
}

// Phase 2, other side: the client's commands, until it unsubscribes, sends
// anything but text, or leaves.
asio::awaitable<void> read_commands(Socket& socket, const session::SessionStore& store,
                                    const std::string& session_id) {
  beast::flat_buffer incoming;
  for (;;) {
    incoming.clear();
    auto [error, size] = co_await socket.async_read(incoming, kTuple);
    if (error || !socket.got_text()) co_return;
    switch (read_command(beast::buffers_to_string(incoming.data()))) {
      case Command::pause:
        // Refused or not, nothing is answered.
        static_cast<void>(session::send_command(
            store, session_id,
            sdk::action::Pause{.reason = "WebSocket pause", .checkpoint_id = sdk::Uuid::random()}));
        break;
      case Command::resume:
        static_cast<void>(session::send_command(store, session_id, sdk::action::Resume{}));
        break;
      case Command::unsubscribe: co_return;
      case Command::none: break;
    }
  }
}

}  // namespace

asio::awaitable<void> serve_websocket(session::SessionStore store, beast::tcp_stream stream,
                                      UpgradeRequest request) {
  using namespace asio::experimental::awaitable_operators;
  stream.expires_never();  // the WebSocket layer keeps its own timeouts
  Socket socket(std::move(stream));
  socket.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), kIdleTimeout, true});
  socket.read_message_max(kMaxMessageBytes);
  // Any origin is accepted; a request that is not a valid upgrade gets
  // Beast's 400 answer.
  auto [accept_error] = co_await socket.async_accept(request, kTuple);
  if (accept_error) co_return;

  auto session_id = co_await await_subscription(socket);
  if (session_id) {
    co_await send_text(socket, subscribed_notice(*session_id));
    auto listener = store.subscribe(*session_id);
    co_await (forward_events(socket, listener) || read_commands(socket, store, *session_id));
    if (socket.is_open()) co_await socket.async_close(websocket::close_code::normal, kTuple);
  }
  beast::error_code ignored;
  auto& tcp = beast::get_lowest_layer(socket).socket();
  tcp.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  tcp.close(ignored);
}

}  // namespace kelto::server::ws

namespace kelto::server::routes {

// GET /ws reaches the router only when it is not a WebSocket upgrade.
http::HandlerResult not_an_upgrade(App& /*app*/, const http::Request& /*request*/) {
  return http::text_response(400, "Expected a WebSocket upgrade request");
}

}  // namespace kelto::server::routes
