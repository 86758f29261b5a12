#pragma once

// Aggregate views over every session the server holds, under
// /api/v1/analytics/. Each handler walks one snapshot of the store and
// changes nothing. The per-session lists (tokens, costs, health) are newest
// first and take the `limit` and `offset` of a page. Token, cost and
// intervention-list figures are fixed values until the runs record them.

#include <nlohmann/json.hpp>

#include "http/router.hpp"
#include "session/store.hpp"

namespace kelto::server::routes {

// GET /api/v1/analytics/overview
http::HandlerResult analytics_overview(session::SessionStore& store, const http::Request& request);
// GET /api/v1/analytics/tokens
http::HandlerResult analytics_tokens(session::SessionStore& store, const http::Request& request);
// GET /api/v1/analytics/costs
http::HandlerResult analytics_costs(session::SessionStore& store, const http::Request& request);
// GET /api/v1/analytics/interventions
http::HandlerResult analytics_interventions(session::SessionStore& store,
                                            const http::Request& request);
// GET /api/v1/analytics/health
http::HandlerResult analytics_health(session::SessionStore& store, const http::Request& request);

}  // namespace kelto::server::routes
