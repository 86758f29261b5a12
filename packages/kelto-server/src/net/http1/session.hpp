#pragma once

// Serves one HTTP/1.1 connection: requests are read, handed to the core one at
// a time and answered in arrival order (keep-alive, pipelining).

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/handler.hpp"

namespace kelto::server::net {

struct Http1Limits {
  // Request line plus header fields; a longer block is answered 431.
  std::size_t header_bytes = 16 * 1024;
  // From the first byte of a request to its last; a slower request is dropped.
  std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(30);
  // How long a kept-alive connection may sit between requests.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
};

// Takes over a connection whose request asks for a protocol upgrade (the
// WebSocket endpoint). It receives the stream, the upgrade request and any
// bytes already read past it.
using UpgradeHandler = std::function<boost::asio::awaitable<void>(
    boost::beast::tcp_stream, boost::beast::http::request<boost::beast::http::string_body>,
    boost::beast::flat_buffer)>;

struct Http1Options {
  Http1Limits limits;
  // WebSocket upgrade requests for `upgrade_path` (the query aside) go to
  // `upgrade`; every other request, upgrade or not, is served as usual.
  UpgradeHandler upgrade;
  std::string upgrade_path = "/ws";
};

// `first_bytes` are the bytes the protocol detector already read.
boost::asio::awaitable<void> run_http1_session(boost::beast::tcp_stream stream,
                                               std::string first_bytes, RequestHandler handler,
                                               Http1Options options = {});

}  // namespace kelto::server::net
