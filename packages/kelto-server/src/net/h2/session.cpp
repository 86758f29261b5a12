#include "net/h2/session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/memory.hpp"

namespace kelto::server::h2 {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

using Clock = std::chrono::steady_clock;

struct Stream {
  http::Request request;
  Clock::time_point begun = Clock::now();
  bool complete = false;                    // the request's last frame has come
  bool dispatched = false;                  // the request is with the handler
  std::size_t body_bytes = 0;               // of the request body, held until dispatch
  std::size_t withheld = 0;                 // body bytes not yet credited to the stream
  http::Method method = http::Method::get;  // kept: `request` moves to the handler
  std::size_t header_bytes = 0;
  http::Response response;
  std::size_t sent = 0;    // body bytes handed to nghttp2 so far
  std::size_t unsent = 0;  // answer bytes queued and not yet handed to nghttp2
  // A streamed body: chunks not yet sent wait in `outgoing` (from `sent` on).
  std::string outgoing;
  bool streaming = false;
  bool finished = false;
  // Expires when the stream or the connection ends, so that a streamed body's
  // producer stops at once instead of at its next write.
  std::shared_ptr<asio::steady_timer> gone;
};

// Makes every present and future wait on `timer` complete at once.
void expire_now(asio::steady_timer& timer) {
  timer.expires_at(Clock::time_point::min());
}

// Chunks a streamed body may have waiting for a peer that does not read; past
// this the stream's producer is told the peer is gone.
constexpr std::size_t kMaxQueuedBodyBytes = 1024 * 1024;

std::string_view view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Fields that describe an HTTP/1.1 connection and are not allowed in HTTP/2.
bool connection_specific(std::string_view name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "transfer-encoding" || name == "upgrade";
}

nghttp2_nv make_nv(const std::string& name, const std::string& value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Handler handler, Timeouts timeouts)
      : socket_(std::move(socket)),
        handler_(std::move(handler)),
        timeouts_(timeouts),
        wake_(socket_.get_executor()),
        watchdog_(socket_.get_executor()) {
    wake_.expires_at(Clock::time_point::max());
  }
  ~Connection() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  asio::awaitable<void> run(std::string first_bytes) {
    using namespace asio::experimental::awaitable_operators;
    if (!start()) co_return;
    co_await (read_loop(std::move(first_bytes)) && write_loop() && watch());
  }

