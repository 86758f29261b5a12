// Connection deadlines: a passed deadline closes its socket within a sweep, a
// deadline moved on or cleared in time does not, and the sweeping timer never
// keeps a context running once its connections are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/deadline.hpp"

namespace kelto::server::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A connected pair of sockets on the loopback interface.
struct Pair {
  explicit Pair(asio::io_context& context) : server(context), client(context) {
    tcp::acceptor acceptor(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  tcp::socket server;
  tcp::socket client;
};

// Runs the context for `span` of wall time.
void run_for(asio::io_context& context, std::chrono::milliseconds span) {
  asio::steady_timer stop(context, span);
  stop.async_wait([&](auto) { context.stop(); });
  context.restart();
  context.run();
}

TEST(ConnectionDeadline, ClosesTheSocketOnlyOncePassed) {
  asio::io_context context;
  Pair late(context), early(context), cleared(context), moved(context);
  Deadline late_deadline(late.server), early_deadline(early.server),
      cleared_deadline(cleared.server), moved_deadline(moved.server);
  late_deadline.expires_after(10s);
  early_deadline.expires_after(1ms);
  cleared_deadline.expires_after(1ms);
  cleared_deadline.expires_never();
  moved_deadline.expires_after(1ms);
  moved_deadline.expires_after(10s);

  run_for(context, kSweepPeriod * 2 + 100ms);

  EXPECT_TRUE(early_deadline.expired());
  EXPECT_FALSE(early.server.is_open());
  for (const auto* deadline : {&late_deadline, &cleared_deadline, &moved_deadline}) {
    EXPECT_FALSE(deadline->expired());
  }
  EXPECT_TRUE(late.server.is_open());
  EXPECT_TRUE(cleared.server.is_open());
  EXPECT_TRUE(moved.server.is_open());
}

TEST(ConnectionDeadline, PendingReadEndsWithAnErrorWhenClosed) {
  asio::io_context context;
  Pair pair(context);
  Deadline deadline(pair.server);
  deadline.expires_after(1ms);
  char byte = 0;
  std::optional<boost::system::error_code> result;
  pair.server.async_read_some(asio::buffer(&byte, 1),
                              [&](boost::system::error_code error, std::size_t) { result = error; });
  run_for(context, kSweepPeriod * 2 + 100ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, asio::error::operation_aborted);
}

TEST(ConnectionDeadline, ContextReturnsOnceTheLastDeadlineIsGone) {
  asio::io_context context;
  Pair pair(context);
  std::optional<Deadline> deadline(std::in_place, pair.server);
  deadline->expires_after(10s);
  // Work that ends long before the sweep period, then drops the deadline.
  asio::steady_timer soon(context, 1ms);
  soon.async_wait([&](auto) { deadline.reset(); });
  const auto start = std::chrono::steady_clock::now();
  context.run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSweepPeriod);
}

// A connection as the server holds one: its socket and deadline live in a
// coroutine frame, waiting for bytes that never come.
asio::awaitable<void> hold(tcp::socket socket) {
  Deadline deadline(socket);
  deadline.expires_after(10s);
  char byte = 0;
  co_await socket.async_read_some(asio::buffer(&byte, 1), asio::use_awaitable);
}

TEST(ConnectionDeadline, AContextDestroyedWithConnectionsOpenEndsCleanly) {
  asio::io_context context;
  {
    Pair pair(context);
    asio::co_spawn(context, hold(std::move(pair.server)), asio::detached);
    asio::co_spawn(context, hold(std::move(pair.client)), asio::detached);
  }
  context.run_for(10ms);
  // Destroying the context destroys the frames, and their deadlines leave the
  // sweeper's list after it has shut down.
}

}  // namespace
}  // namespace kelto::server::net
