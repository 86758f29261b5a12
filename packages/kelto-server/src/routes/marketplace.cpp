// The plug-in marketplace endpoints under /api/v1/marketplace. No registry is
// connected: every answer is fixed, echoing the names it was given; nothing is
// fetched, installed or stored.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/readers.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"

namespace kelto::server::routes {

using nlohmann::json;

http::HandlerResult marketplace_search(App& /*app*/, const http::Request& request) {
  // `plugin_type` is read (so a repeated one is refused like `q`) but selects
  // nothing while no registry is connected.
  static constexpr std::array<std::string_view, 2> kNames = {"q", "plugin_type"};
  auto fields = http::read_query_fields(request, kNames);
  if (auto* refusal = std::get_if<http::Response>(&fields)) return std::move(*refusal);
  auto& values = std::get<std::vector<std::optional<std::string>>>(fields);
  return json{{"message", "Marketplace registry not connected"},
              {"plugins", json::array()},
              {"query", std::move(values[0]).value_or("")},
              {"total", 0}};
}

http::HandlerResult marketplace_plugin(App& /*app*/, const http::Request& request) {
  return json{{"description", "Plugin detail"},
              {"error", "not_found"},
              {"name", path_segment(request, "name")},
              {"version", "0.1.0"}};
}

http::HandlerResult uninstall_marketplace_plugin(App& /*app*/, const http::Request& request) {
  return json{{"status", "ok"}, {"uninstalled", path_segment(request, "name")}};
}

http::HandlerResult marketplace_installed(App& /*app*/, const http::Request& /*request*/) {
  return json{{"installed", json::array()}, {"total", 0}};
}

http::HandlerResult install_marketplace_plugin(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](const json& body) {
    return json{{"installed", string_member(body, "name")}, {"status", "ok"}};
  });
}

http::HandlerResult publish_marketplace_plugin(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](const json& body) {
    return json{{"published", string_member(body, "name")}, {"status", "queued"}};
  });
}

}  // namespace kelto::server::routes