 private:
  bool start() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
    nghttp2_option* options = nullptr;
    if (nghttp2_option_new(&options) != 0) {
      nghttp2_session_callbacks_del(callbacks);
      return false;
    }
    // Credit for request bodies follows what we hold of them (see on_data_chunk).
    nghttp2_option_set_no_auto_window_update(options, 1);
    const int created = nghttp2_session_server_new2(&session_, callbacks, this, options);
    nghttp2_option_del(options);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) return false;
    static_assert(kStreamWindowBytes == NGHTTP2_INITIAL_WINDOW_SIZE, "no setting needed");
    const std::array<nghttp2_settings_entry, 2> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListBytes},
    }};
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) ==
           0;
  }

  // Hands bytes to the session; false when it cannot go on (a fatal error).
  bool feed(const char* data, std::size_t size) {
    const auto consumed =
        nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(data), size);
    return consumed >= 0;
  }

  asio::awaitable<void> read_loop(std::string first_bytes) {
    bool ok = feed(first_bytes.data(), first_bytes.size());
    std::array<char, 16 * 1024> buffer{};
    while (ok && !stop_ && nghttp2_session_want_read(session_) != 0) {
      wake();
      auto [error, size] = co_await socket_.async_read_some(asio::buffer(buffer), kNoThrow);
      if (error || stop_) break;
      last_input_ = Clock::now();
      ok = feed(buffer.data(), size);
    }
    if (!ok) stop_ = true;
    reading_done_ = true;
    // Nobody is left to read what the streamed bodies would still send.
    end_streamed_bodies();
    wake();
  }

  asio::awaitable<void> write_loop() {
    while (!stop_) {
      co_await flush();
      if (stop_) break;
      // What went out may make room for waiting requests. Past the end of
      // input, with no task left, nothing more can be answered or sent (the
      // peer can grant no more credit): requests still waiting are dropped,
      // as are answers the windows hold back.
      dispatch_ready();
      const bool wants =
          nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0;
      if (!wants || (reading_done_ && pending_ == 0)) break;
      co_await wake_.async_wait(kNoThrow);
      co_await gather_answers();
    }
    stop_ = true;
    end_streamed_bodies();
    watchdog_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Handlers run a few at a time, each one finishing starting the next: lets
  // those under way answer first, so that their answers go out in one write
  // rather than a few per write. Stops as soon as a turn brings no answer (a
  // handler that takes its time).
  asio::awaitable<void> gather_answers() {
    while (running_ > 0 && !stop_) {
      const auto before = answered_;
      co_await asio::post(socket_.get_executor(), asio::use_awaitable);
      if (answered_ == before) break;
    }
  }

  // Writes everything the session has to send, gathered into few writes: one
  // segment per answer rather than one per frame.
  asio::awaitable<void> flush() {
    for (;;) {
      outgoing_.clear();
      const std::size_t queued = answer_bytes_;
      while (outgoing_.size() < kWriteBatchBytes) {
        const std::uint8_t* data = nullptr;
        const auto size = nghttp2_session_mem_send(session_, &data);
        if (size < 0) {
          stop_ = true;
          co_return;
        }
        if (size == 0) break;
        // nghttp2 keeps `data` valid only until the next mem_send.
        outgoing_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
      }
      if (outgoing_.empty()) co_return;
      const auto now = Clock::now();
      if (answer_bytes_ < queued) moved_at_ = now;
      writing_ = true;
      write_began_ = now;
      watch_by(now + timeouts_.stall);
      auto [error, written] =
          co_await asio::async_write(socket_, asio::buffer(outgoing_), kNoThrow);
      writing_ = false;
      if (error) {
        stop_ = true;
        co_return;
      }
    }
  }

  void wake() { wake_.cancel(); }

  // Enforces the timeouts: a request must be complete within
  // `timeouts_.request` of its first frame, a connection without streams may
  // stay silent for `timeouts_.idle`, and queued answer bytes may go
  // `timeouts_.stall` without any moving to the peer. Either way the
  // connection goes, as an HTTP/1.1 one would. Sleeps until the earliest
  // deadline and checks again, so activity in between costs nothing.
  asio::awaitable<void> watch() {
    while (!stop_) {
      const auto now = Clock::now();
      if (stall_deadline() <= now) {
        if (writing_) {
          // The peer reads nothing: a GOAWAY would wait behind the rest.
          stop_ = true;
          boost::system::error_code ignored;
          socket_.close(ignored);
          co_return;
        }
        end_session();
      } else if (!ending_ && timeout_deadline() <= now) {
        end_session();
      }
      watchdog_.expires_at(
          std::min(stall_deadline(), ending_ ? Clock::time_point::max() : timeout_deadline()));
      co_await watchdog_.async_wait(kNoThrow);
    }
  }

  // GOAWAY, then the write loop closes the connection once it is out.
  void end_session() {
    ending_ = true;
    nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
    wake();
  }

  Clock::time_point timeout_deadline() const {
    auto due = Clock::time_point::max();
    for (const auto& [id, stream] : streams_) {
      if (!stream.complete) due = std::min(due, stream.begun + timeouts_.request);
    }
    if (streams_.empty() && pending_ == 0) due = std::min(due, last_input_ + timeouts_.idle);
    return due;
  }

  // After GOAWAY only a write that does not finish counts: the queued answers
  // are not going out any more.
  Clock::time_point stall_deadline() const {
    auto due = Clock::time_point::max();
    if (writing_) due = write_began_ + timeouts_.stall;
    if (answer_bytes_ > 0 && !ending_) due = std::min(due, moved_at_ + timeouts_.stall);
    return due;
  }

  // A new deadline may come before the one the watchdog sleeps to.
  void watch_by(Clock::time_point due) {
    if (due < watchdog_.expiry()) watchdog_.cancel();
  }

  void queue_answer_bytes(Stream& stream, std::size_t count) {
    if (answer_bytes_ == 0) {
      // Waiting starts now, however long ago anything last moved.
      moved_at_ = Clock::now();
      watch_by(moved_at_ + timeouts_.stall);
    }
    stream.unsent += count;
    answer_bytes_ += count;
  }

  void answer_bytes_sent(Stream& stream, std::size_t count) {
    stream.unsent -= count;
    answer_bytes_ -= count;
  }

  void end_streamed_bodies() {
    for (auto& [id, stream] : streams_) {
      if (stream.gone) expire_now(*stream.gone);
    }
  }

  class StreamSink final : public http::ChunkSink {
   public:
    StreamSink(std::shared_ptr<Connection> connection, std::int32_t id)
        : connection_(std::move(connection)), id_(id) {}
    asio::awaitable<bool> write(std::string chunk) override {
      co_return connection_->push(id_, std::move(chunk));
    }

   private:
    std::shared_ptr<Connection> connection_;
    std::int32_t id_;
  };

  static asio::awaitable<void> produce(std::shared_ptr<Connection> self, std::int32_t id,
                                       std::shared_ptr<http::BodyStream> body,
                                       std::shared_ptr<asio::steady_timer> gone) {
    using namespace asio::experimental::awaitable_operators;
    StreamSink sink(self, id);
    try {
      co_await (body->produce(sink) || gone->async_wait(kNoThrow));
    } catch (const std::exception&) {
      // The body ends where the producer failed.
    }
    --self->pending_;
    self->end_body(id);
  }

  Stream* streaming(std::int32_t id) {
    auto found = streams_.find(id);
    if (stop_ || found == streams_.end() || !found->second.streaming) return nullptr;
    return &found->second;
  }

  bool push(std::int32_t id, std::string chunk) {
    Stream* stream = streaming(id);
    if (stream == nullptr) return false;
    if (stream->outgoing.size() - stream->sent > kMaxQueuedBodyBytes) return false;
    if (stream->sent > 0 && stream->sent >= stream->outgoing.size() / 2) {
      // nghttp2 has copied what was sent; drop it rather than let it pile up.
      stream->outgoing.erase(0, stream->sent);
      stream->sent = 0;
    }
    stream->outgoing += chunk;
    queue_answer_bytes(*stream, chunk.size());
    nghttp2_session_resume_data(session_, id);
    wake();
    return true;
  }

  void end_body(std::int32_t id) {
    if (Stream* stream = streaming(id)) {
      stream->finished = true;
      nghttp2_session_resume_data(session_, id);
    }
    wake();
  }

  // A complete request goes to its handler in turn, while the connection's
  // queued answers and running handlers leave room (see kMaxQueuedAnswerBytes).
  void complete(std::int32_t id, Stream& stream) {
    stream.complete = true;
    withheld_ -= std::exchange(stream.withheld, 0);  // it sends nothing more
    ready_.push_back(id);
    dispatch_ready();
    grant_withheld_credit();  // another stream may now be the oldest still sending
  }

  void dispatch_ready() {
    while (!stop_ && !ready_.empty() && answer_bytes_ < kMaxQueuedAnswerBytes &&
           running_ < kMaxRunningHandlers) {
      const auto id = ready_.front();
      ready_.pop_front();
      const auto found = streams_.find(id);
      if (found != streams_.end()) dispatch(id, found->second);
    }
  }

  void dispatch(std::int32_t id, Stream& stream) {
    stream.method = stream.request.method;
    stream.dispatched = true;
    // The body goes with the request; it counts until the handler is done.
    const std::size_t body_bytes = std::exchange(stream.body_bytes, 0);
    ++pending_;
    ++running_;
    net::large_body_taken(body_bytes);
    asio::co_spawn(socket_.get_executor(), handler_(std::move(stream.request)),
                   [keep = shared_from_this(), id, body_bytes](std::exception_ptr failure,
                                                               http::Response response) {
                     --keep->pending_;
                     --keep->running_;
                     keep->release_body(body_bytes);
                     net::give_back_after(body_bytes);
                     if (failure) response = http::text_response(500, "internal error");
                     keep->answer(id, std::move(response));
                     keep->dispatch_ready();
                   });
  }

  void release_body(std::size_t count) {
    body_bytes_ -= count;
    grant_withheld_credit();
  }

  // Credit for request body bytes received: at once while the connection
  // holds less than kMaxBufferedBodyBytes, and always for the oldest stream
  // still sending (whatever it holds is bounded by the body limit), so that
  // uploads complete one after another however many streams send at once.
  // Streams past the limit keep their bytes withheld until bodies are released.
  bool may_credit(std::int32_t id) const {
    if (body_bytes_ <= kMaxBufferedBodyBytes) return true;
    for (const auto& [other, stream] : streams_) {
      if (!stream.complete) return other == id;
    }
    return false;
  }

  void grant_withheld_credit() {
    if (withheld_ == 0) return;
    bool oldest = true;
    for (auto& [id, stream] : streams_) {
      if (stream.complete) continue;
      if (stream.withheld > 0 && (oldest || body_bytes_ <= kMaxBufferedBodyBytes)) {
        nghttp2_session_consume_stream(session_, id, stream.withheld);
        withheld_ -= stream.withheld;
        stream.withheld = 0;
      }
      oldest = false;
    }
    wake();  // WINDOW_UPDATE frames to send
  }

  void answer(std::int32_t id, http::Response response) {
    ++answered_;
    auto found = streams_.find(id);
    if (stop_ || found == streams_.end()) {
      wake();
      return;
    }
    Stream& stream = found->second;
    stream.response = std::move(response);
    if (submit(id, stream) != 0) {
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    }
    wake();
  }

  int submit(std::int32_t id, Stream& stream) {
    const http::Response& response = stream.response;
    const bool head = stream.method == http::Method::head;
    std::vector<std::pair<std::string, std::string>> fields;
    fields.reserve(response.headers.size() + 2);
    fields.emplace_back(":status", std::to_string(response.status));
    for (const auto& [name, value] : response.headers) {
      if (!connection_specific(name)) fields.emplace_back(name, value);
    }
    if (response.header("content-length") == nullptr && !(response.stream && !head)) {
      if (head && response.head_length) {
        fields.emplace_back("content-length", std::to_string(*response.head_length));
      } else if (!head) {
        fields.emplace_back("content-length", std::to_string(response.body.size()));
      }
    }
    std::vector<nghttp2_nv> nvs;
    nvs.reserve(fields.size());
    for (const auto& [name, value] : fields) nvs.push_back(make_nv(name, value));
    stream.streaming = !head && response.stream != nullptr;
    if (head || (response.body.empty() && !stream.streaming)) {
      return nghttp2_submit_response(session_, id, nvs.data(), nvs.size(), nullptr);
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = stream.streaming ? &read_streamed_body : &read_body;
    const int submitted = nghttp2_submit_response(session_, id, nvs.data(), nvs.size(), &provider);
    if (submitted == 0 && !stream.streaming) queue_answer_bytes(stream, response.body.size());
    if (submitted == 0 && stream.streaming) {
      ++pending_;
      stream.gone =
          std::make_shared<asio::steady_timer>(socket_.get_executor(), Clock::time_point::max());
      asio::co_spawn(socket_.get_executor(),
                     produce(shared_from_this(), id, response.stream, stream.gone), asio::detached);
    }
    return submitted;
  }

  // --- nghttp2 callbacks: never throw, errors end the stream or connection.

  static Connection& of(void* user_data) { return *static_cast<Connection*>(user_data); }

  static Stream* find(void* user_data, std::int32_t id) {
    auto& streams = of(user_data).streams_;
    auto found = streams.find(id);
    return found == streams.end() ? nullptr : &found->second;
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame,
                              void* user_data) noexcept {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    try {
      auto& connection = of(user_data);
      const auto [added, fresh] = connection.streams_.try_emplace(frame->hd.stream_id);
      if (fresh) connection.watch_by(added->second.begun + connection.timeouts_.request);
      return 0;
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                       std::uint8_t, void* user_data) noexcept {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Stream* stream = find(user_data, frame->hd.stream_id);
    if (stream == nullptr) return 0;
    // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts: 32 bytes per field.
    stream->header_bytes += name_size + value_size + 32;
    if (stream->header_bytes > kMaxHeaderListBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    try {
      const auto key = view(name, name_size);
      const auto text = view(value, value_size);
      http::Request& request = stream->request;
      if (key == ":method") {
        request.method = http::method_from_name(text);
      } else if (key == ":path") {
        http::set_target(request, text);
      } else if (key == ":authority") {
        request.headers.emplace_back("host", text);
      } else if (!key.starts_with(':')) {
        // nghttp2 refuses upper-case field names, so these are lower case.
        request.headers.emplace_back(key, text);
      }
      return 0;
    } catch (...) {
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
  }

  // Connection credit is given back at once: the streams' windows bound what
  // may arrive. Stream credit follows what is kept (see may_credit); bytes
  // past the body limit are dropped, so credited at once and the request
  // reaches its end (and its 413).
  static int on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id,
                           const std::uint8_t* data, std::size_t size, void* user_data) noexcept {
    auto& connection = of(user_data);
    nghttp2_session_consume_connection(session, size);
    Stream* stream = find(user_data, id);
    if (stream == nullptr || stream->request.body_over_limit) {
      nghttp2_session_consume_stream(session, id, size);
      return 0;
    }
    http::Request& request = stream->request;
    const std::size_t kept = std::min(size, http::body_limit(request.path) - request.body.size());
    try {
      request.body.append(view(data, kept));
    } catch (...) {
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    if (kept < size) {
      request.body_over_limit = true;
      nghttp2_session_consume_stream(session, id, size - kept);
    }
    stream->body_bytes += kept;
    connection.body_bytes_ += kept;
    if (connection.may_credit(id)) {
      nghttp2_session_consume_stream(session, id, kept);
    } else {
      stream->withheld += kept;
      connection.withheld_ += kept;
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) noexcept {
    const bool carries_request =
        frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    if (!carries_request || (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    Stream* stream = find(user_data, frame->hd.stream_id);
    if (stream == nullptr || stream->complete) return 0;
    try {
      of(user_data).complete(frame->hd.stream_id, *stream);
      return 0;
    } catch (...) {
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
  }

  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t,
                             void* user_data) noexcept {
    auto& connection = of(user_data);
    auto& streams = connection.streams_;
    const auto found = streams.find(id);
    if (found == streams.end()) return 0;
    Stream& stream = found->second;
    if (stream.gone) expire_now(*stream.gone);
    connection.answer_bytes_ -= stream.unsent;
    connection.withheld_ -= stream.withheld;
    const std::size_t body_bytes = stream.body_bytes;
    if (stream.complete && !stream.dispatched) std::erase(connection.ready_, id);
    streams.erase(found);
    connection.release_body(body_bytes);
    connection.dispatch_ready();
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source,
                           void* user_data) noexcept {
    auto& stream = *static_cast<Stream*>(source->ptr);
    const std::string& body = stream.response.body;
    const std::size_t count = std::min(length, body.size() - stream.sent);
    std::memcpy(buffer, body.data() + stream.sent, count);
    stream.sent += count;
    of(user_data).answer_bytes_sent(stream, count);
    if (stream.sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  static ssize_t read_streamed_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                                    std::size_t length, std::uint32_t* flags,
                                    nghttp2_data_source* source, void* user_data) noexcept {
    auto& stream = *static_cast<Stream*>(source->ptr);
    std::string& queued = stream.outgoing;
    if (stream.sent == queued.size()) {
      queued.clear();
      stream.sent = 0;
      if (!stream.finished) return NGHTTP2_ERR_DEFERRED;
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    const std::size_t count = std::min(length, queued.size() - stream.sent);
    std::memcpy(buffer, queued.data() + stream.sent, count);
    stream.sent += count;
    of(user_data).answer_bytes_sent(stream, count);
    return static_cast<ssize_t>(count);
  }

  static constexpr std::size_t kWriteBatchBytes = 64 * 1024;

  tcp::socket socket_;
  Handler handler_;
  std::string outgoing_;
  Timeouts timeouts_;
  asio::steady_timer wake_;
  asio::steady_timer watchdog_;
  Clock::time_point last_input_ = Clock::now();
  Clock::time_point moved_at_;  // when answer bytes last went out (or began to wait)
  Clock::time_point write_began_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Stream> streams_;  // node-based: data providers point into it
  std::deque<std::int32_t> ready_;          // complete requests waiting for their handler
  std::size_t pending_ = 0;                 // handler and producer tasks not yet done
  std::size_t running_ = 0;                 // handler tasks not yet answered
  std::size_t answered_ = 0;                // handler tasks done, ever
  std::size_t answer_bytes_ = 0;            // queued, not yet handed to nghttp2
  std::size_t body_bytes_ = 0;              // of request bodies not yet released
  std::size_t withheld_ = 0;                // body bytes not yet credited to their streams
  bool writing_ = false;
  bool reading_done_ = false;
  bool ending_ = false;  // GOAWAY submitted
  bool stop_ = false;
};

}  // namespace

asio::awaitable<void> serve_http2(tcp::socket socket, std::string first_bytes, Handler handler,
                                  Timeouts timeouts) {
  auto connection = std::make_shared<Connection>(std::move(socket), std::move(handler), timeouts);
  co_await connection->run(std::move(first_bytes));
}

asio::awaitable<void> serve_http2(tcp::socket socket, std::string first_bytes, Handler handler) {
  return serve_http2(std::move(socket), std::move(first_bytes), std::move(handler), Timeouts{});
}

}  // namespace kelto::server::h2
