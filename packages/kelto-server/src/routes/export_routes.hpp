#pragma once

// Export and alerting under /api/v1/export: where session data and alerts
// could be sent. No outside service is contacted: every target is disabled,
// tests fail with a fixed message, exports are only acknowledged and changes
// are echoed without being stored.

#include "http/router.hpp"
#include "session/store.hpp"

namespace kelto::server::routes {

// GET /api/v1/export/configs
http::HandlerResult export_configs(session::SessionStore& store, const http::Request& request);
// PUT /api/v1/export/configs (target from ?target=, else the body's "target" text)
http::HandlerResult update_export_config(session::SessionStore& store,
                                         const http::Request& request);
// POST /api/v1/export/test/{target}
http::HandlerResult test_export_target(session::SessionStore& store, const http::Request& request);
// POST /api/v1/export/trigger
http::HandlerResult trigger_export(session::SessionStore& store, const http::Request& request);
// GET /api/v1/export/alerting
http::HandlerResult alerting_config(session::SessionStore& store, const http::Request& request);
// PUT /api/v1/export/alerting
http::HandlerResult update_alerting_config(session::SessionStore& store,
                                           const http::Request& request);

}  // namespace kelto::server::routes
