/*
 * Serves the dashboard's page, style sheet and script: each handler ignores the shared state and
 * the request and passes its compiled-in text to one helper with the matching content type.
 */
#include "dashboard.hpp"

#include <string>

#include "routes/handlers.hpp"

namespace kelto::server::routes {
namespace {

http::Response asset(std::string_view content_type, std::string_view body) {
  http::Response response;
  response.status = 200;
  response.headers.emplace_back("content-type", std::string(content_type));
  // The response owns its body, so the bytes behind the view are copied for each request.
  response.body.assign(body);
  return response;
}

}  // namespace

http::HandlerResult dashboard_page(App& /*app*/, const http::Request& /*request*/) {
  return asset("text/html; charset=utf-8", dashboard::index_html());
}

http::HandlerResult dashboard_style_sheet(App& /*app*/, const http::Request& /*request*/) {
  return asset("text/css; charset=utf-8", dashboard::style_css());
}

http::HandlerResult dashboard_script(App& /*app*/, const http::Request& /*request*/) {
  return asset("application/javascript; charset=utf-8", dashboard::app_js());
}

}  // namespace kelto::server::routes
