// libFuzzer target for the dashboard server's HTTP/1.1 request path.
//
// Each input is the byte stream one client sends on one connection. It goes
// over loopback TCP through the real accept loop, protocol detector, HTTP/1.1
// session (Beast's parser with the server's limits), router, request readers,
// handlers and JSON writer, exactly as `serve()` wires them, except that one
// thread drives everything so a run depends only on its input.
//
// Beyond what the sanitizers catch, the answer is checked against what every
// answer of this server is: a sequence of complete HTTP/1.x responses, each
// with a content-length or a chunked body (the event stream of an unknown
// session ends at once), nothing after one that closes the connection, never
// a 5xx (the JSON writer's 500 needs text that is not UTF-8, which the JSON
// body reader and the path decoder never let through), and the
// cross-origin fields on everything the core answers (only the transport's own
// 400 and 431, which close the connection, lack them). A request without a
// Host the server answers to gets 400 (from the transport) or 421 (from the
// core). The only interim answer is a bare 100 Continue. A connection that is
// not finished within kHangLimit is a hang.

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "app.hpp"
#include "http/serve.hpp"
#include "net/listener.hpp"
#include "route_table.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace http = kelto::server::http;
namespace net = kelto::server::net;
using asio::ip::tcp;
using kelto::server::App;

// Larger inputs only slow the search down; the 2 MiB body limit has its own
// tests.
constexpr std::size_t kMaxInputBytes = 64 * 1024;
constexpr auto kHangLimit = std::chrono::seconds(5);

// The state one input works with (the sessions it creates, the keys and
// servers it adds). Replaced after every input, so memory stays flat over
// millions of runs and no input sees another's.
std::shared_ptr<App>& current_app() {
  static auto app = std::make_shared<App>();
  return app;
}

// What the server's entry does for each request: a free coroutine, here one
// that also keeps the input's state for as long as the request is served.
asio::awaitable<http::Response> dispatch(std::shared_ptr<App> app, http::Request request,
                                         std::uint16_t port) {
  co_return co_await http::serve_request(kelto::server::app_router(), *app, std::move(request),
                                         port);
}

[[noreturn]] void fail(std::string_view what, std::string_view answer) {
  constexpr std::size_t kShown = 2048;
  std::fprintf(stderr, "\n==http1_fuzz== %.*s\n==http1_fuzz== answer (%zu bytes): %.*s\n",
               static_cast<int>(what.size()), what.data(), answer.size(),
               static_cast<int>(answer.size() < kShown ? answer.size() : kShown), answer.data());
  std::abort();
}

// The server, listening on a loopback port of its own and driven by whoever
// runs `context`.
struct LoopbackServer {
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  tcp::endpoint endpoint;

  LoopbackServer() {
    acceptor.open(tcp::v4());
    acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor.listen();
    endpoint = acceptor.local_endpoint();
    net::RequestHandler handler = [port = endpoint.port()](http::Request request) {
      return dispatch(current_app(), std::move(request), port);
    };
    asio::co_spawn(context, net::serve_connections(acceptor, std::move(handler)),
                   [](const std::exception_ptr& error) {
                     if (error) fail("the accept loop ended", {});
                   });
  }
};

LoopbackServer& server() {
  static LoopbackServer instance;
  return instance;
}

struct Exchange {
  std::string answer;
  boost::system::error_code end;  // how the read of the answer ended
};

// Sends `input` on a new connection, ends the sending side and reads the
// answer until the server closes.
Exchange exchange(LoopbackServer& loopback, std::string_view input) {
  tcp::socket client(loopback.context);
  Exchange result;
  bool written = false;
  bool read = false;
  // Asynchronous throughout: libFuzzer's timeout alarm interrupts blocking
  // calls, and the reactor restarts what a signal interrupts.
  client.async_connect(loopback.endpoint, [&](const boost::system::error_code& error) {
    if (error) fail("cannot connect: " + error.message(), {});
    asio::async_write(client, asio::buffer(input),
                      [&](const boost::system::error_code& /*error*/, std::size_t /*count*/) {
                        // An error means the server closed before reading it
                        // all, which it may do after refusing a request.
                        boost::system::error_code ignored;
                        client.shutdown(tcp::socket::shutdown_send, ignored);
                        written = true;
                      });
    asio::async_read(client, asio::dynamic_buffer(result.answer),
                     [&](const boost::system::error_code& read_error, std::size_t /*count*/) {
                       result.end = read_error;
                       read = true;
                     });
  });
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  while (!written || !read) {
    if (loopback.context.run_one_until(deadline) == 0) {
      if (loopback.context.stopped()) fail("the server ran out of work", result.answer);
      if (std::chrono::steady_clock::now() >= deadline) {
        fail("the connection did not end within the hang limit", result.answer);
      }
    }
  }
  // Lets the server's side of the connection finish before the next input.
  loopback.context.poll();
  return result;
}

