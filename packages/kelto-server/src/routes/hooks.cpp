// Handlers of the coding assistants' hooks (session/hooks.hpp).

#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "routes/handlers.hpp"
#include "session/hooks.hpp"

namespace kelto::server::routes {
namespace {

// Turns a session-level refusal into an HTTP response. Dumping a JSON object escapes quotes and
// line breaks in the message, and the refusal's own status then replaces the one the response was
// built with.
http::Response hook_refusal(const session::HookRefusal& refusal) {
  auto response = http::json_text_response(nlohmann::json{{"error", refusal.message}}.dump());
  response.status = refusal.status;
  return response;
}

}  // namespace

namespace {

// Shared by the three handlers below, which differ only in the assistant they pass. The first
// refusal ends the request, so bad query settings are reported even when the body is malformed
// too.
http::HandlerResult assistant_hook(App& app, const http::Request& request,
                                   session::Assistant assistant) {
  auto query = http::read_query_map(request);
  if (auto* refusal = std::get_if<http::Response>(&query)) return std::move(*refusal);
  auto settings = session::read_hook_settings(std::get<http::QueryMap>(query));
  if (auto* refusal = std::get_if<session::HookRefusal>(&settings)) return hook_refusal(*refusal);
  auto body = http::read_json_body(request);
  if (auto* refusal = std::get_if<http::Response>(&body)) return std::move(*refusal);

  // Both std::get calls rely on the early returns above; on a refusal they would throw
  // std::bad_variant_access.
  auto answer = app.hooks.answer(app.sessions, assistant, std::get<nlohmann::json>(body),
                                 std::get<session::HookSettings>(settings), app.log);
  if (auto* refusal = std::get_if<session::HookRefusal>(&answer)) return hook_refusal(*refusal);
  // std::get yields an lvalue here, so the move avoids copying the JSON.
  return std::move(std::get<nlohmann::json>(answer));
}

}  // namespace

http::HandlerResult claude_code_hook(App& app, const http::Request& request) {
  return assistant_hook(app, request, session::Assistant::claude_code);
}

http::HandlerResult codex_hook(App& app, const http::Request& request) {
  return assistant_hook(app, request, session::Assistant::codex);
}

http::HandlerResult gemini_cli_hook(App& app, const http::Request& request) {
  return assistant_hook(app, request, session::Assistant::gemini_cli);
}

}  // namespace kelto::server::routes
