// The endpoints under /api/v1/harness: what the server can build (version,
// agent types, presets, observers, detectors, strategies), an acknowledged
// but unkept configuration update, and the still-empty efficacy views. None
// of them reads or changes the App.

#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "kelto/harness/catalog.hpp"
#include "routes/handlers.hpp"
#include "routes/health.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// Presets, observers and detectors are the module's own listings; agent types
// and strategies have orders of their own here ("custom" is second among
// agent types, and the strategies are not in the module's listing order).
constexpr std::array<std::string_view, 31> kAgentTypes = {
    "solo",         "custom",          "langgraph",    "crewai",      "autogen",     "langchain",
    "openai-swarm", "semantic-kernel", "haystack",     "dspy",        "llamaindex",  "taskweaver",
    "agno",         "atomic-agents",   "bee-agent",    "pydantic-ai", "claude-code", "aider",
    "cline",        "continue",        "vercel-ai",    "copilot",     "cursor",      "windsurf",
    "devin",        "amazon-q",        "replit-agent", "pearai",      "bolt-new",    "lovable",
    "v0",
};

constexpr std::array<std::string_view, 14> kStrategies = {
    "nudge",     "compact", "pause",         "escalate", "fork",      "reroute", "rollback",
    "diversify", "isolate", "circuit_break", "replace",  "interject", "degrade", "quarantine"};

constexpr const char* kEfficacyMessage = "Efficacy data requires completed sessions";

template <std::size_t N>
json text_list(const std::array<std::string_view, N>& texts) {
  auto list = json::array();
  for (const auto text : texts) list.push_back(text);
  return list;
}

template <std::size_t N>
json counted(const std::array<std::string_view, N>& texts) {
  return json{{"count", N}, {"list", text_list(texts)}};
}

}  // namespace

http::HandlerResult harness_info(App& /*app*/, const http::Request& /*request*/) {
  static const json info{{"agent_types", text_list(kAgentTypes)},
                         {"detectors", counted(harness::catalog::kDetectors)},
                         {"observers", counted(harness::catalog::kObservers)},
                         {"presets", text_list(harness::catalog::kPresets)},
                         {"strategies", counted(kStrategies)},
                         {"version", std::string(kVersion)}};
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
  static const json versions{{"current", std::string(kVersion)},
                             {"versions", json::array({std::string(kVersion)})}};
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
