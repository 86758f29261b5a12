// Aggregate views over every session the server holds, under
// /api/v1/analytics/. Each handler walks one snapshot of the store and
// changes nothing. The per-session lists (tokens, costs, health) are newest
// first and take the `limit` and `offset` of a page. Tokens, cost,
// interventions and health come from live sessions, which report them; a
// simulated run records none, so it adds 0 and has no health score.

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "routes/handlers.hpp"
#include "routes/paging.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;
using session::SessionRecord;
using session::SessionStatus;

bool every_session(const SessionRecord& /*record*/) {
  return true;
}

std::uint64_t tokens_of(const SessionRecord& record) {
  return record.live_totals ? record.live_totals->tokens : 0;
}

double cost_of(const SessionRecord& record) {
  return record.live_totals ? record.live_totals->cost : 0.0;
}

// {member: [...]}: an element for each session `listed` keeps, newest first,
// as much of the list as the query's page asks for.
template <class Listed, class Element>
http::HandlerResult session_list(const session::SessionStore& store, const http::Request& request,
                                 const char* member, Listed listed, Element element) {
  auto page = read_page(request);
  if (auto* refusal = std::get_if<http::Response>(&page)) return std::move(*refusal);
  std::vector<session::SessionView> kept;
  for (auto& session : store.newest_first()) {
    if (listed(session->record)) kept.push_back(std::move(session));
  }
  auto elements = json::array();
  for (const auto& session : std::get<Page>(page).of(kept)) {
    elements.push_back(element(session->record));
  }
  return json{{member, std::move(elements)}};
}

}  // namespace

http::HandlerResult analytics_overview(App& app, const http::Request& /*request*/) {
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  std::uint64_t running = 0;
  std::uint64_t tokens = 0;
  std::uint64_t interventions = 0;
  double cost = 0.0;
  double health_sum = 0.0;
  std::uint64_t scored = 0;
  app.sessions.for_each([&](const SessionRecord& record) {
    ++total;
    if (record.status == SessionStatus::completed) ++completed;
    if (record.status == SessionStatus::running) ++running;
    tokens += tokens_of(record);
    cost += cost_of(record);
    if (record.live_totals) interventions += record.live_totals->interventions;
    if (record.health_score) {
      health_sum += record.health_score->overall;
      ++scored;
    }
  });
  // Perfect health until a session is scored.
  const double health = scored == 0 ? 1.0 : health_sum / double(scored);
  return json{
      {"avg_health", health},  {"completed", completed}, {"interventions_total", interventions},
      {"running", running},    {"total_cost", cost},     {"total_sessions", total},
      {"total_tokens", tokens}};
}

http::HandlerResult analytics_tokens(App& app, const http::Request& request) {
  return session_list(app.sessions, request, "tokens", every_session,
                      [](const SessionRecord& record) {
                        return json{{"session_id", record.id},
                                    {"status", session::status_text(record.status)},
                                    {"tokens", tokens_of(record)}};
                      });
}

http::HandlerResult analytics_costs(App& app, const http::Request& request) {
  return session_list(app.sessions, request, "costs", every_session,
                      [](const SessionRecord& record) {
                        return json{{"cost", cost_of(record)},
                                    {"session_id", record.id},
                                    {"status", session::status_text(record.status)}};
                      });
}

http::HandlerResult analytics_interventions(App& app, const http::Request& /*request*/) {
  std::uint64_t total = 0;
  app.sessions.for_each([&](const SessionRecord& record) {
    if (record.result) total += record.result->intervention_count;
  });
  return json{{"interventions", json::array()}, {"total", total}};
}

http::HandlerResult analytics_health(App& app, const http::Request& request) {
  return session_list(
      app.sessions, request, "health_trend",
      [](const SessionRecord& record) { return record.health_score.has_value(); },
      [](const SessionRecord& record) {
        auto element = json{{"overall", record.health_score->overall},
                            {"session_id", record.id},
                            {"trend", session::trend_name(record.health_score->trend)}};
        // Only live sessions are scored: they also tell how many findings
        // the score reflects.
        if (record.live_totals) element["detections"] = record.live_totals->detections;
        return element;
      });
}

}  // namespace kelto::server::routes
