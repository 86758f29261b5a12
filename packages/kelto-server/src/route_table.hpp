#pragma once

// The server's route table.

#include <span>

#include "http/router.hpp"
#include "session/store.hpp"

namespace kelto::server {

using AppRoute = http::Route<session::SessionStore>;

// Every route, in registration order.
std::span<const AppRoute> route_table();

// The route table, indexed once for every request of the process.
const http::Router<session::SessionStore>& app_router();

}  // namespace kelto::server
