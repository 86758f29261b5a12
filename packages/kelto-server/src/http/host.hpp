#pragma once

// Which host names reach the server. It listens on 127.0.0.1 only, yet a web
// page can still reach it under a name of its own that it points there (DNS
// rebinding): the browser then sends that name as the Host, and such a
// request is answered 421 rather than served.

#include <cstdint>
#include <string_view>

#include "http/request.hpp"

namespace kelto::server::http {

// Whether a Host value (HTTP/2: the :authority) names this server:
// `127.0.0.1`, `localhost` (in any ASCII case) or `[::1]`, each without a port
// or with `port`, the one the server is bound to.
bool names_this_server(std::string_view host, std::uint16_t port) noexcept;

// Whether every host field of `request` names this server. A request without
// one passes: HTTP/1.0 needs none, and the HTTP/1.1 transport refuses an
// HTTP/1.1 request that lacks it before the core sees it.
bool addressed_to_this_server(const Request& request, std::uint16_t port) noexcept;

}  // namespace kelto::server::http
