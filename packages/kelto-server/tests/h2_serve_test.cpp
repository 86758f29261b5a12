/*
 * Drives serve_http2 over loopback sockets, with the client and the server running as coroutines
 * on one io_context that a single thread runs, so plain bool flags are enough to record which side
 * finished. Well-formed traffic goes through an nghttp2 client session whose callbacks file each
 * answer under its stream id, while broken or stalled traffic is written as raw bytes. A listening
 * socket exists before the blocking connect, so the connect succeeds before the accept coroutine
 * has run. Each run is capped at ten seconds, so a hang shows up as a flag that is still false.
 */
#include <nghttp2/nghttp2.h>

#include <array>
#include <atomic>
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
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/h2/session.hpp"
#include "three_chunks.hpp"

namespace {

namespace asio = boost::asio;
namespace http = kelto::server::http;
using asio::ip::tcp;
using kelto::server::h2::serve_http2;
// With this token an error comes back as the first element of a tuple instead of an exception, so
// a closed peer just ends a read loop.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The 24 bytes an HTTP/2 client must send first. The nghttp2 session sends them by itself; the
// raw-byte tests have to prepend them.
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Echoes what the transport built, so the test sees the request as the core does.
asio::awaitable<http::Response> echo(http::Request request) {
  http::Response response;
  // The size and the limit mark travel as headers, so the cap test can check them without looking
  // through a very large echoed body.
  response.headers = {{"content-type", "text/plain"},
                      {"x-over-limit", request.body_over_limit ? "1" : "0"},
                      {"x-body-size", std::to_string(request.body.size())}};
  // The streamed response replaces the whole object, so the two x- headers set above are absent on
  // this path. For HEAD the stream is dropped, leaving headers only.
  if (request.path == "/stream") {
    response = kelto::server::testing::three_chunks_response();
    if (request.method == http::Method::head) response.stream.reset();
    co_return response;
  }
  if (request.method == http::Method::head) {
    // A HEAD answer has no body to measure, so the length is stated. The tests look for this same
    // 42 in content-length.
    response.head_length = 42;
    co_return response;
  }
  // Empty parts keep their separators: GET /plain with no query and no body gives "GET /plain  "
  // with two trailing spaces, which the expectations below spell out.
  response.body = std::string(http::method_name(request.method)) + " " + request.path + " " +
                  request.query + " " + request.body;
  co_return response;
}

// What one stream received. Entries appear in the map on the first callback that names the stream,
// so a stream that got nothing reads as these defaults.
struct Answer {
  std::map<std::string, std::string> headers;
  std::string body;
  int data_frames = 0;
  bool closed = false;
};

// A request body being sent. `sent` is the offset of the next byte to hand out and never passes
// data.size().
struct Upload {
  std::string data;
  std::size_t sent = 0;
};

struct PlannedRequest {
  std::string method;
  std::string path;
  std::string body;
};

// A client session over a real socket: sends the requests on concurrent
// streams and collects each stream's answer.
class Client {
 public:
  explicit Client(std::vector<PlannedRequest> specs) : planned_(std::move(specs)) {}
  // The session is still null if run() was never started, and nghttp2_session_del does nothing for
  // null.
  ~Client() { nghttp2_session_del(session_); }
  // The session keeps `this` as its user data and pointers into uploads_, so a copy would share a
  // session that calls back into the original.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  asio::awaitable<void> run(tcp::socket& socket) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
    nghttp2_session_client_new(&session_, callbacks, this);
    // The session holds its own copy of the callback table, so the table can go as soon as the
    // session exists.
    nghttp2_session_callbacks_del(callbacks);
    // SETTINGS has to be the first frame after the preface, so it is queued before the requests.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    uploads_.reserve(planned_.size());
    for (const auto& planned : planned_) submit(planned);

