#pragma once

// Creating a session and running its agent under a harness.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "session/store.hpp"

namespace kelto::server::session {

inline constexpr std::string_view kManagerLogTarget = "kelto_server::session::manager";

// A text member of a create request, or `fallback` when it is absent or not
// text.
std::string text_member(const nlohmann::json& request, const char* name, const char* fallback);

// Reports a session's progress to `log` (if any) under the manager's target.
void log_session(const log::Sink& log, log::Level level, std::string_view message,
                 const log::Fields& fields);

// Creates a session from the request value, runs its agent to the end and
// answers {"agent_type", "id", "preset", "status": "running", "task"}.
boost::asio::awaitable<nlohmann::json> create_and_run(SessionStore store, nlohmann::json request,
                                                      log::Sink log = log::process_sink());

}  // namespace kelto::server::session
