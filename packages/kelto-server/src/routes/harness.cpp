// The endpoints under /api/v1/harness: what the server can build (version,
// agent types, presets, observers, detectors, strategies), an acknowledged
// but unkept configuration update, and the still-empty efficacy views. None
// of them reads or changes the App.

#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "kelto/harness/catalog.hpp"
#include "kelto/sdk/framework.hpp"
#include "routes/handlers.hpp"
#include "routes/health.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

constexpr const char* kEfficacyMessage = "Efficacy data requires completed sessions";

json text_list(std::span<const std::string_view> texts) {
  auto list = json::array();
  for (const auto text : texts) list.push_back(text);
  return list;
}

json counted(std::span<const std::string_view> texts) {
  return json{{"count", texts.size()}, {"list", text_list(texts)}};
}

// Agent types in the frameworks' own order ("custom" second, unlike the
// presets).
json agent_types() {
  auto list = json::array();
  for (std::size_t i = 0; i < sdk::kFrameworkCount; ++i) {
    list.push_back(sdk::framework_name(static_cast<sdk::AgentFramework>(i)));
  }
  return list;
}

}  // namespace

http::HandlerResult harness_info(App& /*app*/, const http::Request& /*request*/) {
  static const json info{{"agent_types", agent_types()},
                         {"detectors", counted(harness::catalog::kDetectors)},
                         {"observers", counted(harness::catalog::kObservers)},
                         {"presets", text_list(harness::catalog::kPresets)},
                         {"strategies", counted(harness::catalog::kServerStrategies)},
                         {"version", kVersion}};
  return info;
}

http::HandlerResult update_harness(App& /*app*/, const http::Request& request) {
  // Acknowledged only: nothing is kept, so later reads and runs are unaffected.
  return http::answer_json_body(request, [](json body) {
    return json{{"config", std::move(body)},
                {"message", "Config updated (in-memory, persists until restart)"},
                {"updated", true}};
  });
}

http::HandlerResult harness_versions(App& /*app*/, const http::Request& /*request*/) {
  static const json versions{{"current", kVersion}, {"versions", json::array({kVersion})}};
  return versions;
}

http::HandlerResult detector_efficacy(App& /*app*/, const http::Request& /*request*/) {
  static const json efficacy{{"detectors", json::array()}, {"message", kEfficacyMessage}};
  return efficacy;
}

http::HandlerResult strategy_efficacy(App& /*app*/, const http::Request& /*request*/) {
  static const json efficacy{{"message", kEfficacyMessage}, {"strategies", json::array()}};
  return efficacy;
}

}  // namespace kelto::server::routes
