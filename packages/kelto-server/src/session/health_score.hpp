#pragma once

// The per-agent rating a session may carry. Nothing in the server computes
// one yet, so every session shows it as null; this is the form it takes when
// present.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelto::server::session {

struct HealthDimensions {
  double token_efficiency = 0.0;
  double latency = 0.0;
  double cost = 0.0;
  double accuracy = 0.0;
  double orchestration = 0.0;
  std::optional<double> communication;
  double security = 0.0;
  double reliability = 0.0;
  double context_quality = 0.0;
  std::optional<double> memory;
  double compliance = 0.0;
  std::optional<double> diversity;
};

enum class HealthTrend : std::uint8_t { improving, stable, degrading };

// "Improving", "Stable", "Degrading".
const char* trend_name(HealthTrend trend) noexcept;

struct HealthScore {
  std::string agent_id;
  double overall = 0.0;
  HealthDimensions dimensions;
  HealthTrend trend = HealthTrend::stable;
};

nlohmann::json to_json(const HealthScore& score);

}  // namespace kelto::server::session
