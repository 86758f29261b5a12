// Cloud deployment under /api/v1/cloud. No cloud account is contacted: the
// provider list is fixed, and configuration and deployment requests are
// acknowledged without effect.

#include <array>
#include <string_view>
#include <utility>

#include "http/readers.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

struct CloudProvider {
  std::string_view name;
  std::array<std::string_view, 4> regions;  // unused slots are empty
};

constexpr std::array<CloudProvider, 3> kProviders = {{
    {"aws", {"us-east-1", "us-west-2", "eu-west-1", "ap-southeast-1"}},
    {"azure", {"eastus", "westeurope", "southeastasia"}},
    {"gcp", {"us-central1", "europe-west1", "asia-east1"}},
}};

}  // namespace

http::HandlerResult cloud_providers(App& /*app*/, const http::Request& /*request*/) {
  static const json answer = [] {
    auto providers = json::array();
    for (const auto& provider : kProviders) {
      auto regions = json::array();
      for (const auto region : provider.regions) {
        if (!region.empty()) regions.push_back(region);
      }
      providers.push_back(
          {{"name", provider.name}, {"regions", std::move(regions)}, {"status", "not_configured"}});
    }
    return json{{"providers", std::move(providers)}};
  }();
  return answer;
}

http::HandlerResult configure_cloud_provider(App& /*app*/, const http::Request& request) {
  auto provider = path_segment(request, "provider");
  return http::answer_json_body(request, [&provider](const json& body) {
    const auto region = body.find("region");  // end() unless an object has one
    return json{{"configured", std::move(provider)},
                {"region", region != body.end() && region->is_string() ? *region : json()},
                {"status", "ok"}};
  });
}

http::HandlerResult cloud_provider_status(App& /*app*/, const http::Request& request) {
  // Any name reports "configured", including the catalogue's own
  // not-configured providers: nothing is checked.
  return json{{"connected", false},
              {"provider", path_segment(request, "provider")},
              {"status", "configured"}};
}

http::HandlerResult deploy_to_cloud(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](const json& body) {
    return json{{"deployed", true},
                {"message", "Deployment initiated"},
                {"provider", string_member(body, "provider", "aws")}};
  });
}

}  // namespace kelto::server::routes
