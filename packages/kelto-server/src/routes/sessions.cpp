// Handlers of the endpoints under /api/v1/sessions (the live stream aside).

#include <span>
#include <string>
#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "kelto/sdk/event_json.hpp"
#include "kelto/sdk/uuid.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"
#include "routes/paging.hpp"
#include "session/live.hpp"
#include "session/manager.hpp"

namespace kelto::server::routes {
namespace {

// Shared body of pause and resume: sends the action to the session named in the path and turns the
// outcome into JSON. `member` is the key the id is echoed under, so a resume that is taken answers
// {"resumed": "<id>", "status": "ok"}. No outcome sets an HTTP status here; callers tell them
// apart by the body.
http::HandlerResult offer(session::SessionStore& store, const http::Request& request,
                          const sdk::InterventionAction& action, const char* member) {
  auto id = path_segment(request, "id");
  const auto outcome = session::send_command(store, id, action);
  if (outcome == session::OfferOutcome::not_found) {
    return nlohmann::json{{"error", "session not found"}};
  }
  // Any outcome other than accepted or not_found reads as "channel_full".
  const char* state = outcome == session::OfferOutcome::accepted ? "ok" : "channel_full";
  return nlohmann::json{{member, std::move(id)}, {"status", state}};
}

// A list with a record the JSON writer cannot write: answered as a value, so
// the writer refuses it as it refuses any such answer.
nlohmann::json unwritable_list(std::span<const session::SessionView> shown, std::size_t total) {
  // Built from the records rather than the cached texts, since an empty text is what led here.
  // `total` counts the whole list, not just the page.
  auto summaries = nlohmann::json::array();
  for (const auto& session : shown) summaries.push_back(session::summary_json(session->record));
  return nlohmann::json{{"sessions", std::move(summaries)}, {"total", total}};
}

http::Response json_refusal(nlohmann::json body) {
  auto response = http::json_text_response(body.dump());
  response.status = 400;
  return response;
}

// The events of a batch: one JSON object, an array of them, or one per NDJSON
// line. Any event that cannot be read refuses the whole batch, naming its
// index and member; so does an event after the one that ends the session.
std::variant<std::vector<sdk::AgentEvent>, http::Response> read_events(
    const http::Request& request) {
  // Both body forms end up in this one vector, so the checks below treat them alike.
  std::vector<nlohmann::json> values;
  if (http::is_ndjson_body(request)) {
    auto body = http::read_ndjson_body(request);
    if (auto* refusal = std::get_if<http::Response>(&body)) return std::move(*refusal);
    values = std::move(std::get<std::vector<nlohmann::json>>(body));
  } else {
    auto body = http::read_json_body(request);
    if (auto* refusal = std::get_if<http::Response>(&body)) return std::move(*refusal);
    auto& value = std::get<nlohmann::json>(body);
    // Only one level is unpacked: [a, b] gives two values, while an array inside it stays a single
    // value for the event reader to judge. A lone object becomes a batch of one, with index 0.
    if (value.is_array()) {
      for (auto& element : value) values.push_back(std::move(element));
    } else {
      values.push_back(std::move(value));
    }
  }
  // Reached by the body [], for example.
  if (values.empty()) return json_refusal({{"error", "the batch holds no event"}});
  std::vector<sdk::AgentEvent> events;
  events.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto read = sdk::event_from_value(values[i]);
    if (auto* error = std::get_if<sdk::EventReadError>(&read)) {
      return json_refusal({{"error", "event " + std::to_string(i) + ": " + error->message},
                           {"index", i},
                           {"member", error->member}});
    }
    auto& event = std::get<sdk::AgentEvent>(read);
    // Looks at the last event already taken, so the ending event itself passes when it comes last.
    // For [completed, x], index 0 is stored and index 1 is refused. Only this batch is examined,
    // not what the session recorded earlier.
    if (!events.empty() && (events.back().kind() == sdk::EventKind::completed ||
                            events.back().kind() == sdk::EventKind::failed)) {
      return json_refusal(
          {{"error", "event " + std::to_string(i) + ": no event may follow the end of the session"},
           {"index", i},
           {"member", "type"}});
    }
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace

http::HandlerResult list_sessions(App& app, const http::Request& request) {
  auto page = read_page(request);
  if (auto* refusal = std::get_if<http::Response>(&page)) return std::move(*refusal);
  // Must stay a named local: `shown` is a span into this vector.
  const auto sessions = app.sessions.newest_first();
  // With 7 sessions, offset 4 and limit 5 show the last 3; offset 9 shows none, and the total
  // still says 7.
  const auto shown = std::get<Page>(page).of(sessions);
  // Each summary is written once per version of its record; the answer only
  // joins them, as the JSON writer would have written the whole value.
  std::size_t length = 32;
  // The 1 is for the comma. The fixed text takes 24 of the initial 32 characters, leaving 8 for
  // the digits of the total; a longer one merely makes the string grow.
  for (const auto& session : shown) length += session->summary_text().size() + 1;
  std::string text;
  text.reserve(length);
  text += R"({"sessions":[)";
  for (const auto& session : shown) {
    // An empty text marks a record that could not be written. One is enough to drop the partial
    // text and answer the whole page as a value.
    if (session->summary_text().empty()) return unwritable_list(shown, sessions.size());
    // Compares addresses to find the first element, so the loop must keep iterating by reference.
    if (&session != shown.data()) text += ',';
    text += session->summary_text();
  }
  text += R"(],"total":)";
  text += std::to_string(sessions.size());
  text += '}';
  return http::json_text_response(std::move(text));
}

// Only "live": true opens a live session and answers without a run. When the member is absent,
// null or false, or the body is no object, the body goes on to create_and_run.
boost::asio::awaitable<http::HandlerResult> create_session(App& app, const http::Request& request) {
  auto body = http::read_json_body(request);
  if (auto* refusal = std::get_if<http::Response>(&body)) co_return std::move(*refusal);
  // Refers into `body`, which is moved from at the end; neither `value` nor `live` may be used
  // after that.
  const auto& value = std::get<nlohmann::json>(body);
  const auto live = value.is_object() ? value.find("live") : value.end();
  if (value.is_object() && live != value.end() && !live->is_null()) {
    // No conversion is attempted: 1 or "true" is refused too.
    if (!live->is_boolean()) {
      co_return http::text_response(400, "live must be true or false");
    }
    if (live->get<bool>()) {
      auto created = session::create_live(app.sessions, value, app.log);
      if (auto* refusal = std::get_if<session::LiveRefusal>(&created)) {
        co_return http::text_response(refusal->status, std::move(refusal->message));
      }
      co_return std::move(std::get<nlohmann::json>(created));
    }
  }
  co_return co_await session::run_elsewhere(
      app.runs,
      session::create_and_run(app.sessions, std::move(std::get<nlohmann::json>(body)), app.log));
}

http::HandlerResult get_session(App& app, const http::Request& request) {
  auto id = path_segment(request, "id");
  nlohmann::json view;
  // The view is built inside the callback, so no reference to the record outlives the read.
  if (app.sessions.read(
          id, [&](const session::SessionRecord& record) { view = session::view_json(record); })) {
    return view;
  }
  return nlohmann::json{{"error", "session not found"}, {"id", std::move(id)}};
}

// The result of the erase is not consulted, so an unknown id gets the same answer as a deleted
// one.
http::HandlerResult delete_session(App& app, const http::Request& request) {
  auto id = path_segment(request, "id");
  app.sessions.erase(id);
  return nlohmann::json{{"deleted", std::move(id)}};
}

// The whole batch is read and checked before any of it is recorded, so a refusal here leaves the
// session untouched.
boost::asio::awaitable<http::HandlerResult> session_events(App& app, const http::Request& request) {
  auto events = read_events(request);
  if (auto* refusal = std::get_if<http::Response>(&events)) co_return std::move(*refusal);
  co_return co_await session::async_record_batch(
      app.runs, app.sessions, path_segment(request, "id"),
      std::move(std::get<std::vector<sdk::AgentEvent>>(events)), app.log);
}

http::HandlerResult session_checkpoints(App& /*app*/, const http::Request& /*request*/) {
  return nlohmann::json{{"checkpoints", nlohmann::json::array()},
                        {"message", "Checkpoints not yet persisted to API"}};
}

// Each request carries a fresh random checkpoint id, which the answer does not include.
http::HandlerResult pause_session(App& app, const http::Request& request) {
  return offer(
      app.sessions, request,
      sdk::action::Pause{.reason = "user requested pause", .checkpoint_id = sdk::Uuid::random()},
      "paused");
}

http::HandlerResult resume_session(App& app, const http::Request& request) {
  return offer(app.sessions, request, sdk::action::Resume{}, "resumed");
}

}  // namespace kelto::server::routes
