// What an HTTP/2 connection holds for a peer that does not keep up: answers
// waiting for flow-control credit or for a socket nobody reads, and request
// bodies. Each case pairs the bound with an ordinary client that still gets
// everything.

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/h2/session.hpp"

namespace {

namespace asio = boost::asio;
namespace http = kelto::server::http;
namespace h2 = kelto::server::h2;
using asio::ip::tcp;
using std::chrono::milliseconds;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::int32_t kLargestWindow = (1U << 31) - 1;

struct Answer {
  std::map<std::string, std::string> headers;
  std::string body;
  bool closed = false;
};

struct Upload {
  std::size_t size = 0;
  bool end = true;  // false: the body stops after `size` bytes without ending
  std::size_t sent = 0;
};

// A client session over a real socket, driven step by step by the test.
class Client {
 public:
  Client(tcp::socket& socket, std::int32_t window, bool padded = false) : socket_(socket) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
    if (padded) nghttp2_session_callbacks_set_select_padding_callback(callbacks, &most_padding);
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry setting{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE,
                                         static_cast<std::uint32_t>(window)};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &setting, 1);
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kLargestWindow);
    uploads_.reserve(128);
  }
  ~Client() { nghttp2_session_del(session_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::int32_t request(const std::string& method, const std::string& path, Upload upload = {}) {
    const std::array<std::pair<std::string, std::string>, 4> fields{
        {{":method", method}, {":scheme", "http"}, {":authority", "localhost"}, {":path", path}}};
    std::vector<nghttp2_nv> nvs;
    for (const auto& [name, value] : fields) {
      nvs.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                     value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider provider{};
    if (upload.size > 0) {
      uploads_.push_back(upload);
      provider.source.ptr = &uploads_.back();
      provider.read_callback = &read_upload;
    }
    const auto id = nghttp2_submit_request(session_, nullptr, nvs.data(), nvs.size(),
                                           upload.size > 0 ? &provider : nullptr, nullptr);
    answers[id];
    return id;
  }

  // Raises every stream's window, as a client does that reads what it gets.
  void open_windows() {
    const nghttp2_settings_entry setting{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1024 * 1024};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &setting, 1);
  }

  asio::awaitable<void> send() {
    const std::uint8_t* data = nullptr;
    for (ssize_t size; (size = nghttp2_session_mem_send(session_, &data)) > 0;) {
      co_await asio::async_write(socket_, asio::buffer(data, static_cast<std::size_t>(size)),
                                 kNoThrow);
    }
  }

  // One read; false once the server has closed the connection.
  asio::awaitable<bool> receive() {
    std::array<char, 16384> buffer{};
    auto [error, size] = co_await socket_.async_read_some(asio::buffer(buffer), kNoThrow);
    if (error) co_return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
    co_return nghttp2_session_mem_recv(session_, bytes, size) >= 0;
  }

  // Sends what it can, then a PING, and reads until its answer: whatever the
  // server sent before the answer has been read by then.
  asio::awaitable<bool> round_trip() {
    nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
    co_await send();
    const int awaited = pings_ + 1;
    while (pings_ < awaited) {
      const bool open = co_await step();
      if (!open) co_return false;
    }
    co_return true;
  }

  // Reads once and sends what that calls for; false once the server has
  // closed the connection.
  asio::awaitable<bool> step() {
    const bool open = co_await receive();
    if (!open) co_return false;
    co_await send();
    co_return true;
  }

  std::size_t count(bool (*has)(const Answer&)) const {
    return static_cast<std::size_t>(std::count_if(
        answers.begin(), answers.end(), [has](const auto& entry) { return has(entry.second); }));
  }

  std::map<std::int32_t, Answer> answers;
  std::size_t body_sent = 0;
  bool goaway = false;

 private:
  static Client& of(void* user_data) { return *static_cast<Client*>(user_data); }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                       std::uint8_t, void* user_data) {
    of(user_data)
        .answers[frame->hd.stream_id]
        .headers[std::string(reinterpret_cast<const char*>(name), name_size)] =
        std::string(reinterpret_cast<const char*>(value), value_size);
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t size, void* user_data) {
    of(user_data).answers[id].body.append(reinterpret_cast<const char*>(data), size);
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
      ++of(user_data).pings_;
    }
    if (frame->hd.type == NGHTTP2_GOAWAY) of(user_data).goaway = true;
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
    of(user_data).answers[id].closed = true;
    return 0;
  }
  static ssize_t most_padding(nghttp2_session*, const nghttp2_frame* frame, std::size_t most,
                              void*) {
    return static_cast<ssize_t>(std::min(most, frame->hd.length + 255));
  }
  static ssize_t read_upload(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                             void* user_data) {
    auto& upload = *static_cast<Upload*>(source->ptr);
    const std::size_t count = std::min(length, upload.size - upload.sent);
    if (count == 0 && !upload.end) return NGHTTP2_ERR_DEFERRED;
    std::memset(buffer, 'u', count);
    upload.sent += count;
    of(user_data).body_sent += count;
    if (upload.sent == upload.size && upload.end) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  tcp::socket& socket_;
  nghttp2_session* session_ = nullptr;
  std::vector<Upload> uploads_;  // reserved up front: providers point into it
  int pings_ = 0;
};

