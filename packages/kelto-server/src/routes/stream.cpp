#include "routes/stream.hpp"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "routes/handlers.hpp"

namespace kelto::server::routes {
namespace {

namespace asio = boost::asio;
namespace broadcast = harness::broadcast;
using session::SessionListener;

class EventStream final : public http::BodyStream {
 public:
  EventStream(std::optional<SessionListener> listener,
              std::chrono::steady_clock::duration keep_alive)
      : listener_(std::move(listener)), keep_alive_(keep_alive) {}

  asio::awaitable<void> produce(http::ChunkSink& sink) override {
    using namespace asio::experimental::awaitable_operators;
    if (!listener_) co_return;
    asio::steady_timer silence(co_await asio::this_coro::executor);
    for (;;) {
      silence.expires_after(keep_alive_);
      // The operator merges the two results into one variant: an event, a
      // lag notice, the end, or (std::monostate) fifteen quiet seconds.
      auto next = co_await (listener_->receive() || silence.async_wait(asio::use_awaitable));
      if (std::holds_alternative<std::monostate>(next)) {
        const bool sent = co_await sink.write(":\n\n");
        if (!sent) co_return;
        continue;
      }
      if (std::holds_alternative<broadcast::Closed>(next)) co_return;
      auto* update = std::get_if<session::SessionUpdate>(&next);
      if (update == nullptr) continue;  // lost to lag: skipped without notice
      // Findings are named, so a plain message handler sees only events.
      std::string chunk = std::holds_alternative<session::DetectionNotice>(*update)
                              ? "event: detection\ndata: "
                              : "data: ";
      // An event that cannot be written goes out as the empty text.
      [[maybe_unused]] const bool written = session::append_update_json(chunk, *update);
      chunk += "\n\n";
      const bool sent = co_await sink.write(std::move(chunk));
      if (!sent) co_return;
    }
  }

 private:
  std::optional<SessionListener> listener_;
  std::chrono::steady_clock::duration keep_alive_;
};

}  // namespace

http::Response event_stream_response(std::optional<SessionListener> listener,
                                     std::chrono::steady_clock::duration keep_alive) {
  http::Response response;
  response.headers = {{"content-type", "text/event-stream"}, {"cache-control", "no-cache"}};
  response.stream = std::make_shared<EventStream>(std::move(listener), keep_alive);
  return response;
}

http::HandlerResult session_stream(App& app, const http::Request& request) {
  const auto* id = request.param("id");
  return event_stream_response(id != nullptr ? app.sessions.subscribe(*id) : std::nullopt);
}

}  // namespace kelto::server::routes
