/*
 * Answers four views of one session: its events, a summary report, an export acknowledgement and a
 * replay timeline. Each handler takes what it needs from the record inside the callback passed to
 * the store's read, and returns its answer once that call is over. The value read returns tells
 * three of them whether the session was found. The event list and the timeline share event_values,
 * so an event has the same position in both.
 */
#include "routes/audit.hpp"

#include <string>
#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "kelto/sdk/event_json.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// The recorded events in recorded order; one that cannot be written as JSON
// shows as an empty object so the positions still line up.
json event_values(const session::SessionRecord& record) {
  auto values = json::array();
  record.events.for_each([&](const sdk::AgentEvent& event) {
    auto value = sdk::event_to_value(event);
    values.push_back(value ? std::move(*value) : json::object());
  });
  return values;
}

}  // namespace

const char* harness_effectiveness(const session::SessionRecord& record) noexcept {
  // The result is tested first because it may be absent; a session without one counts as passive.
  return record.result && record.result->intervention_count > 0 ? "active" : "passive";
}

http::HandlerResult session_audit(App& app, const http::Request& request) {
  auto query = http::read_query_map(request);
  // A query that cannot be read is refused before the session is looked up, so that refusal takes
  // precedence over "session not found".
  if (auto* refusal = std::get_if<http::Response>(&query)) return std::move(*refusal);
  auto id = path_segment(request, "id");
  json events;
  // The values are built under the read lock; the answer is written after.
  const bool found = app.sessions.read(
      id, [&](const session::SessionRecord& record) { events = event_values(record); });
  if (!found) {
    return json{{"error", "session not found"}, {"events", json::array()}, {"session_id", id}};
  }
  // Taken before the events are moved into the answer, since a moved-from list would report a size
  // of 0.
  const auto count = events.size();
  return json{{"count", count},
              {"events", std::move(events)},
              {"filters", json(std::get<http::QueryMap>(query))},
              {"session_id", std::move(id)}};
}

http::HandlerResult audit_report(App& app, const http::Request& request) {
  auto id = path_segment(request, "id");
  json report;
  const bool found = app.sessions.read(id, [&](const session::SessionRecord& record) {
    // Built entirely inside the callback, so no reference to the record outlives the read. The
    // "result" member is null while the record has no result.
    report = json{{"agent_type", record.agent_type},
                  {"events_count", record.events.total()},
                  {"harness_effectiveness", harness_effectiveness(record)},
                  {"result", record.result ? session::result_json(*record.result) : json()},
                  {"session_id", id},
                  {"status", session::status_text(record.status)},
                  {"task", record.task}};
  });
  if (!found) return json{{"error", "session not found"}};
  return report;
}

http::HandlerResult audit_export(App& app, const http::Request& request) {
  auto query = http::read_query_map(request);
  if (auto* refusal = std::get_if<http::Response>(&query)) return std::move(*refusal);
  const auto& parameters = std::get<http::QueryMap>(query);
  const auto format = parameters.find("format");
  // Stays 0 when the session is unknown: the callback does not run, and the answer keeps the same
  // shape.
  std::size_t events = 0;
  auto id = path_segment(request, "id");
  app.sessions.read(id,
                    [&](const session::SessionRecord& record) { events = record.events.total(); });
  // The format is echoed from the query, or "json" when the parameter is missing; it does not
  // change the other members.
  return json{{"events", events},
              {"exported", true},
              {"format", format != parameters.end() ? format->second : std::string("json")},
              {"session_id", std::move(id)}};
}

http::HandlerResult audit_replay(App& app, const http::Request& request) {
  auto id = path_segment(request, "id");
  // Filled only when the session is found; the early return below keeps the initial null from
  // being sent as a timeline.
  json timeline;
  const bool found = app.sessions.read(
      id, [&](const session::SessionRecord& record) { timeline = event_values(record); });
  if (!found) return json{{"error", "session not found"}};
  return json{{"bookmarks", json::array()},
              {"session_id", std::move(id)},
              {"timeline", std::move(timeline)}};
}

}  // namespace kelto::server::routes
