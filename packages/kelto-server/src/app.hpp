#pragma once

// The state every route handler receives. The server makes one for as long as
// it runs, shared by all its connections; a test makes its own.

#include <cstddef>

#include "kelto/server/server.hpp"
#include "log/log.hpp"
#include "routes/admin.hpp"
#include "routes/health.hpp"
#include "routes/mcp_routes.hpp"
#include "session/hooks.hpp"
#include "session/run_executor.hpp"
#include "session/store.hpp"
#include "session/telemetry.hpp"

namespace kelto::server {

struct App {
  explicit App(std::size_t max_sessions = kDefaultMaxSessions) : sessions(max_sessions) {}

  session::SessionStore sessions;
  routes::ApiKeyStore api_keys;           // issued under /api/v1/admin/keys
  routes::McpServerRegistry mcp_servers;  // declared under /api/v1/mcp/servers
  routes::HealthCounters health;          // the requests and uptime health reports
  session::HookSessions hooks;            // live sessions fed by coding assistants' hooks
  session::TelemetrySessions telemetry;   // live sessions fed by trace and log exports
  // Where a session's run reports its start, its failure and its end.
  log::Sink log = log::process_sink();
  // Where session runs and long live batches go; none in a test's App, which
  // then does them inline.
  session::RunExecutor* runs = nullptr;
};

}  // namespace kelto::server
