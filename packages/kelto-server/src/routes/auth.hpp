#pragma once

// Authentication settings under /api/v1/auth. The server runs in local mode:
// no identity provider is connected, no request is authenticated, and changes
// are acknowledged by echoing them without being stored.

#include "http/router.hpp"
#include "session/store.hpp"

namespace kelto::server::routes {

// GET /api/v1/auth/config
http::HandlerResult auth_config(session::SessionStore& store, const http::Request& request);
// PUT /api/v1/auth/config
http::HandlerResult update_auth_config(session::SessionStore& store, const http::Request& request);
// GET /api/v1/auth/status
http::HandlerResult auth_status(session::SessionStore& store, const http::Request& request);
// GET /api/v1/auth/users
http::HandlerResult auth_users(session::SessionStore& store, const http::Request& request);
// POST /api/v1/auth/users
http::HandlerResult invite_auth_user(session::SessionStore& store, const http::Request& request);
// DELETE /api/v1/auth/users/{email}
http::HandlerResult remove_auth_user(session::SessionStore& store, const http::Request& request);
// POST /api/v1/auth/test
http::HandlerResult test_auth_connection(session::SessionStore& store,
                                         const http::Request& request);

}  // namespace kelto::server::routes