bool starts_with(std::string_view text, std::string_view prefix) noexcept {
  return text.substr(0, prefix.size()) == prefix;
}

// The size of a chunked body at the start of `body` (chunks, last chunk and
// trailer), or nothing when it is cut short.
std::optional<std::size_t> chunked_body_size(std::string_view body) {
  std::size_t at = 0;
  for (;;) {
    const auto line_end = body.find("\r\n", at);
    if (line_end == std::string_view::npos) return std::nullopt;
    std::size_t size = 0;
    const auto digits = body.substr(at, line_end - at);
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (error != std::errc() || end == digits.data()) fail("a malformed chunk size", body);
    at = line_end + 2;
    if (size == 0) {
      if (body.substr(at, 2) != "\r\n") return std::nullopt;
      return at + 2;
    }
    if (body.size() < at + size + 2) return std::nullopt;
    if (body.substr(at + size, 2) != "\r\n") fail("a chunk without its line end", body);
    at += size + 2;
  }
}

// `clean` is false when the connection was reset: the server closed with
// input left unread, and the end of its answer may be lost.
void check_answer(std::string_view answer, bool clean) {
  std::size_t offset = 0;
  bool closed = false;
  while (offset < answer.size()) {
    if (closed) fail("bytes after a response that closed the connection", answer);
    const auto rest = answer.substr(offset);

    bhttp::response_parser<bhttp::empty_body> parser;
    parser.eager(false);  // the header only; the body is measured below
    beast::error_code error;
    const auto header_bytes = parser.put(asio::buffer(rest.data(), rest.size()), error);
    if (error == bhttp::error::need_more) {
      if (clean) fail("a response header cut short", answer);
      return;
    }
    if (error) fail("a malformed response header: " + error.message(), answer);
    const auto& response = parser.get();
    const int status = response.result_int();
    if (status >= 100 && status < 200) {
      // Leave to send a body that was asked for, without fields. The final
      // answer follows unless the input ends before the body does.
      const bool bare = response.begin() == response.end();
      if (status != 100 || !bare) fail("an interim answer other than 100 Continue", answer);
      offset += header_bytes;
      continue;
    }
    if (status >= 500) fail("a " + std::to_string(status) + " answer", answer);
    if (response.find("access-control-allow-origin") == response.end() &&
        !((status == 400 || status == 431) && !parser.keep_alive())) {
      fail("a response without the cross-origin fields", answer);
    }
    closed = !parser.keep_alive();

    const auto body = rest.substr(header_bytes);
    if (parser.chunked()) {
      // A streamed answer (an event stream): the chunks up to the last one.
      // The fuzzer stops sending once its input is out, which the server
      // takes as the client leaving: a stream may end early, then closes.
      const auto chunked = chunked_body_size(body);
      if (!chunked) return;
      offset += header_bytes + *chunked;
      continue;
    }
    const auto length = parser.content_length();
    if (!length) {
      // A streamed answer to an HTTP/1.0 client cannot be chunked: its body
      // runs to the end of the connection, and nothing can follow it.
      if (response.version() != 10 || !closed) fail("a response without content-length", answer);
      return;
    }

    // An answer to HEAD declares the length but carries no body; no body this
    // server writes begins like a status line.
    const bool headless = *length > 0 && (starts_with(body, "HTTP/") || (body.empty() && clean));
    const auto body_bytes = headless ? 0 : *length;
    if (body.size() < body_bytes) {
      if (clean) fail("a response body cut short", answer);
      return;
    }
    offset += header_bytes + body_bytes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  auto& loopback = server();
  const auto result =
      exchange(loopback, std::string_view(reinterpret_cast<const char*>(data), size));
  // KELTO_FUZZ_ECHO=1 shows every answer, for reading what an input does.
  static const bool echo = std::getenv("KELTO_FUZZ_ECHO") != nullptr;
  if (echo) {
    std::fprintf(stderr, "==http1_fuzz== answer (%s):\n%s\n", result.end.message().c_str(),
                 result.answer.c_str());
  }
  check_answer(result.answer, result.end == asio::error::eof);
  current_app() = std::make_shared<App>();
  return 0;
}
