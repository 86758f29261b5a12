#pragma once

// Every route handler, declared from its row of the route table
// (route_table.def); each is defined in its area's file under routes/. A
// handler answers with a JSON value or a full response, as router.hpp says.

#include <boost/asio/awaitable.hpp>

#include "app.hpp"
#include "http/router.hpp"

namespace kelto::server::routes {

#define KELTO_ROUTE(method, pattern, handler) \
  http::HandlerResult handler(App& app, const http::Request& request);
#define KELTO_ASYNC_ROUTE(method, pattern, handler) \
  boost::asio::awaitable<http::HandlerResult> handler(App& app, const http::Request& request);
#include "route_table.def"
#undef KELTO_ASYNC_ROUTE
#undef KELTO_ROUTE

}  // namespace kelto::server::routes
