/*
 * Expands route_table.def into one constant array, which route_table() exposes as a span and
 * app_router() turns into a router on its first call.
 */
#include "route_table.hpp"

#include "routes/handlers.hpp"

namespace kelto::server {
namespace {

constexpr AppRoute kRoutes[] = {
#define KELTO_ROUTE(method, pattern, handler) {http::Method::method, pattern, routes::handler},
#define KELTO_ASYNC_ROUTE KELTO_ROUTE
#include "route_table.def"
#undef KELTO_ASYNC_ROUTE
#undef KELTO_ROUTE
};

}  // namespace

std::span<const AppRoute> route_table() {
  return kRoutes;
}

const http::Router<App>& app_router() {
  static const http::Router<App> router(kRoutes);
  return router;
}

}  // namespace kelto::server
