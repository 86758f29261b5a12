#include "kelto/server/server.hpp"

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
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "dashboard.hpp"
#include "http/serve.hpp"
#include "log/log.hpp"
#include "net/h2/session.hpp"
#include "net/listener.hpp"
#include "route_table.hpp"
#include "routes/admin.hpp"
#include "routes/analytics.hpp"
#include "routes/audit.hpp"
#include "routes/auth.hpp"
#include "routes/cloud.hpp"
#include "routes/compliance.hpp"
#include "routes/export_routes.hpp"
#include "routes/harness.hpp"
#include "routes/health.hpp"
#include "routes/marketplace.hpp"
#include "routes/mcp_routes.hpp"
#include "routes/meta.hpp"
#include "routes/sessions.hpp"
#include "routes/skills.hpp"
#include "routes/stream.hpp"
#include "ws/handler.hpp"

namespace kelto::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using http::Method;
using session::SessionStore;

boost::asio::awaitable<http::HandlerResult> create_session(SessionStore& store,
                                                           const http::Request& request) {
  return routes::create_session(store, request);
}

// GET /ws reaches the router only when it is not a WebSocket upgrade (upgrades
// are taken over by the HTTP/1.1 transport before routing).
http::HandlerResult not_an_upgrade(SessionStore& /*store*/, const http::Request& /*request*/) {
  return http::text_response(400, "Expected a WebSocket upgrade request");
}

constexpr AppRoute kRoutes[] = {
    {Method::get, "/api/v1/health", routes::health},
    {Method::get, "/api/v1/status", routes::status},
    {Method::get, "/api/v1/health/readiness", routes::readiness},
    {Method::get, "/api/v1/sessions", routes::list_sessions},
    {Method::post, "/api/v1/sessions", create_session},
    {Method::get, "/api/v1/sessions/{id}", routes::get_session},
    {Method::delete_, "/api/v1/sessions/{id}", routes::delete_session},
    {Method::get, "/api/v1/sessions/{id}/stream", routes::session_stream},
    {Method::get, "/api/v1/sessions/{id}/checkpoints", routes::session_checkpoints},
    {Method::post, "/api/v1/sessions/{id}/pause", routes::pause_session},
    {Method::post, "/api/v1/sessions/{id}/resume", routes::resume_session},
    {Method::get, "/api/v1/sessions/{id}/audit", routes::session_audit},
    {Method::get, "/api/v1/sessions/{id}/audit/report", routes::audit_report},
    {Method::get, "/api/v1/sessions/{id}/audit/export", routes::audit_export},
    {Method::get, "/api/v1/sessions/{id}/audit/replay", routes::audit_replay},
    {Method::get, "/api/v1/harness", routes::harness_info},
    {Method::put, "/api/v1/harness", routes::update_harness},
    {Method::get, "/api/v1/harness/versions", routes::harness_versions},
    {Method::get, "/api/v1/harness/detectors/efficacy", routes::detector_efficacy},
    {Method::get, "/api/v1/harness/strategies/efficacy", routes::strategy_efficacy},
    {Method::get, "/api/v1/compliance/frameworks", routes::compliance_frameworks},
    {Method::get, "/api/v1/compliance/report", routes::get_compliance_report},
    {Method::post, "/api/v1/compliance/report", routes::post_compliance_report},
    {Method::get, "/api/v1/compliance/checklist", routes::compliance_checklist},
    {Method::get, "/api/v1/skills", routes::list_skills},
    {Method::get, "/api/v1/skills/{name}", routes::get_skill},
    {Method::post, "/api/v1/skills/compose", routes::compose_skills},
    {Method::post, "/api/v1/skills/validate", routes::validate_skill},
    {Method::post, "/api/v1/skills/scaffold", routes::scaffold_skill},
    {Method::get, "/api/v1/mcp/servers", routes::list_mcp_servers},
    {Method::post, "/api/v1/mcp/servers", routes::add_mcp_server},
    {Method::delete_, "/api/v1/mcp/servers/{name}", routes::remove_mcp_server},
    {Method::get, "/api/v1/mcp/discover", routes::discover_mcp_servers},
    {Method::get, "/api/v1/mcp/gateway", routes::mcp_gateway},
    {Method::post, "/api/v1/mcp/gateway", routes::start_mcp_gateway},
    {Method::get, "/api/v1/mcp/server", routes::mcp_server},
    {Method::post, "/api/v1/mcp/server", routes::start_mcp_server},
    {Method::get, "/api/v1/mcp/server/tools", routes::mcp_server_tools},
    {Method::get, "/api/v1/mcp/server/resources", routes::mcp_server_resources},
    {Method::get, "/api/v1/auth/config", routes::auth_config},
    {Method::put, "/api/v1/auth/config", routes::update_auth_config},
    {Method::get, "/api/v1/auth/status", routes::auth_status},
    {Method::get, "/api/v1/auth/users", routes::auth_users},
    {Method::post, "/api/v1/auth/users", routes::invite_auth_user},
    {Method::delete_, "/api/v1/auth/users/{email}", routes::remove_auth_user},
    {Method::post, "/api/v1/auth/test", routes::test_auth_connection},
    {Method::get, "/api/v1/export/configs", routes::export_configs},
    {Method::put, "/api/v1/export/configs", routes::update_export_config},
    {Method::post, "/api/v1/export/test/{target}", routes::test_export_target},
    {Method::post, "/api/v1/export/trigger", routes::trigger_export},
    {Method::get, "/api/v1/export/alerting", routes::alerting_config},
    {Method::put, "/api/v1/export/alerting", routes::update_alerting_config},
    {Method::get, "/api/v1/marketplace/search", routes::marketplace_search},
    {Method::get, "/api/v1/marketplace/plugins/{name}", routes::marketplace_plugin},
    {Method::delete_, "/api/v1/marketplace/plugins/{name}", routes::uninstall_marketplace_plugin},
    {Method::get, "/api/v1/marketplace/installed", routes::marketplace_installed},
    {Method::post, "/api/v1/marketplace/install", routes::install_marketplace_plugin},
    {Method::post, "/api/v1/marketplace/publish", routes::publish_marketplace_plugin},
    {Method::get, "/api/v1/cloud/providers", routes::cloud_providers},
    {Method::post, "/api/v1/cloud/providers/{provider}/configure",
     routes::configure_cloud_provider},
    {Method::get, "/api/v1/cloud/providers/{provider}/status", routes::cloud_provider_status},
    {Method::post, "/api/v1/cloud/deploy", routes::deploy_to_cloud},
    {Method::get, "/api/v1/analytics/overview", routes::analytics_overview},
    {Method::get, "/api/v1/analytics/tokens", routes::analytics_tokens},
    {Method::get, "/api/v1/analytics/costs", routes::analytics_costs},
    {Method::get, "/api/v1/analytics/interventions", routes::analytics_interventions},
    {Method::get, "/api/v1/analytics/health", routes::analytics_health},
    {Method::post, "/api/v1/meta/improve", routes::meta_improve},
    {Method::get, "/api/v1/meta/weaknesses", routes::meta_weaknesses},
    {Method::get, "/api/v1/meta/edits", routes::meta_edits},
    {Method::post, "/api/v1/meta/edits/{id}/accept", routes::accept_meta_edit},
    {Method::post, "/api/v1/meta/edits/{id}/reject", routes::reject_meta_edit},
    {Method::get, "/api/v1/meta/ab-tests", routes::meta_ab_tests},
    {Method::get, "/api/v1/admin/keys", routes::list_api_keys},
    {Method::post, "/api/v1/admin/keys", routes::issue_api_key},
    {Method::delete_, "/api/v1/admin/keys/{id}", routes::revoke_api_key},
    {Method::get, "/api/v1/admin/quotas", routes::quotas},
    {Method::put, "/api/v1/admin/quotas", routes::update_quotas},
    {Method::get, "/ws", not_an_upgrade},
    {Method::get, "/style.css", dashboard::style_sheet},
    {Method::get, "/app.js", dashboard::script},
    {Method::get, "/", dashboard::page},
};

