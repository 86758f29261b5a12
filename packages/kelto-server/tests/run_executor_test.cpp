// Session runs and long live batches on the run executor: the connection's
// thread answers others meanwhile, a session's batches keep their order, and
// the executor and the server stop with work in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "app.hpp"
#include "http/serve.hpp"
#include "kelto/server/server.hpp"
#include "route_table.hpp"
#include "route_testing.hpp"
#include "session/live.hpp"
#include "session/run_executor.hpp"

namespace kelto::server {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

constexpr std::uint16_t kPort = 3000;

http::Request request_to(http::Method method, std::string target, std::string body = {}) {
  http::Request request;
  request.method = method;
  http::set_target(request, target);
  request.headers = {{"Host", "127.0.0.1:3000"}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  return request;
}

// One run thread, held by the test until it lets go: work given to the
// executor meanwhile waits behind the hold, however fast it would be.
class HeldRuns {
 public:
  HeldRuns() {
    std::promise<void> holding;
    asio::post(runs_.next_executor(), [&holding, released = released_.get_future()] {
      holding.set_value();
      released.wait();
    });
    holding.get_future().wait();
  }
  ~HeldRuns() { release(); }

  void release() {
    if (!released_once_) released_.set_value();
    released_once_ = true;
  }
  session::RunExecutor* get() { return &runs_; }

 private:
  session::RunExecutor runs_{1};
  std::promise<void> released_;
  bool released_once_ = false;
};

class RunExecutorTest : public ::testing::Test {
 protected:
  RunExecutorTest() {
    app_.runs = held_.get();
    app_.log = {};
  }

  std::future<http::Response> serve(http::Request request) {
    return asio::co_spawn(connection_,
                          http::serve_request(app_router(), app_, std::move(request), kPort),
                          asio::use_future);
  }
  static bool ready(const std::future<http::Response>& answer) {
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  std::string create_live() {
    auto created = serve(request_to(http::Method::post, "/api/v1/sessions", R"({"live": true})"));
    connection_.poll();
    connection_.restart();  // it ran out of work
    return json::parse(created.get().body)["id"].get<std::string>();
  }

  // Declared first, so that it goes last: the held run thread must go
  // before the App whose sessions its work refers to, and the connection's
  // requests with it.
  asio::io_context connection_;  // the connection's thread: the test's
  App app_;
  HeldRuns held_;
};

TEST_F(RunExecutorTest, TheConnectionAnswersWhileARunWaitsForItsThread) {
  auto created = serve(request_to(http::Method::post, "/api/v1/sessions", R"({"task": "t"})"));
  auto health = serve(request_to(http::Method::get, "/api/v1/health"));
  connection_.poll();
  ASSERT_TRUE(ready(health));
  EXPECT_EQ(health.get().status, 200);
  EXPECT_FALSE(ready(created));
  EXPECT_EQ(app_.sessions.size(), 0U);  // the run has not even begun

  held_.release();
  while (!ready(created)) connection_.run_one();
  const auto answer = json::parse(created.get().body);
  EXPECT_EQ(answer["task"], "t");
  EXPECT_EQ(answer["status"], "running");
  app_.sessions.read(answer["id"], [](const session::SessionRecord& record) {
    EXPECT_EQ(record.status, session::SessionStatus::completed);
  });
}

// A long batch goes to the run thread; the short one after it must not pass
// it on the connection's thread, and both are answered and recorded in the
// order they came, on the channel too.
TEST_F(RunExecutorTest, ABatchBehindALongOneWaitsItsTurn) {
  const auto id = create_live();
  auto listener = app_.sessions.subscribe(id);
  ASSERT_TRUE(listener.has_value());
  auto events = json::array();
  for (std::size_t i = 0; i < session::kLongBatchEvents; ++i) {
    events.push_back({{"type", "thinking_delta"}, {"agent_id", "a"}, {"text", std::to_string(i)}});
  }
  const std::string path = "/api/v1/sessions/" + id + "/events";
  auto long_batch = serve(request_to(http::Method::post, path, events.dump()));
  auto short_batch = serve(request_to(
      http::Method::post, path, R"({"type": "thinking_delta", "agent_id": "a", "text": "last"})"));
  auto health = serve(request_to(http::Method::get, "/api/v1/health"));
  connection_.poll();
  ASSERT_TRUE(ready(health));
  EXPECT_FALSE(ready(long_batch));
  EXPECT_FALSE(ready(short_batch));
  EXPECT_TRUE(testing::received_updates(*listener).empty());

  held_.release();
  while (!ready(long_batch) || !ready(short_batch)) connection_.run_one();
  EXPECT_EQ(json::parse(long_batch.get().body)["accepted"], session::kLongBatchEvents);
  EXPECT_EQ(json::parse(short_batch.get().body)["accepted"], 1);
  std::vector<std::string> texts;
  for (const auto& update : testing::received_updates(*listener)) {
    if (update.contains("text")) texts.push_back(update["text"]);
  }
  ASSERT_EQ(texts.size(), session::kLongBatchEvents + 1);
  for (std::size_t i = 0; i < session::kLongBatchEvents; ++i) {
    EXPECT_EQ(texts[i], std::to_string(i));
  }
  EXPECT_EQ(texts.back(), "last");
}

// A run still waiting for its thread when the executor stops goes with the
// executor, and the request that awaits it too, on the request's own
// context: nothing is left behind (the sanitizer builds check) and nothing
// hangs.
TEST(RunExecutorStop, WorkInFlightGoesWithTheExecutor) {
  asio::io_context connection;
  App app;
  app.log = {};
  std::future<http::Response> created;
  {
    session::RunExecutor runs(1);
    app.runs = &runs;
    // The run thread is busy until told to stop, so the run queued behind
    // never starts.
    auto& context = asio::query(runs.next_executor(), asio::execution::context);
    std::promise<void> holding;
    asio::post(runs.next_executor(), [&] {
      holding.set_value();
      while (!context.stopped()) std::this_thread::yield();
    });
    holding.get_future().wait();
    created = asio::co_spawn(
        connection,
        http::serve_request(app_router(), app,
                            request_to(http::Method::post, "/api/v1/sessions", "{}"), kPort),
        asio::use_future);
    connection.poll();
    runs.stop();
  }
  // Asio unwinds a coroutine that was never resumed on its own executor.
  connection.restart();
  connection.run();
  EXPECT_THROW(created.get(), std::future_error);  // its promise went with it
  EXPECT_EQ(app.sessions.size(), 0U);
}

// A server stopped while its connections' runs are queued and running.
TEST(RunExecutorStop, TheServerStopsWithRunsInFlight) {
  std::ostringstream console;
  Server server(0, console, 2);
  std::smatch bound;
  const std::string banner = console.str();
  ASSERT_TRUE(std::regex_search(banner, bound, std::regex(R"(http://127\.0\.0\.1:(\d+))")));
  const std::string host = "127.0.0.1:" + bound[1].str();
  const std::string create = "POST /api/v1/sessions HTTP/1.1\r\nHost: " + host +
                             "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

  asio::io_context client;
  std::vector<asio::ip::tcp::socket> sockets;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                         static_cast<std::uint16_t>(std::stoi(bound[1].str())));
  for (int i = 0; i < 4; ++i) {
    auto& socket = sockets.emplace_back(client);
    socket.connect(endpoint);
    std::string requests;
    for (int j = 0; j < 16; ++j) requests += create;
    asio::write(socket, asio::buffer(requests));
  }
  // The first answer on each: every connection has a run done and more to go.
  for (auto& socket : sockets) {
    asio::streambuf answer;
    asio::read_until(socket, answer, "\r\n\r\n");
    EXPECT_EQ(
        std::string(asio::buffers_begin(answer.data()), asio::buffers_begin(answer.data()) + 12),
        "HTTP/1.1 200");
  }
  server.stop();
}

}  // namespace
}  // namespace kelto::server
