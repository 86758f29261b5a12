#pragma once

// The dashboard server on a loopback port, wired as `serve()` wires it (the
// accept loop, the protocol detector, the HTTP/1.1 session with the WebSocket
// upgrade, the HTTP/2 transport, the router and a session store), for the
// fuzz targets that talk to it through a socket. One thread drives both the
// server and the target's client, so a run depends only on its input.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "app.hpp"
#include "checks.hpp"
#include "http/serve.hpp"
#include "net/h2/session.hpp"
#include "net/listener.hpp"
#include "route_table.hpp"
#include "ws/handler.hpp"

namespace kelto::fuzz {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = kelto::server::http;
namespace net = kelto::server::net;
using asio::ip::tcp;
using kelto::server::App;

// A connection that is not finished within this long is a hang.
inline constexpr auto kHangLimit = std::chrono::seconds(5);

// Reports a failed check with what the server wrote.
[[noreturn]] inline void fail(std::string_view target, std::string_view what,
                              std::string_view answer) {
  fail(target, what, "answer", answer);
}

// The state one input works with. The target replaces it after every input,
// so memory stays flat over millions of runs and no input sees another's
// sessions; connections still open keep their own.
inline std::shared_ptr<App>& current_app() {
  static auto app = std::make_shared<App>();
  return app;
}

// What the server's entry does for each request: a free coroutine, here one
// that also keeps the input's state for as long as the request is served.
inline asio::awaitable<http::Response> dispatch(std::shared_ptr<App> app, http::Request request,
                                                std::uint16_t port) {
  co_return co_await http::serve_request(kelto::server::app_router(), *app, std::move(request),
                                         port);
}

class LoopbackServer {
 public:
  explicit LoopbackServer(std::string_view target) : target_(target) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    endpoint_ = acceptor_.local_endpoint();
    net::RequestHandler handler = [port = endpoint_.port()](http::Request request) {
      return dispatch(current_app(), std::move(request), port);
    };
    net::Http2Entry http2 = kelto::server::h2::serve_http2;
    net::Http1Options http1;
    // As the server entry does: bytes read past the upgrade request are not
    // passed on (a client sends frames only after the 101).
    http1.upgrade = [](beast::tcp_stream stream, kelto::server::ws::UpgradeRequest request,
                       beast::flat_buffer /*rest*/) {
      return kelto::server::ws::serve_websocket(current_app()->sessions, std::move(stream),
                                                std::move(request));
    };
    asio::co_spawn(
        context_,
        net::serve_connections(acceptor_, std::move(handler), std::move(http2), std::move(http1)),
        [this](const std::exception_ptr& error) {
          if (error) fail(target_, "the accept loop ended", {});
        });
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  asio::io_context& context() noexcept { return context_; }
  const tcp::endpoint& endpoint() const noexcept { return endpoint_; }

  // Runs the server and the client until `done()` holds; past `deadline` that
  // is a hang. `answer` is what the client has read so far, for the report.
  template <class Done>
  void run_until(Done done, std::chrono::steady_clock::time_point deadline,
                 const std::string& answer) {
    while (!done()) {
      if (context_.run_one_until(deadline) == 0) {
        if (context_.stopped()) fail(target_, "the server ran out of work", answer);
        if (std::chrono::steady_clock::now() >= deadline) {
          fail(target_, "the connection did not end within the hang limit", answer);
        }
      }
    }
  }

  // Lets the server's side of finished connections run to their end.
  void settle() { context_.poll(); }

 private:
  std::string_view target_;
  asio::io_context context_{1};
  tcp::acceptor acceptor_{context_};
  tcp::endpoint endpoint_;
};

struct Exchange {
  std::string answer;
  boost::system::error_code end;  // how the read of the answer ended

  // The server closed after reading everything: nothing it wrote was lost. A
  // reset (it closed with input unread) may cut the end of its answer off.
  bool clean() const noexcept { return end == asio::error::eof; }
};

// Sends `input` on the connected `client`, ends the sending side and reads
// the answer until the server closes; `answer` starts with `already_read`.
// Asynchronous throughout: libFuzzer's timeout alarm interrupts blocking
// calls, and the reactor restarts what a signal interrupts.
inline Exchange send_and_read(LoopbackServer& loopback, tcp::socket& client, std::string_view input,
                              std::string already_read,
                              std::chrono::steady_clock::time_point deadline) {
  Exchange result;
  result.answer = std::move(already_read);
  bool written = false;
  bool read = false;
  asio::async_write(client, asio::buffer(input),
                    [&](const boost::system::error_code& /*error*/, std::size_t /*count*/) {
                      // An error means the server closed before reading it
                      // all, which it may do after refusing the input.
                      boost::system::error_code ignored;
                      client.shutdown(tcp::socket::shutdown_send, ignored);
                      written = true;
                    });
  // Piece by piece rather than with async_read into the answer, so that the
  // answer holds only what arrived when a hang is reported.
  std::array<char, 16 * 1024> piece{};
  std::function<void()> read_more = [&] {
    client.async_read_some(asio::buffer(piece),
                           [&](const boost::system::error_code& error, std::size_t count) {
                             result.answer.append(piece.data(), count);
                             if (error) {
                               result.end = error;
                               read = true;
                             } else {
                               read_more();
                             }
                           });
  };
  read_more();
  loopback.run_until([&] { return written && read; }, deadline, result.answer);
  loopback.settle();
  return result;
}

// Connects a new client to the server.
inline void connect(LoopbackServer& loopback, tcp::socket& client, std::string_view target,
                    std::chrono::steady_clock::time_point deadline) {
  bool connected = false;
  client.async_connect(loopback.endpoint(), [&](const boost::system::error_code& error) {
    if (error) fail(target, "cannot connect: " + error.message(), {});
    connected = true;
  });
  loopback.run_until([&] { return connected; }, deadline, {});
}

}  // namespace kelto::fuzz
