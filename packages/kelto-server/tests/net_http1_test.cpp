#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "net/detect.hpp"
#include "net/listener.hpp"
#include "three_chunks.hpp"

namespace kelto::server::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// 16 MiB of varied bytes: more than any socket buffer takes at once.
std::string large_body() {
  std::string body(16 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

// A server on an ephemeral loopback port whose handler echoes the request, and
// a blocking client to talk to it.
class Http1Server : public ::testing::Test {
 protected:
  void start(Http1Options options = {}, Http2Entry http2 = {}) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    RequestHandler handler = [this](http::Request request) -> asio::awaitable<http::Response> {
      last_body_size_ = request.body.size();
      if (request.body_over_limit) co_return http::text_response(413, "length limit exceeded");
      if (request.path == "/stream") co_return testing::three_chunks_response();
      if (request.path == "/endless") co_return testing::endless_response(endless_ended_);
      if (request.path == "/empty-stream") co_return testing::empty_stream_response();
      if (request.path == "/large") co_return http::text_response(200, large_body());
      if (request.path == "/fields") {
        std::string names;
        for (const auto& field : request.headers) names += field.first + ";";
        co_return http::text_response(200, names);
      }
      if (request.method == http::Method::head) {
        http::Response response;
        response.head_length = 42;
        co_return response;
      }
      co_return http::text_response(200, std::string(http::method_name(request.method)) + " " +
                                             request.path + " " + request.body);
    };
    asio::co_spawn(context_, serve_connections(acceptor_, handler, std::move(http2), options),
                   asio::detached);
    runner_ = std::thread([this] { context_.run(); });
  }

  void TearDown() override {
    asio::post(context_, [this] { acceptor_.close(); });
    context_.stop();
    if (runner_.joinable()) runner_.join();
  }

  // Sends `text` and reads until the server closes (or 5 s pass). The server
  // may refuse and close before it has read all of `text`.
  std::string exchange(const std::string& text) {
    tcp::socket socket(client_context_);
    socket.connect(acceptor_.local_endpoint());
    timeval timeout{5, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    boost::system::error_code error;
    asio::write(socket, asio::buffer(text), error);
    std::string reply;
    asio::read(socket, asio::dynamic_buffer(reply), error);
    return reply;
  }

  // A connection of its own, for a conversation in steps.
  tcp::socket open() {
    tcp::socket socket(client_context_);
    socket.connect(acceptor_.local_endpoint());
    timeval timeout{5, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return socket;
  }

  asio::io_context context_;
  asio::io_context client_context_;
  tcp::acceptor acceptor_{context_};
  std::thread runner_;
  std::atomic<std::size_t> last_body_size_{0};
  std::shared_ptr<std::atomic<bool>> endless_ended_ = std::make_shared<std::atomic<bool>>(false);
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(Http1Server, AnswersPipelinedRequestsInOrder) {
  start();
  const auto reply = exchange(
      "POST /first HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "GET /second?q=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(count_of(reply, "HTTP/1.1 200 OK"), 2U) << reply;
  const auto first = reply.find("POST /first abc");
  const auto second = reply.find("GET /second ");
  ASSERT_NE(first, std::string::npos) << reply;
  ASSERT_NE(second, std::string::npos) << reply;
  EXPECT_LT(first, second);
}

TEST_F(Http1Server, AnswerLargerThanTheSocketTakesAtOnceArrivesWhole) {
  start();
  // Far more than a socket's send buffer holds, to a client with a small
  // receive buffer: most of the answer is written after a suspension.
  tcp::socket socket(client_context_);
  socket.open(tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect(acceptor_.local_endpoint());
  asio::write(socket, asio::buffer(std::string("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"
                                               "GET /after HTTP/1.1\r\nHost: x\r\n"
                                               "Connection: close\r\n\r\n")));
  std::string reply;
  boost::system::error_code error;
  asio::read(socket, asio::dynamic_buffer(reply), error);

  const auto body = large_body();
  const auto head_end = reply.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_NE(reply.substr(0, head_end).find("content-length: " + std::to_string(body.size())),
            std::string::npos);
  ASSERT_GE(reply.size(), head_end + 4 + body.size());
  EXPECT_TRUE(reply.compare(head_end + 4, body.size(), body) == 0);
  const auto second = reply.substr(head_end + 4 + body.size());
  EXPECT_EQ(second.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << second.substr(0, 100);
  EXPECT_TRUE(second.ends_with("GET /after ")) << second.substr(0, 100);
}

TEST_F(Http1Server, StreamsABodyInChunksAndKeepsTheConnection) {
  start();
  const auto reply = exchange(
      "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto body = reply.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << reply;
  auto head = reply.substr(0, body);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_EQ(head.rfind("http/1.1 200 ok", 0), 0U) << reply;
  EXPECT_NE(head.find("transfer-encoding: chunked"), std::string::npos) << reply;
  EXPECT_NE(head.find("content-type: text/event-stream"), std::string::npos) << reply;
  EXPECT_EQ(head.find("content-length"), std::string::npos) << reply;
  const std::string chunks = "3\r\none\r\n3\r\ntwo\r\n5\r\nthree\r\n0\r\n\r\n";
  EXPECT_EQ(reply.substr(body + 4, chunks.size()), chunks) << reply;
  EXPECT_NE(reply.find("GET /after "), std::string::npos) << reply;
}

// A peer that leaves a quiet stream is let go at once, not at the body's next
// write (an event stream writes only every 15 s when nothing happens).
TEST_F(Http1Server, PeerLeavingAStreamEndsItsProducer) {
  start();
  {
    tcp::socket socket(client_context_);
    socket.connect(acceptor_.local_endpoint());
    asio::write(socket, asio::buffer(std::string("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string reply;
    while (reply.find("hello") == std::string::npos) {
      std::array<char, 512> chunk{};
      const auto count = socket.read_some(asio::buffer(chunk));
      reply.append(chunk.data(), count);
    }
  }  // closed here
  for (int waited = 0; waited < 500 && !*endless_ended_; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(*endless_ended_);
}

// A peer that stops sending once its request is out has left, as far as a
// stream is concerned: the connection closes, whether the body was still
// going or had already ended (the end of input is seen only once, so the
// connection must not wait for another request either).
TEST_F(Http1Server, StreamToAHalfClosedPeerClosesTheConnection) {
  start();
  for (const char* path : {"/stream", "/empty-stream"}) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      SCOPED_TRACE(path);
      tcp::socket socket(client_context_);
      socket.connect(acceptor_.local_endpoint());
      timeval timeout{5, 0};
      setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      asio::write(socket,
                  asio::buffer("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
      socket.shutdown(tcp::socket::shutdown_send);
      std::string reply;
      boost::system::error_code error;
      asio::read(socket, asio::dynamic_buffer(reply), error);
      ASSERT_EQ(error, asio::error::eof) << error.message();
      EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0U) << reply;
    }
  }
}

TEST_F(Http1Server, StreamsToAnHttp10PeerUntilTheConnectionEnds) {
  start();
  const auto reply = exchange("GET /stream HTTP/1.0\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK", 0), 0U) << reply;
  EXPECT_EQ(reply.find("chunked"), std::string::npos) << reply;
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "onetwothree");
}

TEST_F(Http1Server, BodyOverTheLimitIsNotWaitedFor) {
  start();
  // Declares 3 MiB but sends only the start of it: the answer must come anyway.
  const auto reply = exchange("POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 3145728\r\n\r\n" +
                              std::string(1000, 'a'));
  EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0U) << reply;
  EXPECT_NE(reply.find("length limit exceeded"), std::string::npos);
  EXPECT_LT(last_body_size_.load(), 3145728U);
}

TEST_F(Http1Server, BodyAtTheLimitIsRead) {
  start();
  const std::string body(http::kMaxBodyBytes, 'b');
  const auto reply =
      exchange("POST /full HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0U) << reply.substr(0, 200);
  EXPECT_EQ(last_body_size_.load(), body.size());
}

TEST_F(Http1Server, RefusesBadInputAndCloses) {
  start();
  struct Case {
    std::string request;
    std::string status_line;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'v') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"garbage\r\n\r\n", "HTTP/1.1 400"},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400"},
      {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    // The follow-up request on the same connection must not be answered.
    const auto reply = exchange(c.request + "GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.rfind(c.status_line, 0), 0U) << reply;
    EXPECT_EQ(reply.find("/after"), std::string::npos);
    EXPECT_EQ(count_of(reply, "HTTP/1.1 "), 1U);
  }
}

// Reads until `reply` holds `text`, the peer closes, or nothing comes for 5 s.
void read_until(tcp::socket& socket, std::string& reply, const std::string& text) {
  while (reply.find(text) == std::string::npos) {
    std::array<char, 4096> chunk{};
    boost::system::error_code error;
    const auto count = socket.read_some(asio::buffer(chunk), error);
    reply.append(chunk.data(), count);
    if (error) return;
  }
}

// Whatever arrives within `wait`.
std::string read_for(tcp::socket& socket, std::chrono::milliseconds wait) {
  socket.non_blocking(true);
  std::this_thread::sleep_for(wait);
  std::array<char, 4096> chunk{};
  boost::system::error_code error;
  const auto count = socket.read_some(asio::buffer(chunk), error);
  socket.non_blocking(false);
  return std::string(chunk.data(), count);
}

// A body whose framing is unclear is refused, and nothing it holds is served
// as a request of its own (request smuggling). Only one `chunked` is read.
TEST_F(Http1Server, RefusesATransferCodingOtherThanOneChunked) {
  start();
  const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
  const std::string refused[] = {
      "Transfer-Encoding: gzip\r\n",
      "Transfer-Encoding: identity\r\n",
      "Transfer-Encoding: xchunked\r\n",
      "Transfer-Encoding: chunked, gzip\r\n",
      "Transfer-Encoding: chunked, chunked\r\n",
      "Transfer-Encoding: gzip, chunked\r\n",
      "Transfer-Encoding: chunked;q=1\r\n",
      "Transfer-Encoding: \r\n",
      "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
      "Transfer-Encoding: gzip\r\n" + length,
      length + "Transfer-Encoding: chunked\r\n",
      "Transfer-Encoding: chunked\r\n" + length,
  };
  for (const auto& fields : refused) {
    SCOPED_TRACE(fields);
    const auto reply = exchange("POST /first HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + hidden);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0U) << reply;
    EXPECT_EQ(reply.find("/hidden"), std::string::npos) << reply;
    EXPECT_EQ(count_of(reply, "HTTP/1.1 "), 1U) << reply;
  }
  // HTTP/1.0 predates transfer codings: its framing is in doubt too.
  const auto old = exchange("POST /first HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  EXPECT_EQ(old.rfind("HTTP/1.1 400", 0), 0U) << old;

  for (const char* fields : {"Transfer-Encoding: chunked\r\n", "transfer-encoding: Chunked\r\n",
                             "Transfer-Encoding: , chunked ,\r\n"}) {
    SCOPED_TRACE(fields);
    const auto reply = exchange("POST /first HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                std::string(fields) + "\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0U) << reply;
    EXPECT_NE(reply.find("POST /first abc"), std::string::npos) << reply;
  }
}

// A chunked body's lines are held in memory until they end: each is bounded
// like the header (431), and its framing counts like a body (413).
TEST_F(Http1Server, BoundsChunkedFraming) {
  start();
  const std::string head = "POST /first HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string long_text(20000, 'e');
  std::string framing_flood;
  for (int i = 0; i < 300; ++i) framing_flood += "1;" + std::string(8000, 'e') + "\r\nz\r\n";
  struct Case {
    std::string body;
    std::string status_line;
  };
  const Case cases[] = {
      // A line that never ends is given up at the bound, not read on.
      {"1;" + long_text, "HTTP/1.1 431"},
      {"1;" + long_text + "\r\nz\r\n0\r\n\r\n", "HTTP/1.1 431"},
      {std::string(20000, '0') + "1\r\nz\r\n0\r\n\r\n", "HTTP/1.1 431"},
      {"0;" + long_text + "\r\n\r\n", "HTTP/1.1 431"},
      {"1\r\nz\r\n0\r\nX-Trailer: " + long_text + "\r\n\r\n", "HTTP/1.1 431"},
      // 300 bytes of data in 2.4 MB of framing.
      {framing_flood + "0\r\n\r\n", "HTTP/1.1 413"},
      {"1\r\nz\r\nnot a size\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    const auto reply = exchange(head + c.body + "GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.rfind(c.status_line, 0), 0U) << reply.substr(0, 200);
    EXPECT_EQ(reply.find("/after"), std::string::npos);
    EXPECT_EQ(count_of(reply, "HTTP/1.1 "), 1U);
  }
}

// Trailer fields arrive after the body and are not merged into the header.
TEST_F(Http1Server, ChunkedTrailerFieldsStayOutOfTheRequest) {
  start();
  const auto reply = exchange(
      "POST /fields HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"
      "\r\n3\r\nabc\r\n0\r\nX-Trailer: t\r\nHost: other\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0U) << reply;
  EXPECT_NE(reply.find("Host;Connection;Transfer-Encoding;"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("X-Trailer"), std::string::npos) << reply;
}

TEST_F(Http1Server, Http11NeedsExactlyOneHost) {
  start();
  struct Case {
    std::string request;
    std::string status_line;
  };
  const Case cases[] = {
      {"GET /a HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"GET /a HTTP/1.1\r\nHost: x\r\nhost: x\r\n\r\n", "HTTP/1.1 400"},
      {"GET /a HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400"},
      {"GET /a HTTP/1.0\r\n\r\n", "HTTP/1.0 200"},
      {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // A refusal closes: the follow-up request is not answered.
    const auto reply = exchange(c.request + "GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.rfind(c.status_line, 0), 0U) << reply;
    EXPECT_EQ(reply.find("/after"), std::string::npos) << reply;
  }
}

// An upgrade under a host that is not this server's goes to the core, which
// refuses it, instead of being taken over.
TEST_F(Http1Server, UpgradeIsTakenOnlyUnderTheServersOwnHost) {
  Http1Options options;
  options.upgrade = [](boost::beast::tcp_stream stream,
                       boost::beast::http::request<boost::beast::http::string_body>,
                       boost::beast::flat_buffer) -> asio::awaitable<void> {
    co_await asio::async_write(stream, asio::buffer(std::string("upgraded")), asio::use_awaitable);
  };
  start(options);
  const auto port = std::to_string(acceptor_.local_endpoint().port());
  const auto upgrade = [&](const std::string& host) {
    return exchange(
        "GET /ws HTTP/1.1\r\nHost: " + host +
        "\r\nConnection: Upgrade, close\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  };
  for (const auto& host : {std::string("127.0.0.1"), "localhost:" + port, "[::1]:" + port}) {
    EXPECT_EQ(upgrade(host), "upgraded") << host;
  }
  for (const auto& host :
       {std::string("attacker.example"), "attacker.example:" + port, std::string("127.0.0.1:1")}) {
    const auto reply = upgrade(host);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0U) << host << reply;
    EXPECT_NE(reply.find("GET /ws"), std::string::npos) << host << reply;
  }
}

// A client that waits for leave before sending its body is given it at once,
// in its turn among pipelined answers.
TEST_F(Http1Server, ExpectContinueIsAnsweredBeforeTheBody) {
  start();
  auto socket = open();
  asio::write(socket,
              asio::buffer(std::string("GET /before HTTP/1.1\r\nHost: x\r\n\r\n"
                                       "POST /first HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                       "Content-Length: 3\r\n\r\n")));
  std::string reply;
  read_until(socket, reply, "100 Continue\r\n\r\n");
  const auto before = reply.find("GET /before ");
  ASSERT_NE(before, std::string::npos) << reply;
  EXPECT_EQ(reply.substr(before + 12), "HTTP/1.1 100 Continue\r\n\r\n") << reply;
  asio::write(
      socket,
      asio::buffer(std::string("abcGET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  boost::system::error_code error;
  asio::read(socket, asio::dynamic_buffer(reply), error);
  EXPECT_EQ(count_of(reply, "100 Continue"), 1U) << reply;
  EXPECT_LT(reply.find("100 Continue"), reply.find("POST /first abc")) << reply;
  EXPECT_LT(reply.find("POST /first abc"), reply.find("GET /after ")) << reply;
}

TEST_F(Http1Server, ExpectContinueGetsNoInterimAnswerWhereNoneIsDue) {
  start();
  // HTTP/1.0 knows no interim answers: the body is simply waited for.
  {
    auto socket = open();
    asio::write(socket,
                asio::buffer(std::string(
                    "POST /old HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n")));
    EXPECT_EQ(read_for(socket, std::chrono::milliseconds(200)), "");
    asio::write(socket, asio::buffer(std::string("abc")));
    std::string reply;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(reply), error);
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0U) << reply;
    EXPECT_NE(reply.find("POST /old abc"), std::string::npos) << reply;
  }
  // A body past the limit is never read: the final answer comes at once.
  // A body sent along anyway needs no leave.
  const std::string expect = "POST /first HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {expect + "Content-Length: 3145728\r\n\r\n", "HTTP/1.1 413"},
      {expect + "Connection: close\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200"},
  };
  for (const auto& [request, status_line] : cases) {
    const auto reply = exchange(request);
    EXPECT_EQ(reply.rfind(status_line, 0), 0U) << reply;
    EXPECT_EQ(reply.find("100 Continue"), std::string::npos) << reply;
  }
}

TEST_F(Http1Server, HeadCarriesTheGetLengthWithoutABody) {
  start();
  const auto reply = exchange("HEAD /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reply.find("content-length: 42\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "");
}

TEST_F(Http1Server, IdleKeepAliveConnectionIsClosed) {
  Http1Options options;
  options.limits.idle_timeout = std::chrono::milliseconds(100);
  start(options);
  const auto began = std::chrono::steady_clock::now();
  const auto reply = exchange("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(count_of(reply, "HTTP/1.1 200"), 1U);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

TEST_F(Http1Server, SlowRequestIsDropped) {
  Http1Options options;
  options.limits.request_timeout = std::chrono::milliseconds(100);
  start(options);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange("GET /slow HTTP/1.1\r\nHost: x\r\n"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

TEST_F(Http1Server, PrefaceGoesToTheHttp2EntryWithItsBytes) {
  start({}, [](tcp::socket socket, std::string first, RequestHandler) -> asio::awaitable<void> {
    co_await asio::async_write(socket, asio::buffer("h2:" + first), asio::use_awaitable);
  });
  const std::string preface(kHttp2Preface);
  EXPECT_EQ(exchange(preface + "frame"), "h2:" + preface + "frame");
}

TEST_F(Http1Server, PrefaceWithoutHttp2EntryIsClosed) {
  start();
  EXPECT_EQ(exchange(std::string(kHttp2Preface)), "");
}

}  // namespace
}  // namespace kelto::server::net
