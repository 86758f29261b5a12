#include "net/http1/session.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "http/host.hpp"
#include "net/deadline.hpp"
#include "net/memory.hpp"

namespace kelto::server::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using BeastRequest = bhttp::request<bhttp::string_body>;
using Parser = bhttp::request_parser<bhttp::string_body>;
// The connection's own socket: with deadlines kept per connection, Beast's
// stream layer over it would only add its bookkeeping to every transfer.
using Socket = asio::ip::tcp::socket;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A read buffer that grew past this for a large body shrinks back after it.
constexpr std::size_t kKeptReadBufferBytes = 64 * 1024;

// The request without its body, taken as soon as the header is read: the
// parser adds a chunked body's trailer fields to the same fields, and those
// are not merged into the header (they come after the body, past every check).
http::Request to_request(const BeastRequest& message) {
  http::Request request;
  request.method = http::method_from_name(message.method_string());
  http::set_target(request, message.target());
  request.headers.reserve(8);
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// A field a handler set is written only when it cannot break the framing.
bool writable(std::string_view text) {
  // One pass: find_first_of would search the set once per character.
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
}

// The status line and header block of an answer whose body length is known.
std::string head_of(const http::Response& response, unsigned version, bool keep_alive) {
  std::string head;
  head.reserve(128 + response.headers.size() * 64);
  head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += bhttp::obsolete_reason(static_cast<bhttp::status>(response.status));
  head += "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    if (name.empty() || !writable(name) || !writable(value)) continue;
    has_length = has_length || beast::iequals(name, "content-length");
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  if (!has_length) {
    head += "content-length: ";
    head += std::to_string(response.head_length ? *response.head_length : response.body.size());
    head += "\r\n";
  }
  if (version == 10 && keep_alive) head += "connection: keep-alive\r\n";
  if (version != 10 && !keep_alive) head += "connection: close\r\n";
  head += "\r\n";
  return head;
}

// Writes a whole answer in one gathered write; false if the write failed.
asio::awaitable<bool> write_whole(Socket& socket, Deadline& deadline,
                                  const http::Response& response, unsigned version, bool keep_alive,
                                  std::chrono::steady_clock::duration timeout) {
  const auto head = head_of(response, version, keep_alive);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(response.body)};
  // Most answers fit in the socket's send buffer: written at once, they cost
  // no suspension. Only on a non-blocking socket, where this never waits.
  beast::error_code error;
  std::size_t written = 0;
  if (socket.non_blocking()) {
    written = socket.write_some(buffers, error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      error = {};
    } else if (error) {
      co_return false;
    }
    if (written == asio::buffer_size(buffers)) co_return true;
  }
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
  rest.consume(written);
  deadline.expires_after(timeout);
  std::tie(error, std::ignore) = co_await asio::async_write(socket, rest, kTuple);
  co_return !error;
}

// An answer the transport gives on its own, before the core sees a request.
http::Response refusal(bhttp::status status) {
  return http::text_response(static_cast<int>(status), std::string(bhttp::obsolete_reason(status)));
}

// A streamed body's chunks, each written as an HTTP/1.1 chunk (or as plain
// bytes to an HTTP/1.0 peer, whose body then ends with the connection).
class ChunkWriter final : public http::ChunkSink {
 public:
  ChunkWriter(Socket& socket, Deadline& deadline, bool chunked,
              std::chrono::steady_clock::duration timeout)
      : socket_(socket), deadline_(deadline), chunked_(chunked), timeout_(timeout) {}

  asio::awaitable<bool> write(std::string chunk) override {
    if (failed_) co_return false;
    if (chunk.empty()) co_return true;  // an empty chunk would end the body
    // A peer that reads nothing for this long is treated as gone.
    deadline_.expires_after(timeout_);
    beast::error_code error;
    if (chunked_) {
      std::tie(error, std::ignore) =
          co_await asio::async_write(socket_, bhttp::make_chunk(asio::buffer(chunk)), kTuple);
    } else {
      std::tie(error, std::ignore) =
          co_await asio::async_write(socket_, asio::buffer(chunk), kTuple);
    }
    deadline_.expires_never();
    failed_ = static_cast<bool>(error);
    co_return !failed_;
  }

