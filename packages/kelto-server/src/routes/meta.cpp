#include "routes/meta.hpp"

#include "http/readers.hpp"
#include "routes/members.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// The improvement run asks for this many completed sessions.
constexpr int kSessionsNeeded = 20;

}  // namespace

http::HandlerResult meta_improve(session::SessionStore& /*store*/, const http::Request& request) {
  // The body must be JSON, but what it holds is not used.
  return http::answer_json_body(request, [](const json& /*body*/) {
    return json{{"current_sessions", 0},
                {"message", "Meta-harness requires 20+ completed sessions"},
                {"sessions_needed", kSessionsNeeded},
                {"status", "not_enough_data"}};
  });
}

http::HandlerResult meta_weaknesses(session::SessionStore& /*store*/,
                                    const http::Request& /*request*/) {
  return json{{"total", 0}, {"weaknesses", json::array()}};
}

http::HandlerResult meta_edits(session::SessionStore& /*store*/, const http::Request& /*request*/) {
  return json{{"edits", json::array()}, {"total", 0}};
}

http::HandlerResult accept_meta_edit(session::SessionStore& /*store*/,
                                     const http::Request& request) {
  return json{{"accepted", path_segment(request, "id")}};
}

http::HandlerResult reject_meta_edit(session::SessionStore& /*store*/,
                                     const http::Request& request) {
  return json{{"rejected", path_segment(request, "id")}};
}

http::HandlerResult meta_ab_tests(session::SessionStore& /*store*/,
                                  const http::Request& /*request*/) {
  return json{{"ab_tests", json::array()}, {"total", 0}};
}

}  // namespace kelto::server::routes
