#pragma once

// The plug-in marketplace endpoints under /api/v1/marketplace. No registry is
// connected: every answer is fixed, echoing the names it was given; nothing is
// fetched, installed or stored.

#include "http/router.hpp"
#include "session/store.hpp"

namespace kelto::server::routes {

// GET /api/v1/marketplace/search
http::HandlerResult marketplace_search(session::SessionStore& store, const http::Request& request);
// GET /api/v1/marketplace/plugins/{name}
http::HandlerResult marketplace_plugin(session::SessionStore& store, const http::Request& request);
// DELETE /api/v1/marketplace/plugins/{name}
http::HandlerResult uninstall_marketplace_plugin(session::SessionStore& store,
                                                 const http::Request& request);
// GET /api/v1/marketplace/installed
http::HandlerResult marketplace_installed(session::SessionStore& store,
                                          const http::Request& request);
// POST /api/v1/marketplace/install
http::HandlerResult install_marketplace_plugin(session::SessionStore& store,
                                               const http::Request& request);
// POST /api/v1/marketplace/publish
http::HandlerResult publish_marketplace_plugin(session::SessionStore& store,
                                               const http::Request& request);

}  // namespace kelto::server::routes
