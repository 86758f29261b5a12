/*
 * Recognises cross-origin preflights, answers them, and adds the open-origin fields to a response.
 */
#include "http/cors.hpp"

namespace kelto::server::http {
namespace {

constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";

}  // namespace

bool is_preflight(const Request& request) noexcept {
  return request.method == Method::options &&
         request.header("access-control-request-method") != nullptr;
}

Response preflight_response() {
  Response response;
  response.status = 200;
  response.headers.emplace_back("access-control-allow-methods", "*");
  response.headers.emplace_back("access-control-allow-headers", "*");
  // Adds both fields here already; a second call on this response would repeat them, since
  // emplace_back appends without replacing.
  allow_any_origin(response);
  return response;
}

void allow_any_origin(Response& response) {
  response.headers.emplace_back("access-control-allow-origin", "*");
  response.headers.emplace_back("vary", kVary);
}

}  // namespace kelto::server::http
