#pragma once

// Liveness endpoints: /api/v1/health, /api/v1/status, /api/v1/health/readiness.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "kelto/sdk/version.hpp"

namespace kelto::server::routes {

// The request counter and the uptime clock. The clock starts on the first
// uptime asked for, not with the server.
class HealthCounters {
 public:
  // The health answer as JSON text, keys in the writer's order. Written
  // directly: monitors and load balancers ask for it all the time.
  std::string health();
  nlohmann::json status();

 private:
  std::uint64_t uptime_secs();

  std::atomic<std::uint64_t> requests_{0};
  std::once_flag started_once_;
  std::chrono::steady_clock::time_point started_{};
};

nlohmann::json readiness_answer();

}  // namespace kelto::server::routes
