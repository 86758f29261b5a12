#pragma once

// A streamed body for transport tests: "one", "two", "three", with a short
// pause before each so the transport must wait for data it does not have yet.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/response.hpp"

namespace kelto::server::testing {

class ThreeChunks final : public http::BodyStream {
 public:
  boost::asio::awaitable<void> produce(http::ChunkSink& sink) override {
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    for (const char* chunk : {"one", "two", "three"}) {
      pause.expires_after(std::chrono::milliseconds(5));
      co_await pause.async_wait(boost::asio::use_awaitable);
      const bool sent = co_await sink.write(chunk);
      if (!sent) co_return;
    }
  }
};

// A body that sends "hello" and then nothing for an hour, like a quiet event
// stream. `ended` is set once its producer stops, however it stops.
class EndlessStream final : public http::BodyStream {
 public:
  explicit EndlessStream(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}

  boost::asio::awaitable<void> produce(http::ChunkSink& sink) override {
    struct Mark {
      std::atomic<bool>& ended;
      ~Mark() { ended = true; }
    } mark{*ended_};
    if (!co_await sink.write("hello")) co_return;
    boost::asio::steady_timer quiet(co_await boost::asio::this_coro::executor,
                                    std::chrono::hours(1));
    co_await quiet.async_wait(boost::asio::use_awaitable);
  }

 private:
  std::shared_ptr<std::atomic<bool>> ended_;
};

inline http::Response endless_response(std::shared_ptr<std::atomic<bool>> ended) {
  http::Response response;
  response.headers = {{"content-type", "text/event-stream"}};
  response.stream = std::make_shared<EndlessStream>(std::move(ended));
  return response;
}

// A streamed body that ends before sending anything, like the event stream of
// an unknown session.
class EmptyStream final : public http::BodyStream {
 public:
  boost::asio::awaitable<void> produce(http::ChunkSink& /*sink*/) override { co_return; }
};

inline http::Response empty_stream_response() {
  http::Response response;
  response.headers = {{"content-type", "text/event-stream"}};
  response.stream = std::make_shared<EmptyStream>();
  return response;
}

inline http::Response three_chunks_response() {
  http::Response response;
  response.headers = {{"content-type", "text/event-stream"}};
  response.stream = std::make_shared<ThreeChunks>();
  return response;
}

}  // namespace kelto::server::testing
