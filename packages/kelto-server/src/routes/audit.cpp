#include "routes/audit.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// The kept events as a JSON array's text, in recorded order; "events_let_go"
// counts the older ones let go (none for most sessions).
struct KeptEvents {
  std::string array;
  std::size_t count = 0;
  std::uint64_t let_go = 0;
};

KeptEvents kept_events(const session::SessionRecord& record) {
  KeptEvents kept;
  kept.array.reserve(record.events.bytes() + record.events.size() + 2);
  kept.array += '[';
  record.events.for_each([&](std::string_view text) {
    if (kept.count++ != 0) kept.array += ',';
    kept.array += text;
  });
  kept.array += ']';
  kept.let_go = record.events.let_go();
  return kept;
}

// An answer whose members are written in name order, as the JSON writer
// writes an object; `raw` members are JSON text already.
class AnswerText {
 public:
  AnswerText& add(std::string_view name, const json& value) { return raw(name, value.dump()); }
  AnswerText& raw(std::string_view name, std::string_view text) {
    text_ += text_.empty() ? '{' : ',';
    text_ += json(name).dump();
    text_ += ':';
    text_ += text;
    return *this;
  }
  http::Response done() {
    text_ += text_.empty() ? "{}" : "}";
    return http::json_text_response(std::move(text_));
  }

 private:
  std::string text_;
};

}  // namespace

const char* harness_effectiveness(const session::SessionRecord& record) noexcept {
  // The result is tested first because it may be absent; a session without one counts as passive.
  return record.result && record.result->intervention_count > 0 ? "active" : "passive";
}

http::HandlerResult session_audit(App& app, const http::Request& request) {
  auto query = http::read_query_map(request);
  if (auto* refusal = std::get_if<http::Response>(&query)) return std::move(*refusal);
  auto id = path_segment(request, "id");
  KeptEvents kept;
  // The text is gathered under the read lock; the answer is written after.
  const bool found = app.sessions.read(
      id, [&](const session::SessionRecord& record) { kept = kept_events(record); });
  if (!found) {
    return json{{"error", "session not found"}, {"events", json::array()}, {"session_id", id}};
  }
  AnswerText answer;
  answer.add("count", kept.count).raw("events", kept.array);
  if (kept.let_go != 0) answer.add("events_let_go", kept.let_go);
  return answer.add("filters", json(std::get<http::QueryMap>(query))).add("session_id", id).done();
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
  std::size_t events = 0;
  std::uint64_t let_go = 0;
  auto id = path_segment(request, "id");
  app.sessions.read(id, [&](const session::SessionRecord& record) {
    events = record.events.total();
    let_go = record.events.let_go();
  });
  json answer = {{"events", events},
                 {"exported", true},
                 {"format", format != parameters.end() ? format->second : std::string("json")},
                 {"session_id", std::move(id)}};
  if (let_go != 0) answer["events_let_go"] = let_go;
  return answer;
}

http::HandlerResult audit_replay(App& app, const http::Request& request) {
  auto id = path_segment(request, "id");
  KeptEvents kept;
  const bool found = app.sessions.read(
      id, [&](const session::SessionRecord& record) { kept = kept_events(record); });
  if (!found) return json{{"error", "session not found"}};
  AnswerText answer;
  answer.add("bookmarks", json::array());
  if (kept.let_go != 0) answer.add("events_let_go", kept.let_go);
  return answer.add("session_id", id).raw("timeline", kept.array).done();
}

}  // namespace kelto::server::routes