// A free coroutine rather than a capturing lambda: the frame must own the
// store handle, not borrow it from a callable that may be gone by then.
// `port` is the one the server is bound to, for the host check.
asio::awaitable<http::Response> dispatch(SessionStore store, http::Request request,
                                         std::uint16_t port) {
  co_return co_await http::serve_request(app_router(), store, std::move(request), port);
}

asio::awaitable<void> serve_http2(asio::ip::tcp::socket socket, std::string first_bytes,
                                  net::RequestHandler handler) {
  return h2::serve_http2(std::move(socket), std::move(first_bytes), std::move(handler));
}

}  // namespace

std::span<const AppRoute> route_table() {
  return kRoutes;
}

const http::Router<SessionStore>& app_router() {
  static const http::Router<SessionStore> router(kRoutes);
  return router;
}

// One io_context per worker thread, each run by that thread alone: a
// connection lives on one context, so its handlers never run in parallel and
// need no strand, and the contexts share nothing but the session store.
struct Server::Impl {
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;

  explicit Impl(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.emplace_back(contexts.back()->get_executor());
    }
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

  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<Guard> guards;  // keep idle contexts running
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> failure;
};

Server::Server(std::uint16_t port, std::ostream& console, unsigned threads,
               std::size_t max_sessions)
    : impl_(std::make_unique<Impl>(threads == 0 ? 1 : threads)) {
  SessionStore store(max_sessions);
  auto& accepting = *impl_->contexts.front();
  auto acceptor = net::bind_with_search(accepting, port, console, log::process_sink());
  const auto endpoint = acceptor.local_endpoint();
  net::print_banner(console, endpoint);
  log::emit(log::Level::info, net::kServerLogTarget,
            "Kelto server started on http://" + net::endpoint_text(endpoint));

  net::RequestHandler handler = [store, port = endpoint.port()](http::Request request) {
    return dispatch(store, std::move(request), port);
  };
  net::ConnectionExecutor executor_for = [impl = impl_.get()] { return impl->next_executor(); };
  net::Http1Options http1;
  http1.upgrade = [store](beast::tcp_stream stream, ws::UpgradeRequest request,
                          beast::flat_buffer /*rest*/) {
    return ws::serve_websocket(store, std::move(stream), std::move(request));
  };
  auto accept_loop = [](asio::ip::tcp::acceptor listening, net::RequestHandler on_request,
                        net::Http1Options options,
                        net::ConnectionExecutor pick) -> asio::awaitable<void> {
    co_await net::serve_connections(listening, std::move(on_request), serve_http2,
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
  for (auto& context : impl_->contexts) context->stop();
  for (auto& worker : impl_->workers) {
    if (worker.joinable()) worker.join();
  }
  impl_->workers.clear();
}

}  // namespace kelto::server
