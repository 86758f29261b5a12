#pragma once

// The response every transport writes back, whatever the protocol.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelto/server/http/request.hpp"

namespace kelto::server::http {

// Where a streamed body's chunks go. Each transport implements it for its
// connection (chunked HTTP/1.1 body, HTTP/2 DATA frames).
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Queues one chunk; false once the peer is gone, so the producer can stop.
  virtual bool write(std::string chunk) = 0;
  // Ends the body.
  virtual void finish() = 0;
};

// A body produced over time (server-sent events). The transport writes the
// status and headers, then hands its sink to `start`; the stream writes to it
// from its own task until it finishes or the sink refuses.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual void start(std::shared_ptr<ChunkSink> sink) = 0;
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

}  // namespace kelto::server::http
