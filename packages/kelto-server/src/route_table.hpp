#pragma once

// The route table of route_table.def, as the router takes it.

#include <span>

#include "app.hpp"
#include "http/router.hpp"

namespace kelto::server {

using AppRoute = http::Route<App>;

// Every route, in registration order.
std::span<const AppRoute> route_table();

// The route table, indexed once for every request of the process.
const http::Router<App>& app_router();

}  // namespace kelto::server