    std::array<char, 16384> buffer{};
    // Each pass sends all that is queued before it reads. Receiving can queue replies such as a
    // SETTINGS acknowledgement or a window update, and reading first could leave both sides
    // waiting for each other.
    for (;;) {
      const std::uint8_t* data = nullptr;
      // The memory behind `data` belongs to the session and lasts only until the next mem_send
      // call, so each write is awaited before more is asked for.
      for (ssize_t size; (size = nghttp2_session_mem_send(session_, &data)) > 0;) {
        co_await asio::async_write(socket, asio::buffer(data, static_cast<std::size_t>(size)),
                                   kNoThrow);
      }
      // Checked after sending and before reading: once each planned stream has closed, another
      // read could wait for bytes that the server has no reason to send.
      if (closed_ == planned_.size()) break;
      auto [error, size] = co_await socket.async_read_some(asio::buffer(buffer), kNoThrow);
      if (error) break;
      // A negative result is a fatal session error; the loop stops and the streams still open keep
      // closed == false.
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                   size) < 0) {
        break;
      }
    }
  }

  std::map<std::int32_t, Answer> answers;
  // Stream ids in the order of the planned requests, so ids[i] is the key in `answers` for request
  // i.
  std::vector<std::int32_t> ids;

 private:
  void submit(const PlannedRequest& planned) {
    // These strings need to live only until the submit call returns, since nghttp2 copies names
    // and values when no NO_COPY flag is set. That is also why the casts below do not lead to
    // writes into them.
    const std::string scheme = "http";
    const std::string authority = "localhost";
    const std::array<std::pair<std::string, std::string>, 4> fields{{{":method", planned.method},
                                                                     {":scheme", scheme},
                                                                     {":authority", authority},
                                                                     {":path", planned.path}}};
    std::vector<nghttp2_nv> nvs;
    for (const auto& [name, value] : fields) {
      nvs.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                     value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider provider{};
    // With no body the provider stays null and the HEADERS frame itself ends the stream. With one,
    // the session reads it later through source.ptr, so the Upload has to stay at the same address
    // until it is sent.
    if (!planned.body.empty()) {
      uploads_.push_back({planned.body, 0});
      provider.source.ptr = &uploads_.back();
      provider.read_callback = &read_upload;
    }
    // Client streams get odd ids counting up from 1, so three requests become streams 1, 3 and 5.
    ids.push_back(nghttp2_submit_request(session_, nullptr, nvs.data(), nvs.size(),
                                         planned.body.empty() ? nullptr : &provider, nullptr));
  }

  // nghttp2 is a C library and calls plain functions; the `this` given at session creation comes
  // back here as user_data.
  static Client& of(void* user_data) { return *static_cast<Client*>(user_data); }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                       std::uint8_t, void* user_data) {
    // Pseudo-headers arrive here too, which is how ":status" ends up in the map. A repeated name
    // keeps its last value.
    of(user_data)
        .answers[frame->hd.stream_id]
        .headers[std::string(reinterpret_cast<const char*>(name), name_size)] =
        std::string(reinterpret_cast<const char*>(value), value_size);
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t size, void* user_data) {
    // One DATA frame may be delivered in several pieces, so this appends and leaves the counting
    // of frames to on_frame.
    of(user_data).answers[id].body.append(reinterpret_cast<const char*>(data), size);
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // Called once per complete frame, so an empty DATA frame that merely ends a stream counts as
    // well.
    if (frame->hd.type == NGHTTP2_DATA) ++of(user_data).answers[frame->hd.stream_id].data_frames;
    return 0;
  }
  // Runs for a reset stream as well as for a normal end, since the error code is ignored. The
  // counter is what lets run() stop.
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
    of(user_data).answers[id].closed = true;
    ++of(user_data).closed_;
    return 0;
  }
  static ssize_t read_upload(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                             void*) {
    auto& upload = *static_cast<Upload*>(source->ptr);
    // Hands out what fits. For example, 20000 bytes with a length of 16384 take two calls: 16384
    // bytes, then 3616.
    const std::size_t count = std::min(length, upload.data.size() - upload.sent);
    std::memcpy(buffer, upload.data.data() + upload.sent, count);
    upload.sent += count;
    // Set in the same call that gives the last bytes, so no further call is needed to end the
    // stream.
    if (upload.sent == upload.data.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  std::vector<PlannedRequest> planned_;
  std::vector<Upload> uploads_;  // reserved up front: providers point into it
  nghttp2_session* session_ = nullptr;
  std::size_t closed_ = 0;
};

// The socket closes only after run() returns, and that close tells the server that the connection
// is over.
asio::awaitable<void> talk(Client& client, tcp::socket& socket) {
  co_await client.run(socket);
  socket.close();
}

// An exception from the server would skip the assignment and be dropped by the detached spawn, so
// `done` means that serve_http2 returned normally. Unlike the fixture, nothing is read from the
// socket before the hand-over.
asio::awaitable<void> serve_then_flag(tcp::acceptor& acceptor, bool& done) {
  auto peer = co_await acceptor.async_accept(asio::use_awaitable);
  co_await serve_http2(std::move(peer), "", echo);
  done = true;
}

// Sends the input, then reads until the server closes the connection.
asio::awaitable<void> send_then_drain(tcp::socket& socket, std::string input, bool& eof) {
  co_await asio::async_write(socket, asio::buffer(input), kNoThrow);
  // Only the bare preface has this length. Half-closing shows the server that no more input will
  // come, yet this side can still read and see the server close. For the longer inputs the server
  // must end the connection itself.
  if (input.size() == kPreface.size()) socket.shutdown(tcp::socket::shutdown_send);
  std::array<char, 4096> buffer{};
  for (;;) {
    auto [error, size] = co_await socket.async_read_some(asio::buffer(buffer), kNoThrow);
    if (error) break;
  }
  eof = true;
}

// A loopback server for one connection: reads the preface the way the
// protocol detector does, then hands the socket and those bytes over.
class H2ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acceptor_.open(tcp::v4());
    // Port 0 lets the system pick a free port, which local_endpoint() reports below.
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    asio::co_spawn(io_, serve_one(), asio::detached);
    // A blocking connect works although io_ is not running yet: the kernel completes it from the
    // listen backlog, and serve_one picks it up once run() starts.
    client_.connect(acceptor_.local_endpoint());
  }

  asio::awaitable<void> serve_one() {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    std::string first(kPreface.size(), '\0');
    // Reads exactly the preface's length and leaves later bytes in the socket for serve_http2.
    co_await asio::async_read(socket, asio::buffer(first), asio::use_awaitable);
    co_await serve_http2(std::move(socket), std::move(first), echo);
    server_done_ = true;
  }

  void run(asio::awaitable<void> client_task) {
    asio::co_spawn(io_, std::move(client_task), asio::detached);
    // Returns early once no work is left, so only a hang uses the full ten seconds.
    io_.run_for(std::chrono::seconds(10));
  }

  // Declared first so that it is destroyed last, after the acceptor and socket that refer to it.
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  tcp::socket client_{io_};
  bool server_done_ = false;
};

