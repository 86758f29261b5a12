#pragma once

// GET /api/v1/sessions/{id}/stream: a session's events as server-sent events.

#include <chrono>
#include <optional>

#include "http/response.hpp"
#include "session/event_channel.hpp"

namespace kelto::server::routes {

// After this long without an event, a ":" comment keeps the stream alive.
inline constexpr std::chrono::seconds kStreamKeepAlive{15};

// The streamed body: one "data: <event JSON>" event per agent event, events
// lost to lag skipped, until the channel closes or the client goes away.
// Without a listener (an unknown session) the body ends at once.
http::Response event_stream_response(
    std::optional<session::SessionListener> listener,
    std::chrono::steady_clock::duration keep_alive = kStreamKeepAlive);

}  // namespace kelto::server::routes