bool has_headers(const Answer& answer) {
  return answer.headers.count(":status") > 0;
}
bool is_closed(const Answer& answer) {
  return answer.closed;
}

// One connection to a server running `handler`, both on one thread. With
// `buffer_bytes`, the socket buffers are that small, so a peer that reads
// nothing stops the server's writes soon.
class Loopback {
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  asio::steady_timer server_gone_{io_, asio::steady_timer::time_point::max()};

 public:
  Loopback(h2::Handler handler, h2::Timeouts timeouts, int buffer_bytes = 0) {
    asio::co_spawn(io_, serve(std::move(handler), timeouts, buffer_bytes), asio::detached);
    if (buffer_bytes > 0) {
      client.open(tcp::v4());
      client.set_option(tcp::socket::receive_buffer_size(buffer_bytes));
    }
    client.connect(acceptor_.local_endpoint());
    client.set_option(tcp::no_delay(true));
  }

  // Runs the client's part, then leaves, until the server is done too.
  void run(asio::awaitable<void> client_task) {
    asio::co_spawn(io_, leave_after(std::move(client_task)), asio::detached);
    io_.run_for(std::chrono::seconds(20));
  }

  // For a client that stays without reading: waits until the server is done.
  asio::awaitable<void> server_finished() {
    if (!server_done) co_await server_gone_.async_wait(kNoThrow);
  }

  tcp::socket client{io_};
  bool server_done = false;

 private:
  asio::awaitable<void> serve(h2::Handler handler, h2::Timeouts timeouts, int buffer_bytes) {
    auto peer = co_await acceptor_.async_accept(asio::use_awaitable);
    peer.set_option(tcp::no_delay(true));
    if (buffer_bytes > 0) peer.set_option(tcp::socket::send_buffer_size(buffer_bytes));
    co_await h2::serve_http2(std::move(peer), "", std::move(handler), timeouts);
    server_done = true;
    server_gone_.cancel();
  }

  asio::awaitable<void> leave_after(asio::awaitable<void> client_task) {
    co_await std::move(client_task);
    client.close();
  }
};

// Answers /<size>/<letter> with that many of the letter, counting its calls.
h2::Handler sized_answers(std::shared_ptr<int> calls) {
  return [calls](http::Request request) -> asio::awaitable<http::Response> {
    ++*calls;
    const auto slash = request.path.rfind('/');
    http::Response response;
    response.body.assign(std::stoul(request.path.substr(1, slash - 1)), request.path[slash + 1]);
    co_return response;
  };
}

std::string sized_path(std::size_t size, char letter) {
  return "/" + std::to_string(size) + "/" + letter;
}

