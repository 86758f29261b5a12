#pragma once

// The single-page dashboard: one page, one style sheet and one script, the
// files of packages/kelto-server/assets compiled in at build time and served
// by the routes of dashboard.cpp.

#include <string_view>

namespace kelto::server::dashboard {

// The bodies, byte for byte as the asset files (defined in a generated source).
std::string_view index_html() noexcept;
std::string_view style_css() noexcept;
std::string_view app_js() noexcept;

}  // namespace kelto::server::dashboard
