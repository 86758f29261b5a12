// Aggregate views over every session the server holds, under
// /api/v1/analytics/. Each handler walks one snapshot of the store and
// changes nothing. The per-session lists (tokens, costs, health) are newest
// first and take the `limit` and `offset` of a page. Token, cost and
// intervention-list figures are fixed values until the runs record them.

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
  app.sessions.for_each([&](const SessionRecord& record) {
    ++total;
    if (record.status == SessionStatus::completed) ++completed;
    if (record.status == SessionStatus::running) ++running;
  });
  return json{{"avg_health", 1.0},  {"completed", completed}, {"interventions_total", 0},
              {"running", running}, {"total_cost", 0.0},      {"total_sessions", total},
              {"total_tokens", 0}};
}

http::HandlerResult analytics_tokens(App& app, const http::Request& request) {
  return session_list(app.sessions, request, "tokens", every_session,
                      [](const SessionRecord& record) {
                        return json{{"session_id", record.id},
                                    {"status", session::status_text(record.status)},
                                    {"tokens", 0}};
                      });
}

http::HandlerResult analytics_costs(App& app, const http::Request& request) {
  return session_list(app.sessions, request, "costs", every_session,
                      [](const SessionRecord& record) {
                        return json{{"cost", 0.0},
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
        return json{{"overall", record.health_score->overall},
                    {"session_id", record.id},
                    {"trend", session::trend_name(record.health_score->trend)}};
      });
}

}  // namespace kelto::server::routes
