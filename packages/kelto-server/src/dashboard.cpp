#include "dashboard.hpp"

#include <string>

namespace kelto::server::dashboard {
namespace {

http::Response asset(std::string_view content_type, std::string_view body) {
  http::Response response;
  response.status = 200;
  response.headers.emplace_back("content-type", std::string(content_type));
  response.body.assign(body);
  return response;
}

}  // namespace

http::HandlerResult page(session::SessionStore& /*store*/, const http::Request& /*request*/) {
  return asset("text/html; charset=utf-8", index_html());
}

http::HandlerResult style_sheet(session::SessionStore& /*store*/,
                                const http::Request& /*request*/) {
  return asset("text/css; charset=utf-8", style_css());
}

http::HandlerResult script(session::SessionStore& /*store*/, const http::Request& /*request*/) {
  return asset("application/javascript; charset=utf-8", app_js());
}

}  // namespace kelto::server::dashboard