  // Ends the body; false when the connection cannot carry another request.
  asio::awaitable<bool> finish() {
    if (failed_ || !chunked_) co_return false;
    deadline_.expires_after(timeout_);
    auto [error, count] = co_await asio::async_write(socket_, bhttp::make_chunk_last(), kTuple);
    co_return !error;
  }

 private:
  Socket& socket_;
  Deadline& deadline_;
  bool chunked_;
  std::chrono::steady_clock::duration timeout_;
  bool failed_ = false;
};

// Reads from the peer while a body streams, so that a peer that leaves is
// noticed at once rather than at the body's next write, which may be many
// seconds away. What the peer sends meanwhile (a pipelined request) stays in
// `buffer` for after the body; once `limit` bytes wait there, the peer is no
// longer read and only a failed write tells that it left. `left` records an
// end of input even when the body ended first: it is seen only once, so the
// connection must not wait for another request.
asio::awaitable<void> until_peer_leaves(Socket& socket, beast::flat_buffer& buffer,
                                        std::size_t limit, bool& left) {
  while (buffer.size() < limit) {
    auto [error, count] = co_await socket.async_read_some(buffer.prepare(4096), kTuple);
    buffer.commit(count);
    if (error) {
      left = error != asio::error::operation_aborted;
      co_return;
    }
  }
  asio::steady_timer never(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await never.async_wait(kTuple);
}

// Writes a streamed answer: the header first, then the body as it is produced.
// Returns whether the connection can go on.
asio::awaitable<bool> write_streamed(Socket& socket, Deadline& deadline, beast::flat_buffer& buffer,
                                     http::Response response, unsigned version, bool keep_alive,
                                     const Http1Limits& limits) {
  using namespace asio::experimental::awaitable_operators;
  const auto timeout = limits.request_timeout;
  const bool chunked = version >= 11;
  bhttp::response<bhttp::empty_body> header{static_cast<bhttp::status>(response.status), version};
  for (auto& [name, value] : response.headers) header.insert(name, value);
  header.keep_alive(keep_alive && chunked);
  header.chunked(chunked);
  bhttp::response_serializer<bhttp::empty_body> serializer{header};
  deadline.expires_after(timeout);
  auto [error, count] = co_await bhttp::async_write_header(socket, serializer, kTuple);
  deadline.expires_never();
  if (error) co_return false;
  ChunkWriter writer(socket, deadline, chunked, timeout);
  bool left = false;
  const auto ended = co_await (response.stream->produce(writer) ||
                               until_peer_leaves(socket, buffer, limits.header_bytes, left));
  if (ended.index() == 1) co_return false;  // the peer left
  const bool finished = co_await writer.finish();
  co_return finished&& keep_alive && !left;
}

// What parsing may hold and read beyond what the parser's own limits bound.
struct ParseBounds {
  // Bytes the parser may need at once: it takes a chunk-size line with its
  // extensions, and the trailer section, only whole. Past it: header_limit.
  std::size_t held;
  // Bytes fed that are not body data (a chunked body's framing). Past it:
  // body_limit.
  std::size_t framing;
};

// No framing bound: a header has none, and the parser's header limit bounds it.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// Feeds the parser what the buffer holds, reading more only when it needs
// more, until `done(parser)`. The steps of Beast's read, without a composed
// operation wrapped around each of them: most requests arrive whole in one
// read, and then parsing them costs no suspension at all.
template <class Done>
asio::awaitable<beast::error_code> parse_until(Socket& socket, beast::flat_buffer& buffer,
                                               Parser& parser, ParseBounds bounds, Done done) {
  beast::error_code error;
  std::size_t fed = 0;
  while (!done(parser)) {
    if (buffer.size() != 0) {
      // At most `held` bytes at a time, so that a line longer than that can
      // never end, whether it arrives in pieces or whole.
      const auto used = parser.put(asio::buffer(buffer.data(), bounds.held), error);
      buffer.consume(used);
      fed += used;
      if (error && error != bhttp::error::need_more) co_return error;
      error = {};
      if (fed - parser.get().body().size() > bounds.framing) co_return bhttp::error::body_limit;
      if (used != 0) continue;
      if (buffer.size() >= bounds.held) co_return bhttp::error::header_limit;
    }
    auto [read_error, count] =
        co_await socket.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)), kTuple);
    buffer.commit(count);
    if (read_error == asio::error::eof) {
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      parser.put_eof(error);  // a request cut short: partial_message
      co_return error;
    }
    if (read_error) co_return read_error;
  }
  co_return error;
}