// Three streams share one connection. The query is split from the path at '?', so the echoed GET
// reads "x=1&y=2" as its own part, and the POST shows two spaces where its empty query stands.
TEST_F(H2ServeTest, AnswersConcurrentStreamsAndHead) {
  Client client({{"GET", "/api/v1/health?x=1&y=2", ""},
                 {"POST", "/api/v1/sessions", "{\"task\":\"é\"}"},
                 {"HEAD", "/api/v1/health", ""}});
  run(talk(client, client_));
  ASSERT_EQ(client.ids.size(), 3U);
  Answer& get = client.answers[client.ids[0]];
  EXPECT_TRUE(get.closed);
  EXPECT_EQ(get.headers[":status"], "200");
  EXPECT_EQ(get.body, "GET /api/v1/health x=1&y=2 ");
  EXPECT_EQ(get.headers["content-length"], std::to_string(get.body.size()));

  Answer& post = client.answers[client.ids[1]];
  EXPECT_EQ(post.body, "POST /api/v1/sessions  {\"task\":\"é\"}");
  EXPECT_EQ(post.headers["x-over-limit"], "0");

  Answer& head = client.answers[client.ids[2]];
  EXPECT_TRUE(head.closed);
  EXPECT_EQ(head.headers[":status"], "200");
  EXPECT_EQ(head.headers["content-length"], "42");
  EXPECT_EQ(head.data_frames, 0);
  EXPECT_TRUE(head.body.empty());
  EXPECT_TRUE(server_done_);
}

