#include "kelto/server/routes/analytics.hpp"

#include <cstdint>
#include <utility>

namespace kelto::server::routes {
namespace {

using nlohmann::json;
using session::SessionRecord;
using session::SessionStatus;

}  // namespace

http::HandlerResult analytics_overview(session::SessionStore& store,
                                       const http::Request& /*request*/) {
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  std::uint64_t running = 0;
  store.for_each([&](const SessionRecord& record) {
    ++total;
    if (record.status == SessionStatus::completed) ++completed;
    if (record.status == SessionStatus::running) ++running;
  });
  return json{{"avg_health", 1.0},  {"completed", completed}, {"interventions_total", 0},
              {"running", running}, {"total_cost", 0.0},      {"total_sessions", total},
              {"total_tokens", 0}};
}

http::HandlerResult analytics_tokens(session::SessionStore& store,
                                     const http::Request& /*request*/) {
  auto tokens = json::array();
  store.for_each([&](const SessionRecord& record) {
    tokens.push_back(json{
        {"session_id", record.id}, {"status", session::status_text(record.status)}, {"tokens", 0}});
  });
  return json{{"tokens", std::move(tokens)}};
}

http::HandlerResult analytics_costs(session::SessionStore& store,
                                    const http::Request& /*request*/) {
  auto costs = json::array();
  store.for_each([&](const SessionRecord& record) {
    costs.push_back(json{
        {"cost", 0.0}, {"session_id", record.id}, {"status", session::status_text(record.status)}});
  });
  return json{{"costs", std::move(costs)}};
}

http::HandlerResult analytics_interventions(session::SessionStore& store,
                                            const http::Request& /*request*/) {
  std::uint64_t total = 0;
  store.for_each([&](const SessionRecord& record) {
    if (record.result) total += record.result->intervention_count;
  });
  return json{{"interventions", json::array()}, {"total", total}};
}

http::HandlerResult analytics_health(session::SessionStore& store,
                                     const http::Request& /*request*/) {
  auto trend = json::array();
  store.for_each([&](const SessionRecord& record) {
    if (!record.health_score) return;
    trend.push_back(json{{"overall", record.health_score->overall},
                         {"session_id", record.id},
                         {"trend", session::trend_name(record.health_score->trend)}});
  });
  return json{{"health_trend", std::move(trend)}};
}

}  // namespace kelto::server::routes