void close(Socket& socket) {
  beast::error_code ignored;
  socket.shutdown(Socket::shutdown_both, ignored);
  socket.close(ignored);
}

// A request whose header leaves its framing or its host in doubt: 400.
// A transfer coding other than one `chunked` leaves where the body ends to
// guesswork, and a proxy in front may guess otherwise and pass on a request
// hidden in the body; HTTP/1.0 predates transfer codings. HTTP/1.1 names its
// host in exactly one Host field; HTTP/1.0 may leave it out.
std::optional<bhttp::status> header_refusal(const Parser& parser) {
  const auto& message = parser.get();
  const bool http10 = message.version() < 11;
  const auto hosts = message.count(bhttp::field::host);
  if (hosts > 1 || (hosts == 0 && !http10)) return bhttp::status::bad_request;
  const auto [first, last] = message.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return std::nullopt;
  if (http10 || !parser.chunked()) return bhttp::status::bad_request;
  std::size_t codings = 0;
  for (auto field = first; field != last; ++field) {
    const bhttp::opt_token_list list{field->value()};
    if (!bhttp::validate_list(list)) return bhttp::status::bad_request;
    for (const auto coding : list) {
      if (!beast::iequals(coding, "chunked")) return bhttp::status::bad_request;
      ++codings;
    }
  }
  if (codings != 1) return bhttp::status::bad_request;
  return std::nullopt;
}

// HTTP/1.0 knows no interim answers: its Expect is ignored.
bool expects_continue(const BeastRequest& message) {
  return message.version() >= 11 && beast::iequals(message[bhttp::field::expect], "100-continue");
}

asio::awaitable<bool> write_continue(Socket& socket) {
  constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  auto [error, count] = co_await asio::async_write(socket, asio::buffer(kContinue), kTuple);
  co_return !error;
}

std::uint16_t local_port(const Socket& socket) {
  beast::error_code ignored;
  return socket.local_endpoint(ignored).port();
}

std::optional<bhttp::status> refusal_for(const beast::error_code& error) {
  if (error == bhttp::error::header_limit) return bhttp::status::request_header_fields_too_large;
  if (error.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
      error != bhttp::error::end_of_stream && error != bhttp::error::partial_message) {
    return bhttp::status::bad_request;
  }
  return std::nullopt;  // the peer left or was too slow: nobody to answer
}

}  // namespace

