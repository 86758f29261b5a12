// The meta-harness endpoints under /api/v1/meta. The self-improvement surface
// holds no data in this system: the improvement run reports that there is not
// enough, the lists are empty, and accepting or rejecting an edit acknowledges
// the id without looking it up.

#include "http/readers.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// The improvement run asks for this many completed sessions.
constexpr int kSessionsNeeded = 20;

}  // namespace

http::HandlerResult meta_improve(App& /*app*/, const http::Request& request) {
  // The body must be JSON, but what it holds is not used.
  return http::answer_json_body(request, [](const json& /*body*/) {
    return json{{"current_sessions", 0},
                {"message", "Meta-harness requires 20+ completed sessions"},
                {"sessions_needed", kSessionsNeeded},
                {"status", "not_enough_data"}};
  });
}

http::HandlerResult meta_weaknesses(App& /*app*/, const http::Request& /*request*/) {
  return json{{"total", 0}, {"weaknesses", json::array()}};
}

http::HandlerResult meta_edits(App& /*app*/, const http::Request& /*request*/) {
  return json{{"edits", json::array()}, {"total", 0}};
}

http::HandlerResult accept_meta_edit(App& /*app*/, const http::Request& request) {
  return json{{"accepted", path_segment(request, "id")}};
}

http::HandlerResult reject_meta_edit(App& /*app*/, const http::Request& request) {
  return json{{"rejected", path_segment(request, "id")}};
}

http::HandlerResult meta_ab_tests(App& /*app*/, const http::Request& /*request*/) {
  return json{{"ab_tests", json::array()}, {"total", 0}};
}

}  // namespace kelto::server::routes
