#pragma once

// The cross-origin layer. The dashboard API is local and open: any origin, any
// method, any request header, without credentials.

#include "http/request.hpp"
#include "http/response.hpp"

namespace kelto::server::http {

// An OPTIONS request carrying "access-control-request-method".
bool is_preflight(const Request& request) noexcept;

// The layer's own answer to a preflight, whatever the path: 200, empty body.
Response preflight_response();

// Adds the fields every answer carries: "access-control-allow-origin: *" and
// the "vary" field naming the request fields a preflight depends on.
void allow_any_origin(Response& response);

}  // namespace kelto::server::http