asio::awaitable<void> run_http1_session(beast::tcp_stream stream, std::string first_bytes,
                                        RequestHandler handler, Http1Options options) {
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(first_bytes.size()), asio::buffer(first_bytes)));
  // The stream's own timer would be armed around every read and write; one
  // deadline per connection, swept per thread, guards them all instead.
  stream.expires_never();
  Socket& socket = stream.socket();
  std::optional<Deadline> deadline(std::in_place, socket);
  // Writes that cannot finish at once say so instead of waiting (see write_whole).
  beast::error_code mode_error;
  socket.non_blocking(true, mode_error);
  for (;;) {
    if (buffer.size() == 0) {
      deadline->expires_after(options.limits.idle_timeout);
      auto [error, count] = co_await socket.async_read_some(buffer.prepare(4096), kTuple);
      buffer.commit(count);
      if (error) break;
    }
    Parser parser;
    const auto held = options.limits.header_bytes;
    parser.header_limit(static_cast<std::uint32_t>(held));
    // The declared length is judged below, after the header: an over-long body
    // still gets an answer from the core.
    parser.body_limit(boost::none);
    deadline->expires_after(options.limits.request_timeout);
    parser.eager(false);  // the header alone first
    beast::error_code error =
        co_await parse_until(socket, buffer, parser, {held, kUnbounded},
                             [](const Parser& p) { return p.is_header_done(); });
    std::optional<bhttp::status> refused;
    if (!error) refused = header_refusal(parser);
    bool over_limit = false;
    std::optional<LargeBodyShare> share;  // held until the answer is written
    http::Request request;
    if (!error && !refused) {
      request = to_request(parser.get());
      const auto length = parser.content_length();
      // A declared body past the limit is never read: the core answers from
      // the header alone, and the connection closes after the answer.
      const std::size_t limit = http::body_limit(request.path);
      over_limit = length && *length > limit;
      // Large bodies held across the connections are bounded: one past the
      // bound is refused before it is read, for its client to send again.
      // Bodies any route takes (2 MiB) are not counted; one of no declared
      // length counts as the most it may be.
      if (!over_limit && limit > http::kMaxBodyBytes && !parser.is_done() &&
          (!length || *length > http::kMaxBodyBytes)) {
        share = LargeBodyShare::take(length ? static_cast<std::size_t>(*length) : limit);
        if (!share) {
          auto busy = http::text_response(503, "too many large requests at once: send it again");
          busy.headers.emplace_back("retry-after", "1");
          co_await write_whole(socket, *deadline, busy, 11, false, options.limits.request_timeout);
          break;
        }
      }
      if (!over_limit && !parser.is_done()) {
        // A client waiting for leave to send the body gets it, unless the
        // body has begun to arrive anyway.
        if (buffer.size() == 0 && expects_continue(parser.get()) &&
            !co_await write_continue(socket)) {
          break;
        }
        parser.body_limit(limit);  // bounds chunked bodies
        parser.eager(true);
        error = co_await parse_until(socket, buffer, parser, {held, limit},
                                     [](const Parser& p) { return p.is_done(); });
        if (error == bhttp::error::body_limit) {
          over_limit = true;
          error = {};
        }
      }
    }
    if (error) refused = refusal_for(error);
    if (error || refused) {
      if (refused) {
        co_await write_whole(socket, *deadline, refusal(*refused), 11, false,
                             options.limits.request_timeout);
      }
      break;
    }
    auto& message = parser.get();
    // An upgrade under a foreign Host goes to the core instead, which refuses it.
    if (options.upgrade && !over_limit && beast::websocket::is_upgrade(message) &&
        path_of(message.target()) == options.upgrade_path &&
        http::names_this_server(message[bhttp::field::host], local_port(socket))) {
      deadline.reset();  // the WebSocket layer keeps its own timeouts
      socket.non_blocking(false, mode_error);
      co_await options.upgrade(std::move(stream), parser.release(), std::move(buffer));
      co_return;
    }
    const bool keep_alive = message.keep_alive() && !over_limit;
    const unsigned version = message.version();
    deadline->expires_never();
    request.body = std::move(message.body());
    request.body_over_limit = over_limit;
    const std::size_t body_bytes = request.body.size();
    large_body_taken(body_bytes);
    auto response = co_await handler(std::move(request));
    // What a large body took is given back: the read buffer's room, then the
    // allocator's.
    if (buffer.capacity() > kKeptReadBufferBytes && buffer.size() < kKeptReadBufferBytes) {
      buffer.shrink_to_fit();
    }
    give_back_after(body_bytes);
    if (response.stream) {
      const bool go_on = co_await write_streamed(socket, *deadline, buffer, std::move(response),
                                                 version, keep_alive, options.limits);
      if (!go_on) break;
      continue;
    }
    const bool written = co_await write_whole(socket, *deadline, response, version, keep_alive,
                                              options.limits.request_timeout);
    if (!written || !keep_alive) break;
  }
  close(socket);
}

}  // namespace kelto::server::net
