#include "kelto/server/routes/sessions.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "kelto/sdk/uuid.hpp"
#include "kelto/server/http/readers.hpp"
#include "kelto/server/routes/members.hpp"

namespace kelto::server::routes {
namespace {

// Newest first by the "created_at" text; a summary without a text last.
bool created_later(const nlohmann::json& a, const nlohmann::json& b) {
  const auto* at = a["created_at"].get_ptr<const std::string*>();
  const auto* bt = b["created_at"].get_ptr<const std::string*>();
  if (at == nullptr || bt == nullptr) return at != nullptr && bt == nullptr;
  return *at > *bt;
}

http::HandlerResult offer(session::SessionStore& store, const http::Request& request,
                          const harness::InterventionAction& action, const char* member) {
  auto id = path_segment(request, "id");
  const auto outcome = store.offer_command(id, action);
  if (outcome == session::OfferOutcome::not_found) {
    return nlohmann::json{{"error", "session not found"}};
  }
  const char* state = outcome == session::OfferOutcome::accepted ? "ok" : "channel_full";
  return nlohmann::json{{member, std::move(id)}, {"status", state}};
}

}  // namespace

http::HandlerResult list_sessions(session::SessionStore& store, const http::Request& /*request*/) {
  std::vector<nlohmann::json> summaries;
  store.for_each([&](const session::SessionRecord& record) {
    summaries.push_back(session::summary_json(record));
  });
  std::stable_sort(summaries.begin(), summaries.end(), created_later);
  const auto total = summaries.size();
  return nlohmann::json{{"sessions", std::move(summaries)}, {"total", total}};
}

boost::asio::awaitable<http::HandlerResult> create_session(session::SessionStore& store,
                                                           const http::Request& request,
                                                           log::Sink log) {
  auto body = http::read_json_body(request);
  if (auto* refusal = std::get_if<http::Response>(&body)) co_return std::move(*refusal);
  co_return co_await session::create_and_run(store, std::move(std::get<nlohmann::json>(body)),
                                             std::move(log));
}

http::HandlerResult get_session(session::SessionStore& store, const http::Request& request) {
  auto id = path_segment(request, "id");
  nlohmann::json view;
  if (store.read(
          id, [&](const session::SessionRecord& record) { view = session::view_json(record); })) {
    return view;
  }
  return nlohmann::json{{"error", "session not found"}, {"id", std::move(id)}};
}

http::HandlerResult delete_session(session::SessionStore& store, const http::Request& request) {
  auto id = path_segment(request, "id");
  store.erase(id);
  return nlohmann::json{{"deleted", std::move(id)}};
}

http::HandlerResult session_checkpoints(session::SessionStore& /*store*/,
                                        const http::Request& /*request*/) {
  return nlohmann::json{{"checkpoints", nlohmann::json::array()},
                        {"message", "Checkpoints not yet persisted to API"}};
}

http::HandlerResult pause_session(session::SessionStore& store, const http::Request& request) {
  return offer(store, request,
               harness::action::Pause{.reason = "user requested pause",
                                      .checkpoint_id = sdk::Uuid::random()},
               "paused");
}

http::HandlerResult resume_session(session::SessionStore& store, const http::Request& request) {
  return offer(store, request, harness::action::Resume{}, "resumed");
}

}  // namespace kelto::server::routes
