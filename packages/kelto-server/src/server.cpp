#include "kelto/server/server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app.hpp"
#include "http/serve.hpp"
#include "log/log.hpp"
#include "net/h2/session.hpp"
#include "net/listener.hpp"
#include "net/memory.hpp"
#include "route_table.hpp"
#include "session/live.hpp"
#include "session/run_executor.hpp"
#include "ws/handler.hpp"

namespace kelto::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// A free coroutine rather than a capturing lambda: the frame must not borrow
// from a callable that may be gone by then. The App outlives every connection.
// `port` is the one the server is bound to, for the host check.
asio::awaitable<http::Response> dispatch(App& app, http::Request request, std::uint16_t port) {
  co_return co_await http::serve_request(app_router(), app, std::move(request), port);
}

}  // namespace

// One io_context per worker thread, each run by that thread alone: a
// connection lives on one context, so its handlers never run in parallel and
// need no strand, and the contexts share nothing but the App.
//
// Session runs go to a run executor of as many threads as there are
// workers: a run is all computation, so that many can keep every core busy
// when no request waits, and at their lower priority they take only what
// the workers leave.
struct Server::Impl {
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;

  Impl(unsigned threads, std::size_t max_sessions) : app(max_sessions) {
    for (unsigned i = 0; i < threads; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.emplace_back(contexts.back()->get_executor());
    }
    runs = std::make_unique<session::RunExecutor>(threads);
    app.runs = runs.get();
  }

  // Round robin over the contexts.
  asio::any_io_executor next_executor() {
    const auto index = next.fetch_add(1, std::memory_order_relaxed) % contexts.size();
    return contexts[index]->get_executor();
  }

  void fail(std::string text) {
    {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::move(text);
    }
    changed.notify_all();
  }

  // First, so that it goes last: the contexts' tasks refer to it to the end.
  App app;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<Guard> guards;  // keep idle contexts running
  // After the contexts, so that it goes before them: a run in flight when it
  // goes holds the request that awaits it, and with it that request's socket
  // on one of the contexts.
  std::unique_ptr<session::RunExecutor> runs;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> failure;
};

namespace {

// Ends the live sessions gone quiet, looking a few times within each idle
// period (at most once a minute, at least every 50 ms).
asio::awaitable<void> end_quiet_sessions(App& app, std::chrono::milliseconds idle) {
  const auto every = std::clamp<std::chrono::milliseconds>(idle / 4, std::chrono::milliseconds(50),
                                                           std::chrono::minutes(1));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(every);
    co_await timer.async_wait(asio::use_awaitable);
    session::end_quiet_sessions(app.sessions, idle, app.log);
    app.hooks.forget_ended(app.sessions);
    app.telemetry.forget_ended(app.sessions);
  }
}

}  // namespace

Server::Server(std::uint16_t port, std::ostream& console, unsigned threads,
               std::size_t max_sessions, std::chrono::milliseconds idle_timeout)
    : impl_((net::bound_allocator_arenas(),
             std::make_unique<Impl>(threads == 0 ? 1 : threads, max_sessions))) {
  auto& accepting = *impl_->contexts.front();
  auto acceptor = net::bind_with_search(accepting, port, console, log::process_sink());
  const auto endpoint = acceptor.local_endpoint();
  net::print_banner(console, endpoint);
  log::emit(log::Level::info, net::kServerLogTarget,
            "Kelto server started on http://" + net::endpoint_text(endpoint));

  net::RequestHandler handler = [app = &impl_->app, port = endpoint.port()](http::Request request) {
    return dispatch(*app, std::move(request), port);
  };
  net::ConnectionExecutor executor_for = [impl = impl_.get()] { return impl->next_executor(); };
  net::Http1Options http1;
  http1.upgrade = [sessions = impl_->app.sessions](beast::tcp_stream stream,
                                                   ws::UpgradeRequest request,
                                                   beast::flat_buffer /*rest*/) {
    return ws::serve_websocket(sessions, std::move(stream), std::move(request));
  };
  auto accept_loop = [](asio::ip::tcp::acceptor listening, net::RequestHandler on_request,
                        net::Http1Options options,
                        net::ConnectionExecutor pick) -> asio::awaitable<void> {
    co_await net::serve_connections(listening, std::move(on_request), h2::serve_http2,
                                    std::move(options), std::move(pick));
  };
  asio::co_spawn(accepting,
                 accept_loop(std::move(acceptor), std::move(handler), std::move(http1),
                             std::move(executor_for)),
                 [impl = impl_.get()](const std::exception_ptr& error) {
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& caught) {
                     impl->fail(caught.what());
                   } catch (...) {
                     impl->fail("the connection server stopped");
                   }
                 });
  asio::co_spawn(
      accepting,
      end_quiet_sessions(impl_->app, std::max(idle_timeout, std::chrono::milliseconds(1))),
      asio::detached);
  for (auto& context : impl_->contexts) {
    impl_->workers.emplace_back([running = context.get()] { running->run(); });
  }
}

Server::~Server() {
  stop();
}

std::optional<std::string> Server::wait_for_failure(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [this] { return impl_->failure.has_value(); });
  return impl_->failure;
}

void Server::stop() {
  // The workers first: one may be waiting for the runs to take a live
  // session's batches, which they go on doing until the workers are gone.
  for (auto& context : impl_->contexts) context->stop();
  for (auto& worker : impl_->workers) {
    if (worker.joinable()) worker.join();
  }
  impl_->workers.clear();
  impl_->runs->stop();
}

}  // namespace kelto::server
