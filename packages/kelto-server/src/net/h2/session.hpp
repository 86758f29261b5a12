#pragma once

// The HTTP/2 transport: a cleartext connection that opened with the HTTP/2
// preface, served by an nghttp2 server session that we feed from our own
// socket. Every complete request stream becomes an http::Request for the
// handler; its http::Response goes back on the same stream.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/handler.hpp"

namespace kelto::server::h2 {

using Handler = net::RequestHandler;

// Advertised in the server's SETTINGS. nghttp2 refuses streams past the first;
// we reset a stream whose header list grows past the second.
inline constexpr std::uint32_t kMaxConcurrentStreams = 100;
inline constexpr std::uint32_t kMaxHeaderListBytes = 16 * 1024;

// What one connection may hold for a peer that does not keep up. A complete
// request waits for its handler while the connection's answers not yet sent
// reach the first, or while the second number of handlers runs (an answer's
// size is known only once it exists, so this bounds what they may add).
inline constexpr std::size_t kMaxQueuedAnswerBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxRunningHandlers = 4;
// Request bodies: a stream may send its window's worth unasked, and gets
// credit for more as its bytes are buffered while the connection holds less
// than the limit. Past it only the oldest stream still sending gets credit
// (so that one upload always completes); the others get theirs as bodies are
// released, when their handlers finish. The window is the protocol's initial
// one: a client may send before our settings arrive, and a smaller window
// would leave it below zero, which some clients cannot handle.
inline constexpr std::uint32_t kStreamWindowBytes = 65535;
inline constexpr std::size_t kMaxBufferedBodyBytes = 4 * 1024 * 1024;

// Past any, the connection is ended with GOAWAY and closed.
struct Timeouts {
  // From a request's first frame to its last.
  std::chrono::steady_clock::duration request = std::chrono::seconds(30);
  // How long a connection without streams may send nothing.
  std::chrono::steady_clock::duration idle = std::chrono::seconds(60);
  // How long answer bytes may wait without any of them moving to the peer
  // (no flow-control credit, or a socket the peer does not read). When a
  // write is what is stuck, the connection is closed without GOAWAY: it would
  // not get through.
  std::chrono::steady_clock::duration stall = std::chrono::seconds(30);
};

// Serves the connection until the peer leaves, the session has nothing left to
// read or write, a timeout passes, or the input is malformed (answered by GOAWAY where nghttp2
// can, then closed). `first_bytes` are the bytes already read from the socket,
// the preface included. Handlers run as tasks on the caller's executor, so run
// this on a strand (or a one-thread context): the session is not thread-safe.
// Never throws for anything the peer sends.
boost::asio::awaitable<void> serve_http2(boost::asio::ip::tcp::socket socket,
                                         std::string first_bytes, Handler handler,
                                         Timeouts timeouts);
// With the default timeouts: the listener's net::Http2Entry.
boost::asio::awaitable<void> serve_http2(boost::asio::ip::tcp::socket socket,
                                         std::string first_bytes, Handler handler);

}  // namespace kelto::server::h2