// A streamed body has no length known in advance, so content-length must be missing. Three chunks
// need at least three DATA frames, and an extra empty closing frame is allowed.
TEST_F(H2ServeTest, StreamsABodyInDataFramesBesideOtherStreams) {
  Client client({{"GET", "/stream", ""}, {"GET", "/plain", ""}});
  run(talk(client, client_));
  ASSERT_EQ(client.ids.size(), 2U);
  Answer& streamed = client.answers[client.ids[0]];
  EXPECT_TRUE(streamed.closed);
  EXPECT_EQ(streamed.headers[":status"], "200");
  EXPECT_EQ(streamed.headers["content-type"], "text/event-stream");
  EXPECT_EQ(streamed.headers.count("content-length"), 0U);
  EXPECT_EQ(streamed.body, "onetwothree");
  EXPECT_GE(streamed.data_frames, 3);
  EXPECT_EQ(client.answers[client.ids[1]].body, "GET /plain  ");
  EXPECT_TRUE(server_done_);
}

// Checks both sides of the boundary: ten bytes over the cap arrive cut to the cap and marked,
// while exactly the cap arrives unmarked. The request still gets a 200, since the handler decides
// what to do.
TEST_F(H2ServeTest, BodyPastTheCapReachesTheHandlerMarked) {
  Client client({{"POST", "/upload", std::string(http::kMaxBodyBytes + 10, 'a')},
                 {"POST", "/upload", std::string(http::kMaxBodyBytes, 'b')}});
  run(talk(client, client_));
  ASSERT_EQ(client.ids.size(), 2U);
  Answer& over = client.answers[client.ids[0]];
  EXPECT_EQ(over.headers[":status"], "200");
  EXPECT_EQ(over.headers["x-over-limit"], "1");
  EXPECT_EQ(over.headers["x-body-size"], std::to_string(http::kMaxBodyBytes));
  Answer& at = client.answers[client.ids[1]];
  EXPECT_EQ(at.headers["x-over-limit"], "0");
  EXPECT_EQ(at.headers["x-body-size"], std::to_string(http::kMaxBodyBytes));
}

TEST(H2Serve, MalformedInputEndsTheConnection) {
  // After the preface the server expects frame headers that begin with a 24-bit length. "thi"
  // reads as 0x746869, about 7.6 million, and three 0xff bytes as 16777215, both far above the
  // protocol's default frame limit of 16384.
  const std::vector<std::string> inputs = {
      std::string(kPreface) + "this is not a frame at all, just text\r\n\r\n",
      std::string(kPreface) + std::string(64, '\xff'),
      std::string(kPreface),  // then the client leaves
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket socket(io);
    bool done = false;
    bool eof = false;
    asio::co_spawn(io, serve_then_flag(acceptor, done), asio::detached);
    socket.connect(acceptor.local_endpoint());
    asio::co_spawn(io, send_then_drain(socket, input, eof), asio::detached);
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(done);
    EXPECT_TRUE(eof);
  }
}

// Frames written by hand, for clients that misbehave.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  const std::string& payload) {
  std::string bytes;
  const auto length = static_cast<std::uint32_t>(payload.size());
  // The length is three bytes, highest first, and covers the payload only: the 23 bytes of
  // kGetBlock give 00 00 17.
  for (const int shift : {16, 8, 0}) bytes += static_cast<char>((length >> shift) & 0xff);
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(flags);
  // The stream id takes four bytes in the same order, completing a nine-byte header. Stream 0
  // stands for the connection itself.
  for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>((stream >> shift) & 0xff);
  return bytes + payload;
}

constexpr std::uint8_t kHeaders = 1;
constexpr std::uint8_t kRstStream = 3;
constexpr std::uint8_t kSettings = 4;
// Leaving this flag off a HEADERS frame keeps the request open, which the unfinished-request case
// relies on.
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
// HPACK: GET, http, then :authority and :path as literals (the static
// table's names 1 and 4).
const std::string kGetBlock = "\x82\x86\x01\x09localhost\x04\x08/endless";

// The shortest valid start of a client connection: the preface and an empty SETTINGS frame, 24 + 9
// = 33 bytes.
std::string opening() {
  return std::string(kPreface) + frame(kSettings, 0, 0, "");
}

// Writes `input`, then reads until the server closes the connection.
asio::awaitable<void> write_then_drain(tcp::socket& socket, std::string input, bool& eof) {
  // The sending side stays open after this write, so the read loop can end only through the server
  // or the time cap.
  co_await asio::async_write(socket, asio::buffer(input), kNoThrow);
  std::array<char, 4096> buffer{};
  for (;;) {
    auto [error, size] = co_await socket.async_read_some(asio::buffer(buffer), kNoThrow);
    if (error) break;
  }
  eof = true;
}

