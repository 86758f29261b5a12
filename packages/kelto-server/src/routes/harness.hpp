#pragma once

// The endpoints under /api/v1/harness: what the server can build (version,
// agent types, presets, observers, detectors, strategies), an acknowledged
// but unkept configuration update, and the still-empty efficacy views. None
// of them touches the session store.

#include <nlohmann/json.hpp>

#include "http/router.hpp"
#include "session/store.hpp"

namespace kelto::server::routes {

// GET /api/v1/harness
http::HandlerResult harness_info(session::SessionStore& store, const http::Request& request);
// PUT /api/v1/harness
http::HandlerResult update_harness(session::SessionStore& store, const http::Request& request);
// GET /api/v1/harness/versions
http::HandlerResult harness_versions(session::SessionStore& store, const http::Request& request);
// GET /api/v1/harness/detectors/efficacy
http::HandlerResult detector_efficacy(session::SessionStore& store, const http::Request& request);
// GET /api/v1/harness/strategies/efficacy
http::HandlerResult strategy_efficacy(session::SessionStore& store, const http::Request& request);

}  // namespace kelto::server::routes
