#pragma once

// The meta-harness endpoints under /api/v1/meta. The self-improvement surface
// holds no data in this system: the improvement run reports that there is not
// enough, the lists are empty, and accepting or rejecting an edit acknowledges
// the id without looking it up.

#include "http/router.hpp"
#include "session/store.hpp"

namespace kelto::server::routes {

// POST /api/v1/meta/improve
http::HandlerResult meta_improve(session::SessionStore& store, const http::Request& request);
// GET /api/v1/meta/weaknesses
http::HandlerResult meta_weaknesses(session::SessionStore& store, const http::Request& request);
// GET /api/v1/meta/edits
http::HandlerResult meta_edits(session::SessionStore& store, const http::Request& request);
// POST /api/v1/meta/edits/{id}/accept
http::HandlerResult accept_meta_edit(session::SessionStore& store, const http::Request& request);
// POST /api/v1/meta/edits/{id}/reject
http::HandlerResult reject_meta_edit(session::SessionStore& store, const http::Request& request);
// GET /api/v1/meta/ab-tests
http::HandlerResult meta_ab_tests(session::SessionStore& store, const http::Request& request);

}  // namespace kelto::server::routes
