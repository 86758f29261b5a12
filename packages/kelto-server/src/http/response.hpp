#pragma once

// The response every transport writes back, whatever the protocol.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"

namespace kelto::server::http {

// Where a streamed body's chunks go. Each transport implements it for its
// connection (chunked HTTP/1.1 body, HTTP/2 DATA frames).
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Sends one chunk. False once the peer is gone or has stopped reading, so
  // the producer can stop.
  virtual boost::asio::awaitable<bool> write(std::string chunk) = 0;
};

// A body produced over time (server-sent events). The transport writes the
// status and headers, runs `produce` on the connection's executor and ends
// the body when it returns.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual boost::asio::awaitable<void> produce(ChunkSink& sink) = 0;
};

struct Response {
  int status = 200;
  Headers headers;  // written in this order; names in lower case
  std::string body;
  // When set, the body is streamed and `body` is ignored.
  std::shared_ptr<BodyStream> stream;
  // Set for answers to HEAD: the length the GET body had, for the
  // content-length field. The body itself is empty.
  std::optional<std::size_t> head_length;

  const std::string* header(std::string_view name) const noexcept {
    return find_header(headers, name);
  }
};

// A plain-text answer (content type `text/plain; charset=utf-8`).
Response text_response(int status, std::string text);

// A 200 answer of JSON text already written (content type `application/json`).
Response json_text_response(std::string text);

}  // namespace kelto::server::http
