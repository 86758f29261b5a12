#pragma once

// The single-page dashboard: one page, one style sheet and one script, the
// files of packages/kelto-server/assets compiled in at build time.

#include <string_view>

#include "http/router.hpp"
#include "session/store.hpp"

namespace kelto::server::dashboard {

// The bodies, byte for byte as the asset files (defined in a generated source).
std::string_view index_html() noexcept;
std::string_view style_css() noexcept;
std::string_view app_js() noexcept;

// GET /
http::HandlerResult page(session::SessionStore& store, const http::Request& request);
// GET /style.css
http::HandlerResult style_sheet(session::SessionStore& store, const http::Request& request);
// GET /app.js
http::HandlerResult script(session::SessionStore& store, const http::Request& request);

}  // namespace kelto::server::dashboard
