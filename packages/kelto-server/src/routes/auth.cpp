// Authentication settings under /api/v1/auth. The server runs in local mode:
// no identity provider is connected, no request is authenticated, and changes
// are acknowledged by echoing them without being stored.

#include <utility>

#include "http/readers.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"

namespace kelto::server::routes {

using nlohmann::json;

http::HandlerResult auth_config(App& /*app*/, const http::Request& /*request*/) {
  static const json config = {
      {"jit_provisioning",
       {{"allowed_domains", nullptr}, {"default_role", "viewer"}, {"enabled", false}}},
      {"mfa_required", false},
      {"providers", {"okta", "azure_ad", "google_workspace", "custom_oidc"}},
      {"session_duration_hours", 24},
      {"sso", nullptr}};
  return config;
}

http::HandlerResult update_auth_config(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](json body) {
    return json{{"config", std::move(body)}, {"updated", true}};
  });
}

http::HandlerResult auth_status(App& /*app*/, const http::Request& /*request*/) {
  return json{{"authenticated", false},
              {"message", "SSO not configured. Running in local mode."},
              {"user", nullptr}};
}

http::HandlerResult auth_users(App& /*app*/, const http::Request& /*request*/) {
  return json{{"total", 0}, {"users", json::array()}};
}

http::HandlerResult invite_auth_user(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](const json& body) {
    return json{{"invited", string_member(body, "email")}};
  });
}

http::HandlerResult remove_auth_user(App& /*app*/, const http::Request& request) {
  return json{{"removed", path_segment(request, "email")}};
}

http::HandlerResult test_auth_connection(App& /*app*/, const http::Request& /*request*/) {
  return json{{"connected", false}, {"message", "SSO not configured"}};
}

}  // namespace kelto::server::routes
