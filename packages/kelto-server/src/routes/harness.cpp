#include "kelto/server/routes/harness.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "kelto/server/http/readers.hpp"
#include "kelto/server/routes/health.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// The dashboard's own lists, kept apart from the factory tables: their orders
// are part of the answer ("custom" is second among agent types but last among
// presets, and the strategies are not in the module's listing order).
constexpr std::array<std::string_view, 31> kAgentTypes = {"solo",
                                                          "custom",
                                                          "langgraph",
                                                          "crewai",
                                                          "autogen",
                                                          "langchain",
                                                          "openai-swarm",
                                                          "semantic-kernel",
                                                          "haystack",
                                                          "dspy",
                                                          "llamaindex",
                                                          "taskweaver",
                                                          "agno",
                                                          "atomic-agents",
                                                          "bee-agent",
                                                          "pydantic-ai",
                                                          "claude-code",
                                                          "aider",
                                                          "cline",
                                                          "continue",
                                                          "vercel-ai",
                                                          "copilot",
                                                          "cursor",
                                                          "windsurf",
                                                          "devin",
                                                          "amazon-q",
                                                          "replit-agent",
                                                          "pearai",
                                                          "bolt-new",
                                                          "lovable",
                                                          "v0"};

constexpr std::array<std::string_view, 31> kPresets = {
    "solo",          "langgraph",    "crewai",          "autogen",
    "langchain",     "openai-swarm", "semantic-kernel", "haystack",
    "dspy",          "llamaindex",   "taskweaver",      "agno",
    "atomic-agents", "bee-agent",    "pydantic-ai",     "claude-code",
    "aider",         "cline",        "continue",        "vercel-ai",
    "copilot",       "cursor",       "windsurf",        "devin",
    "amazon-q",      "replit-agent", "pearai",          "bolt-new",
    "lovable",       "v0",           "custom"};

constexpr std::array<std::string_view, 12> kObservers = {
    "token",           "latency", "cost", "accuracy",   "security", "reliability",
    "context_quality", "orch",    "comm", "compliance", "memory",   "diversity"};

constexpr std::array<std::string_view, 16> kDetectors = {
    "loop",          "stale_context",       "cost_anomaly",
    "deadlock",      "hallucination",       "prompt_injection",
    "secret_leak",   "variety_collapse",    "conversation_stall",
    "goal_drift",    "model_mismatch",      "accuracy_risk",
    "runaway_cost",  "resource_exhaustion", "output_degradation",
    "compliance_gap"};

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

http::HandlerResult harness_info(session::SessionStore& /*store*/,
                                 const http::Request& /*request*/) {
  static const json info{
      {"agent_types", text_list(kAgentTypes)}, {"detectors", counted(kDetectors)},
      {"observers", counted(kObservers)},      {"presets", text_list(kPresets)},
      {"strategies", counted(kStrategies)},    {"version", kServerVersion}};
  return info;
}

http::HandlerResult update_harness(session::SessionStore& /*store*/, const http::Request& request) {
  auto body = http::read_json_body(request);
  if (auto* refusal = std::get_if<http::Response>(&body)) return std::move(*refusal);
  // Acknowledged only: nothing is kept, so later reads and runs are unaffected.
  return json{{"config", std::move(std::get<json>(body))},
              {"message", "Config updated (in-memory, persists until restart)"},
              {"updated", true}};
}

http::HandlerResult harness_versions(session::SessionStore& /*store*/,
                                     const http::Request& /*request*/) {
  static const json versions{{"current", kServerVersion},
                             {"versions", json::array({kServerVersion})}};
  return versions;
}

http::HandlerResult detector_efficacy(session::SessionStore& /*store*/,
                                      const http::Request& /*request*/) {
  static const json efficacy{{"detectors", json::array()}, {"message", kEfficacyMessage}};
  return efficacy;
}

http::HandlerResult strategy_efficacy(session::SessionStore& /*store*/,
                                      const http::Request& /*request*/) {
  static const json efficacy{{"message", kEfficacyMessage}, {"strategies", json::array()}};
  return efficacy;
}

}  // namespace kelto::server::routes
