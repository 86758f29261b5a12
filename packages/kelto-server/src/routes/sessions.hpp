#pragma once

// Handlers of the endpoints under /api/v1/sessions (the live stream aside).
// The application state every handler receives is the session store.

#include <boost/asio/awaitable.hpp>

#include "http/router.hpp"
#include "session/manager.hpp"
#include "session/store.hpp"

namespace kelto::server::routes {

// GET /api/v1/sessions
http::HandlerResult list_sessions(session::SessionStore& store, const http::Request& request);

// POST /api/v1/sessions. Answers only once the session's run has ended, so it
// is a coroutine; the request is read before the first suspension.
boost::asio::awaitable<http::HandlerResult> create_session(session::SessionStore& store,
                                                           const http::Request& request,
                                                           log::Sink log = log::process_sink());

// GET /api/v1/sessions/{id}
http::HandlerResult get_session(session::SessionStore& store, const http::Request& request);

// DELETE /api/v1/sessions/{id}
http::HandlerResult delete_session(session::SessionStore& store, const http::Request& request);

// GET /api/v1/sessions/{id}/checkpoints
http::HandlerResult session_checkpoints(session::SessionStore& store, const http::Request& request);

// POST /api/v1/sessions/{id}/pause
http::HandlerResult pause_session(session::SessionStore& store, const http::Request& request);

// POST /api/v1/sessions/{id}/resume
http::HandlerResult resume_session(session::SessionStore& store, const http::Request& request);

}  // namespace kelto::server::routes
