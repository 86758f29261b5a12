#pragma once

// The dashboard server, as the Python binding starts it: the one public
// header of this package. Everything else lives under src/.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace kelto::server {

// How many sessions a server holds unless told otherwise; as many may run.
inline constexpr std::size_t kDefaultMaxSessions = 10'000;
// How long a live session's agent may report nothing before its session ends.
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout = std::chrono::hours(1);

// A failure that ends the server entry; what() is the text shown to the user.
class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cores this process may run on (its affinity mask, which a container or
// `taskset` narrows), at least 1: the worker count serve() uses, since threads
// beyond them only take turns on the same cores.
unsigned usable_cores() noexcept;

// A running server. The constructor performs the start-up on the calling
// thread: an empty session store holding at most `max_sessions` (and as
// many running), ending live sessions quiet for `idle_timeout`, the port
// search from `port` (its busy-port lines on `console`), the banner and the
// "started" log event. It throws ServerError when no port can be bound.
// Connections are then served on `threads` worker threads until stop() or
// destruction.
class Server {
 public:
  Server(std::uint16_t port, std::ostream& console, unsigned threads,
         std::size_t max_sessions = kDefaultMaxSessions,
         std::chrono::milliseconds idle_timeout = kDefaultIdleTimeout);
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

namespace log {

// Installs the writer that prints every log event of the server to standard
// output, one flushed line each, with ANSI colours when `colour` is set. Only
// the first call in a process installs it; later calls return false and
// change nothing. Until then events go nowhere.
bool install_console_writer(bool colour);

}  // namespace log

}  // namespace kelto::server
