/*
 * Claims a listening port on loopback and turns each accepted socket into a coroutine of its own.
 * bind_with_search returns an acceptor that is already listening; serve_connections borrows it by
 * reference, so it must outlive the accept loop. For each socket the loop spawns serve_connection,
 * which looks at the opening bytes and passes the connection, those bytes and the handler on to
 * the HTTP/1 or HTTP/2 code.
 */
#include "net/listener.hpp"

#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/detect.hpp"

namespace kelto::server::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

bool address_in_use(const boost::system::error_code& error) {
  // The second test uses the portable error condition, so a code from another category that maps
  // to it counts too.
  return error == asio::error::address_in_use || error == boost::system::errc::address_in_use;
}

// Parameters are taken by value because the task runs detached: its coroutine frame must own them
// after the accept loop has moved on.
asio::awaitable<void> serve_connection(tcp::socket socket, RequestHandler handler, Http2Entry http2,
                                       Http1Options http1) {
  try {
    boost::beast::tcp_stream stream(std::move(socket));
    auto detected = co_await detect_protocol(stream, http1.limits.request_timeout);
    // When neither branch is taken, the stream goes out of scope and its destructor closes the
    // socket.
    if (detected.protocol == Protocol::http1) {
      co_await run_http1_session(std::move(stream), std::move(detected.bytes), std::move(handler),
                                 std::move(http1));
    } else if (detected.protocol == Protocol::http2 && http2) {
      co_await http2(stream.release_socket(), std::move(detected.bytes), std::move(handler));
    }
  } catch (const std::exception&) {
    // A failure on one connection ends only that connection.
  }
}

}  // namespace

std::string endpoint_text(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

tcp::acceptor bind_with_search(asio::io_context& context, std::uint16_t start,
                               std::ostream& console, const log::Sink& log) {
  // Plain ints: the search stops at 65535 instead of wrapping to low ports.
  const int first = start;
  // From 3000 the last port tried is 3100; from 65500 it is 65535.
  const int last = first + 100 < 65535 ? first + 100 : 65535;
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  for (int current = first;; ++current) {
    // A fresh acceptor for each port: one that failed halfway is closed by its destructor before
    // the next try.
    tcp::acceptor acceptor(context);
    boost::system::error_code error;
    const tcp::endpoint endpoint(loopback, static_cast<std::uint16_t>(current));
    acceptor.open(endpoint.protocol(), error);
    // Must come before bind to have an effect. On Linux it lets a restarted server take a port
    // whose old connections are still in TIME_WAIT. Each step runs only if the one before
    // succeeded, so `error` keeps the first failure.
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) return acceptor;
    if (!address_in_use(error)) {
      throw ServerError("Failed to bind to port " + std::to_string(current) + ": " +
                        error.message());
    }
    const auto message = "Port " + std::to_string(current) + " is in use, trying port " +
                         std::to_string(current + 1) + "...";
    console << message << '\n' << std::flush;
    if (log) log(log::Level::warning, kServerLogTarget, message, {});
    if (current + 1 > last) {
      throw ServerError("No free port found between " + std::to_string(first) + " and " +
                        std::to_string(current + 1));
    }
  }
}

void print_banner(std::ostream& console, const tcp::endpoint& endpoint) {
  const std::string rule(40, '=');
  console << rule << '\n'
          << "  Kelto Dashboard\n"
          << "  http://" << endpoint_text(endpoint) << '\n'
          << rule << '\n'
          << "  Press Ctrl+C to stop\n"
          << '\n'
          << std::flush;
}

asio::awaitable<void> serve_connections(tcp::acceptor& acceptor, RequestHandler handler,
                                        Http2Entry http2, Http1Options http1,
                                        ConnectionExecutor executor_for) {
  auto executor = co_await asio::this_coro::executor;
  if (!executor_for) {
    // Every call makes a new strand, so connections can run in parallel while the handlers of one
    // never overlap.
    executor_for = [executor]() -> asio::any_io_executor { return asio::make_strand(executor); };
  }
  for (;;) {
    // as_tuple delivers the error as a value, so the loop can sort out which errors to survive
    // instead of catching an exception.
    auto [error, socket] =
        co_await acceptor.async_accept(executor_for(), asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) co_return;
    // The peer gave up before it was accepted; the acceptor itself still works.
    if (error == asio::error::connection_aborted) continue;
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space) {
      // Out of descriptors: wait for connections to end rather than stop serving.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      // Without the wait, the next accept would likely fail at once for the same reason and the
      // loop would spin.
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    if (error) throw boost::system::system_error(error);
    // Answers go out as soon as they are written, not held back for more.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Fetched before the call below, since the order in which arguments are evaluated is
    // unspecified and the socket may already be moved from.
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, serve_connection(std::move(socket), handler, http2, http1),
                   asio::detached);
  }
}

}  // namespace kelto::server::net
