// The server-sent event body of a session's stream: framing, lag, keep-alive
// comments and the end of the channel.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "routes/handlers.hpp"
#include "routes/stream.hpp"

namespace kelto::server::routes {
namespace {

using Sender = session::EventSender;

// Keeps every chunk; refuses once it holds `limit` of them.
class Collector final : public http::ChunkSink {
 public:
  explicit Collector(std::size_t limit = 100'000) : limit_(limit) {}
  boost::asio::awaitable<bool> write(std::string chunk) override {
    if (chunks.size() >= limit_) co_return false;
    chunks.push_back(std::move(chunk));
    co_return true;
  }
  std::vector<std::string> chunks;

 private:
  std::size_t limit_;
};

sdk::AgentEvent thinking(int n) {
  return {sdk::event::ThinkingDelta{"agent-1", "step " + std::to_string(n)}};
}

// Runs the body to its end (or until `budget` passes) on a context of its own.
bool drain(http::Response& response, Collector& sink,
           std::chrono::milliseconds budget = std::chrono::milliseconds(2000)) {
  boost::asio::io_context context;
  bool done = false;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        co_await response.stream->produce(sink);
        done = true;
      },
      boost::asio::detached);
  context.run_for(budget);
  response.stream.reset();  // the listener goes before the context it waits on
  return done;
}

TEST(EventStream, AnswersWithTheEventStreamFields) {
  auto response = event_stream_response(std::nullopt);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(*response.header("content-type"), "text/event-stream");
  EXPECT_EQ(*response.header("cache-control"), "no-cache");
  ASSERT_NE(response.stream, nullptr);
}

TEST(EventStream, UnknownSessionEndsAtOnce) {
  App app;
  http::Request request;
  request.params = {{"id", "nope"}};
  auto result = session_stream(app, request);
  auto& response = std::get<http::Response>(result);
  Collector sink;
  EXPECT_TRUE(drain(response, sink));
  EXPECT_TRUE(sink.chunks.empty());
}

TEST(EventStream, WritesOneDataEventPerAgentEventUntilTheChannelCloses) {
  auto sender = Sender::create(256);
  auto response = event_stream_response(sender.subscribe());
  sender.send(thinking(1));
  sender.send(sdk::AgentEvent{sdk::event::Started{"agent-1", "a \"quoted\"\ntask"}});
  { auto gone = std::move(sender); }
  Collector sink;
  ASSERT_TRUE(drain(response, sink));
  ASSERT_EQ(sink.chunks.size(), 2U);
  const auto& first = sink.chunks[0];
  EXPECT_EQ(
      first.rfind(R"(data: {"type":"thinking_delta","agent_id":"agent-1","text":"step 1",)", 0), 0U)
      << first;
  EXPECT_EQ(first.substr(first.size() - 3), "}\n\n");
  // One data line per event: the JSON text itself never breaks a line.
  EXPECT_EQ(sink.chunks[1].find('\n'), sink.chunks[1].size() - 2) << sink.chunks[1];
}

TEST(EventStream, ListenerThatFallsBehindSkipsTheOldestWithoutNotice) {
  auto sender = Sender::create(256);
  auto response = event_stream_response(sender.subscribe());
  for (int n = 0; n < 300; ++n) sender.send(thinking(n));
  { auto gone = std::move(sender); }
  Collector sink;
  ASSERT_TRUE(drain(response, sink));
  ASSERT_EQ(sink.chunks.size(), 256U);
  EXPECT_NE(sink.chunks.front().find(R"("text":"step 44")"), std::string::npos);
  EXPECT_NE(sink.chunks.back().find(R"("text":"step 299")"), std::string::npos);
}

TEST(EventStream, QuietStreamGetsKeepAliveCommentsAndStopsWhenRefused) {
  auto sender = Sender::create(16);
  auto response = event_stream_response(sender.subscribe(), std::chrono::milliseconds(5));
  Collector sink(3);
  ASSERT_TRUE(drain(response, sink));  // ends because the sink refused the fourth
  EXPECT_EQ(sink.chunks, (std::vector<std::string>(3, ":\n\n")));
}

}  // namespace
}  // namespace kelto::server::routes
