// The /ws handler over a real loopback connection, where only a test can
// reach: events published faster than a listener takes them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>

#include "ws/handler.hpp"

namespace kelto::server::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
// Publishes 300 events to one WebSocket subscriber in a single burst and checks what the
// subscriber is told. Server and client are two coroutines on one io_context run by one thread, so
// each advances only while the other is suspended. The client subscribes, reads the confirmation,
// publishes without suspending, erases the session and then reads until the connection closes. The
// assertions run after the context stops, on the messages the client collected.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> serve_one(tcp::acceptor& acceptor, session::SessionStore store) {
  beast::tcp_stream stream(co_await acceptor.async_accept(asio::use_awaitable));
  beast::flat_buffer buffer;
  UpgradeRequest request;
  co_await beast::http::async_read(stream, buffer, request, asio::use_awaitable);
  co_await serve_websocket(store, std::move(stream), std::move(request));
}

TEST(WsHandler, ListenerThatFallsBehindIsToldHowManyItLostThenEndsWithTheSession) {
  asio::io_context context;
  // Port 0 lets the system pick a free port, which the client reads back through local_endpoint().
  tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  session::SessionStore store;
  store.insert(session::make_record("s-1", "task", "solo", "solo"));
  asio::co_spawn(context, serve_one(acceptor, store), asio::detached);

  std::vector<std::string> received;
  bool closed_normally = false;
  // The coroutine uses its captures through this lambda object, so the lambda needs a name that
  // lives until run_for returns.
  auto client = [&]() -> asio::awaitable<void> {
    beast::websocket::stream<beast::tcp_stream> socket(context);
    co_await beast::get_lowest_layer(socket).async_connect(acceptor.local_endpoint(),
                                                           asio::use_awaitable);
    co_await socket.async_handshake("127.0.0.1", "/ws", asio::use_awaitable);
    const std::string subscribe = R"({"action":"subscribe","session_id":"s-1"})";
    co_await socket.async_write(asio::buffer(subscribe), asio::use_awaitable);
    beast::flat_buffer buffer;
    // Waiting for this reply before publishing ensures that the handler has already taken up the
    // subscribe request.
    co_await socket.async_read(buffer, asio::use_awaitable);
    received.push_back(beast::buffers_to_string(buffer.data()));
    {
      // 300 events in one go, while the handler cannot run: it falls behind
      // a capacity of 256 by 44.
      auto sender = store.event_sender("s-1");
      for (int n = 0; n < 300; ++n) {
        sender->send(
            sdk::AgentEvent{sdk::event::ThinkingDelta{"s-1", "step " + std::to_string(n)}});
      }
    }
    store.erase("s-1");  // the last sender goes: the channel closes after them
    for (;;) {
      // async_read appends to the buffer, so without clearing it each message would also carry the
      // earlier ones.
      buffer.clear();
      auto [error, size] = co_await socket.async_read(buffer, kTuple);
      if (error) {
        // With kTuple the close arrives as a value, not an exception, so a normal close can be
        // told from a broken connection.
        closed_normally = error == beast::websocket::error::closed &&
                          socket.reason().code == beast::websocket::close_code::normal;
        break;
      }
      received.push_back(beast::buffers_to_string(buffer.data()));
    }
  };
  asio::co_spawn(context, client(), asio::detached);
  // The time limit turns a stalled exchange into failed assertions instead of a hung test.
  context.run_for(std::chrono::seconds(10));

  // Two notices plus the 256 events kept; this must stop the test on a mismatch because fixed
  // indexes follow.
  ASSERT_EQ(received.size(), 2U + 256U);
  EXPECT_EQ(received[0], R"({"event":"subscribed","session_id":"s-1"})");
  EXPECT_EQ(received[1], R"({"event":"lagged","skipped":44})");
  // rfind with position 0 is a prefix test. Steps 0 to 43 were dropped, so 44 is the oldest
  // survivor.
  EXPECT_EQ(received[2].rfind(R"({"type":"thinking_delta","agent_id":"s-1","text":"step 44",)", 0),
            0U)
      << received[2];
  EXPECT_NE(received.back().find(R"("text":"step 299")"), std::string::npos);
  EXPECT_TRUE(closed_normally);
}

}  // namespace
}  // namespace kelto::server::ws
