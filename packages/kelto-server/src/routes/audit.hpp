#pragma once

// Read-only audit views of one session, under /api/v1/sessions/{id}/audit.
// An unknown session is not an error: each view answers 200 with its own
// "not found" form.

#include <nlohmann/json.hpp>

#include "http/router.hpp"
#include "session/store.hpp"

namespace kelto::server::routes {

// "active" when the run applied at least one intervention, else "passive".
const char* harness_effectiveness(const session::SessionRecord& record) noexcept;

// GET /api/v1/sessions/{id}/audit
http::HandlerResult session_audit(session::SessionStore& store, const http::Request& request);
// GET /api/v1/sessions/{id}/audit/report
http::HandlerResult audit_report(session::SessionStore& store, const http::Request& request);
// GET /api/v1/sessions/{id}/audit/export
http::HandlerResult audit_export(session::SessionStore& store, const http::Request& request);
// GET /api/v1/sessions/{id}/audit/replay
http::HandlerResult audit_replay(session::SessionStore& store, const http::Request& request);

}  // namespace kelto::server::routes
