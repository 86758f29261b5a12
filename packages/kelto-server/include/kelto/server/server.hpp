#pragma once

// The dashboard server: the route table and the server entry.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "kelto/server/http/router.hpp"
#include "kelto/server/session/store.hpp"

namespace kelto::server {

using AppRoute = http::Route<session::SessionStore>;

// Every route, in registration order.
std::span<const AppRoute> route_table();

// The route table, indexed once for every request of the process.
const http::Router<session::SessionStore>& app_router();

// A running server. The constructor performs the start-up on the calling
// thread: an empty session store holding at most `max_sessions`, the port
// search from `port` (its busy-port lines on `console`), the banner and the
// "started" log event. It throws net::ServerError when no port can be bound.
// Connections are then served on `threads` worker threads until stop() or
// destruction.
class Server {
 public:
  Server(std::uint16_t port, std::ostream& console, unsigned threads,
         std::size_t max_sessions = session::kDefaultMaxSessions);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Waits up to `timeout` for the server to fail. Returns the failure's text
  // once the accept loop has ended with an error, nothing while it serves.
  std::optional<std::string> wait_for_failure(std::chrono::milliseconds timeout);

  // Stops accepting, ends every connection and joins the workers. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelto::server
