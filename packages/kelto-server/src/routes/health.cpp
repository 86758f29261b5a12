/*
 * Answers the liveness requests from the HealthCounters held in App. Only health() adds to the
 * request count; status() just reads it, and both share one uptime clock.
 */
#include "routes/health.hpp"
#include "routes/handlers.hpp"

namespace kelto::server::routes {

std::string HealthCounters::health() {
  // fetch_add returns the old value, so the 1 added makes the count include this request: the
  // first answer says 1.
  const auto requests = requests_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::string text = R"({"requests":)";
  text += std::to_string(requests);
  text += R"(,"status":"ok","uptime_secs":)";
  text += std::to_string(uptime_secs());
  text += '}';
  return text;
}

nlohmann::json HealthCounters::status() {
  const auto uptime = uptime_secs();
  return {{"requests", requests_.load(std::memory_order_relaxed)},
          {"uptime_secs", uptime},
          {"version", kVersion}};
}

std::uint64_t HealthCounters::uptime_secs() {
  // Callers racing on the first use wait until one of them has set started_, so no one reads it
  // unset. Part seconds are then cut off: 1.9 s gives 1.
  std::call_once(started_once_, [this] { started_ = std::chrono::steady_clock::now(); });
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

nlohmann::json readiness_answer() {
  return {{"ready", true}, {"store", "in_memory"}, {"version", kVersion}};
}

http::HandlerResult health(App& app, const http::Request& /*request*/) {
  return http::json_text_response(app.health.health());
}

http::HandlerResult status(App& app, const http::Request& /*request*/) {
  return app.health.status();
}

http::HandlerResult readiness(App& /*app*/, const http::Request& /*request*/) {
  return readiness_answer();
}

}  // namespace kelto::server::routes