// The handler and timeouts are taken by value because the coroutine runs after the caller's
// temporaries are gone. The acceptor and `done` are references and must outlive the io_context
// run.
asio::awaitable<void> serve_with(tcp::acceptor& acceptor, kelto::server::h2::Handler handler,
                                 kelto::server::h2::Timeouts timeouts, bool& done) {
  auto peer = co_await acceptor.async_accept(asio::use_awaitable);
  co_await serve_http2(std::move(peer), "", std::move(handler), timeouts);
  done = true;
}

TEST(H2Serve, TimeoutsEndTheConnection) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::string input;
    kelto::server::h2::Timeouts timeouts;
  };
  // Each case shortens one timeout to 100 ms and sets the other to 60 s, beyond the ten-second
  // run, so only the timeout under test can end the connection. The second case sends complete
  // headers without ending the stream.
  const std::vector<Case> cases = {
      {"silent after the preface", opening(), {seconds(60), milliseconds(100)}},
      {"request never finished",
       opening() + frame(kHeaders, kEndHeaders, 1, kGetBlock),
       {milliseconds(100), seconds(60)}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket socket(io);
    bool done = false;
    bool eof = false;
    asio::co_spawn(io, serve_with(acceptor, echo, test.timeouts, done), asio::detached);
    socket.connect(acceptor.local_endpoint());
    asio::co_spawn(io, write_then_drain(socket, test.input, eof), asio::detached);
    io.run_for(seconds(10));
    EXPECT_TRUE(done);
    EXPECT_TRUE(eof);
  }
}

// Reads until "hello" has come, then closes the connection or resets the
// stream and waits for the producer to stop.
asio::awaitable<void> leave_stream(tcp::socket& socket, bool reset,
                                   std::shared_ptr<std::atomic<bool>> ended) {
  const std::string input = opening() + frame(kHeaders, kEndHeaders | kEndStream, 1, kGetBlock);
  co_await asio::async_write(socket, asio::buffer(input), kNoThrow);
  std::string seen;
  std::array<char, 4096> buffer{};
  // The text may be split between two reads, so the search covers all bytes so far. DATA payloads
  // are not encoded, so it can be found among the raw frames.
  while (seen.find("hello") == std::string::npos) {
    auto [error, size] = co_await socket.async_read_some(asio::buffer(buffer), kNoThrow);
    if (error) co_return;
    seen.append(buffer.data(), size);
  }
  if (!reset) {
    socket.close();
    co_return;
  }
  // The explicit size keeps the leading zero bytes, at which a plain C string would stop. Error
  // code 8 is CANCEL.
  const std::string cancel = frame(kRstStream, 0, 1, std::string("\0\0\0\x08", 4));
  co_await asio::async_write(socket, asio::buffer(cancel), kNoThrow);
  asio::steady_timer poll(socket.get_executor());
  // Waits up to 500 times 10 ms, five seconds, with the connection still open, so that the reset
  // has time to stop the producer before the socket closes.
  for (int waited = 0; waited < 500 && !*ended; ++waited) {
    poll.expires_after(std::chrono::milliseconds(10));
    co_await poll.async_wait(kNoThrow);
  }
  socket.close();
}

// A quiet streamed body must not keep a connection (or a stream) its peer has
// left: the producer is stopped at once, not at its next write.
TEST(H2Serve, PeerLeavingAStreamEndsItsProducer) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "stream reset" : "connection closed");
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket socket(io);
    // Shared because the handler, the producer and the client coroutine each need the flag, and
    // they end at different times.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    kelto::server::h2::Handler handler = [ended](http::Request) -> asio::awaitable<http::Response> {
      co_return kelto::server::testing::endless_response(ended);
    };
    bool done = false;
    asio::co_spawn(io, serve_with(acceptor, handler, {}, done), asio::detached);
    socket.connect(acceptor.local_endpoint());
    asio::co_spawn(io, leave_stream(socket, reset, ended), asio::detached);
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(done);
  }
}

}  // namespace
