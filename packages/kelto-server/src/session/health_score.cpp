/*
 * Turns a health score into JSON, with the trend as its name and the twelve dimensions in a nested
 * object.
 */
#include "session/health_score.hpp"

namespace kelto::server::session {
namespace {

nlohmann::json optional_number(const std::optional<double>& value) {
  // An absent rating becomes null instead of being left out, so a reader finds the same members in
  // each score.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

const char* trend_name(HealthTrend trend) noexcept {
  switch (trend) {
    case HealthTrend::improving: return "Improving";
    case HealthTrend::stable: return "Stable";
    case HealthTrend::degrading: return "Degrading";
  }
  // Reached only by a value outside the enumeration, such as one cast from an integer; the switch
  // covers the three named ones.
  return "Stable";
}

nlohmann::json to_json(const HealthScore& score) {
  const auto& d = score.dimensions;
  return {{"agent_id", score.agent_id},
          {"overall", score.overall},
          {"trend", trend_name(score.trend)},
          {"dimensions",
           {{"token_efficiency", d.token_efficiency},
            {"latency", d.latency},
            {"cost", d.cost},
            {"accuracy", d.accuracy},
            {"orchestration", d.orchestration},
            {"communication", optional_number(d.communication)},
            {"security", d.security},
            {"reliability", d.reliability},
            {"context_quality", d.context_quality},
            {"memory", optional_number(d.memory)},
            {"compliance", d.compliance},
            {"diversity", optional_number(d.diversity)}}}};
}

}  // namespace kelto::server::session
