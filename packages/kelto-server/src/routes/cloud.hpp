#pragma once

// Cloud deployment under /api/v1/cloud. No cloud account is contacted: the
// provider list is fixed, and configuration and deployment requests are
// acknowledged without effect.

#include "http/router.hpp"
#include "session/store.hpp"

namespace kelto::server::routes {

// GET /api/v1/cloud/providers
http::HandlerResult cloud_providers(session::SessionStore& store, const http::Request& request);
// POST /api/v1/cloud/providers/{provider}/configure
http::HandlerResult configure_cloud_provider(session::SessionStore& store,
                                             const http::Request& request);
// GET /api/v1/cloud/providers/{provider}/status
http::HandlerResult cloud_provider_status(session::SessionStore& store,
                                          const http::Request& request);
// POST /api/v1/cloud/deploy
http::HandlerResult deploy_to_cloud(session::SessionStore& store, const http::Request& request);

}  // namespace kelto::server::routes
