#pragma once

// The listening side: the port search, the console banner and the accept loop
// that hands every connection to the transport its first bytes ask for.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kelto/server/server.hpp"  // ServerError
#include "log/log.hpp"
#include "net/handler.hpp"
#include "net/http1/session.hpp"

namespace kelto::server::net {

// Target of the server's own log events.
inline constexpr std::string_view kServerLogTarget = "kelto_server";

// Binds 127.0.0.1 at `start`, or at the next free port up to start + 100 (never
// past 65535), announcing every busy port on `console` and to `log`.
// Throws ServerError when no port is free or a bind fails for another reason.
boost::asio::ip::tcp::acceptor bind_with_search(boost::asio::io_context& context,
                                                std::uint16_t start, std::ostream& console,
                                                const log::Sink& log);

void print_banner(std::ostream& console, const boost::asio::ip::tcp::endpoint& endpoint);

// "127.0.0.1:3000".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

// The HTTP/2 transport's entry (h2::serve_http2): the socket, the bytes read
// so far (the preface and whatever followed it) and the request handler.
using Http2Entry = boost::asio::awaitable<void> (*)(boost::asio::ip::tcp::socket,
                                                    std::string first_bytes, RequestHandler);

// Chooses the executor a new connection runs on. It must run the connection's
// handlers one at a time: a strand, or a context run by a single thread.
using ConnectionExecutor = std::function<boost::asio::any_io_executor()>;

// Accepts until the acceptor is closed; each connection runs as its own task,
// by default on a strand of the acceptor's executor. Without `http2`,
// connections that open with the HTTP/2 preface are closed.
boost::asio::awaitable<void> serve_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                               RequestHandler handler, Http2Entry http2 = {},
                                               Http1Options http1 = {},
                                               ConnectionExecutor executor_for = {});

}  // namespace kelto::server::net