TEST(H2Backpressure, StalledAnswersEndTheConnection) {
  struct Case {
    const char* name;
    std::int32_t window;
    bool reads;  // the client reads its socket (and so sees the GOAWAY)
  };
  const std::vector<Case> cases = {
      {"no flow-control credit", 0, true},
      {"socket not read", kLargestWindow, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    h2::Timeouts timeouts;
    timeouts.stall = milliseconds(100);
    Loopback loop(sized_answers(std::make_shared<int>(0)), timeouts, test.reads ? 0 : 4096);
    Client client(loop.client, test.window);
    const auto scenario = [&]() -> asio::awaitable<void> {
      client.request("GET", sized_path(4 * 1024 * 1024, 'a'));
      co_await client.send();
      for (bool open = test.reads; open;) open = co_await client.step();
      co_await loop.server_finished();
    };
    loop.run(scenario());
    EXPECT_TRUE(loop.server_done);
    EXPECT_EQ(client.goaway, test.reads);
  }
}

// Without credit the client receives nothing, so the first handlers' answers
// fill the queue and the other requests wait for theirs; once it reads,
// every answer comes whole.
TEST(H2Backpressure, AnswersPastTheCapWaitForTheirTurnAndArriveWhole) {
  const std::size_t size = h2::kMaxQueuedAnswerBytes / h2::kMaxRunningHandlers + 1;
  const std::size_t requests = 3 * h2::kMaxRunningHandlers;
  auto calls = std::make_shared<int>(0);
  Loopback loop(sized_answers(calls), {});
  Client client(loop.client, 0);
  int calls_while_stalled = -1;
  const auto scenario = [&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < requests; ++i) {
      client.request("GET", sized_path(size, static_cast<char>('a' + i)));
    }
    co_await client.send();
    while (client.count(has_headers) < h2::kMaxRunningHandlers) {
      const bool open = co_await client.step();
      if (!open) co_return;
    }
    bool open = co_await client.round_trip();
    calls_while_stalled = *calls;
    client.open_windows();
    co_await client.send();
    while (open && client.count(is_closed) < requests) open = co_await client.step();
  };
  loop.run(scenario());
  EXPECT_EQ(calls_while_stalled, static_cast<int>(h2::kMaxRunningHandlers));
  ASSERT_EQ(client.answers.size(), requests);
  char letter = 'a';
  for (const auto& [id, answer] : client.answers) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.body, std::string(size, letter++));
  }
}

// Streams that send bodies and never end them get credit up to the
// connection's limit, plus each its window and the oldest its whole body (and
// what a client sends before it has our settings, bounded by the connection
// window).
TEST(H2Backpressure, BodyCreditFollowsWhatTheConnectionHolds) {
  constexpr std::size_t kStreams = 24;
  const std::size_t most = h2::kMaxBufferedBodyBytes + http::kMaxBodyBytes +
                           kStreams * std::size_t{h2::kStreamWindowBytes} +
                           NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE;
  Loopback loop(sized_answers(std::make_shared<int>(0)), {});
  Client client(loop.client, 65535);
  const auto scenario = [&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < kStreams; ++i) {
      client.request("POST", "/upload", {http::kMaxBodyBytes, false});
    }
    // Until a round trip brings no more credit.
    std::size_t before = 0;
    do {
      before = client.body_sent;
      const bool open = co_await client.round_trip();
      if (!open) co_return;
      co_await client.send();
    } while (client.body_sent != before && client.body_sent <= most);
  };
  loop.run(scenario());
  EXPECT_LE(client.body_sent, most);
  EXPECT_GE(client.body_sent, h2::kMaxBufferedBodyBytes);
}

asio::awaitable<http::Response> body_sizes(http::Request request) {
  http::Response response;
  response.headers = {{"x-over-limit", request.body_over_limit ? "1" : "0"},
                      {"x-body-size", std::to_string(request.body.size())}};
  co_return response;
}

TEST(H2Backpressure, UploadsCompleteWhateverTheConnectionHolds) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    bool padded;
  };
  const std::size_t limit = http::kMaxBodyBytes;
  const std::vector<Case> cases = {
      {"more bodies at the limit than the connection holds",
       {limit, limit, limit, limit, limit},
       false},
      {"padded frames, one body past the limit", {limit, limit + 100000, 70000, limit}, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Loopback loop(body_sizes, {});
    Client client(loop.client, 65535, test.padded);
    std::vector<std::int32_t> ids;
    const auto scenario = [&]() -> asio::awaitable<void> {
      for (const auto size : test.sizes) ids.push_back(client.request("POST", "/up", {size}));
      co_await client.send();
      for (bool open = true; open && client.count(is_closed) < ids.size();) {
        open = co_await client.step();
      }
    };
    loop.run(scenario());
    ASSERT_EQ(ids.size(), test.sizes.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(i);
      auto& answer = client.answers[ids[i]];
      EXPECT_TRUE(answer.closed);
      EXPECT_EQ(answer.headers["x-body-size"], std::to_string(std::min(test.sizes[i], limit)));
      EXPECT_EQ(answer.headers["x-over-limit"], test.sizes[i] > limit ? "1" : "0");
    }
  }
}

}  // namespace
