#pragma once

// GET /ws: a client subscribes to one session's live events and may ask for a
// pause or a resume.

#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "session/store.hpp"

namespace kelto::server::ws {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The largest message a client may send; a longer one ends the connection.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
// A connection that answers no ping for this long is closed.
inline constexpr std::chrono::seconds kIdleTimeout{60};

// Completes the handshake for the upgrade request, then runs the protocol
// until the client unsubscribes or leaves, or the session's channel closes.
boost::asio::awaitable<void> serve_websocket(session::SessionStore store,
                                             boost::beast::tcp_stream stream,
                                             UpgradeRequest request);

}  // namespace kelto::server::ws
