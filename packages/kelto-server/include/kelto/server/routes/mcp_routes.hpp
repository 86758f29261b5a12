#pragma once

// The MCP endpoints under /api/v1/mcp: a registry of outside MCP servers the
// user declares, and the tools and resources this system offers to other
// agents. The gateway and our own MCP server are reported only; nothing
// listens and no MCP message is exchanged.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelto/server/http/router.hpp"
#include "kelto/server/session/store.hpp"

namespace kelto::server::routes {

struct McpServerEntry {
  std::string name = "unnamed";
  std::string transport = "stdio";
  std::string endpoint;
};

// Declared servers in insertion order; names may repeat. The lock is held
// only for one append, one removal or one copy, never while answering.
class McpServerRegistry {
 public:
  // Appends the entry; the registry's size afterwards.
  std::size_t add(McpServerEntry entry);
  // Takes out every entry of that name; how many there were.
  std::size_t remove(std::string_view name);
  std::vector<McpServerEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<McpServerEntry> entries_;
};

// The one registry of the process, empty until the first server is added.
McpServerRegistry& process_mcp_servers();

// The entry a request body declares: string members taken, anything else
// (missing, mistyped, a body that is no object) left at its default.
McpServerEntry mcp_server_entry(const nlohmann::json& body);

// The port a start request asks for: a non-negative integer `port`, else 9100.
nlohmann::json requested_port(const nlohmann::json& body);

// The handlers' work on a given registry, so tests need not share the
// process's one.
nlohmann::json mcp_servers_answer(const McpServerRegistry& registry);
http::HandlerResult add_mcp_server_to(McpServerRegistry& registry, const http::Request& request);
http::HandlerResult remove_mcp_server_from(McpServerRegistry& registry,
                                           const http::Request& request);

// GET /api/v1/mcp/servers
http::HandlerResult list_mcp_servers(session::SessionStore& store, const http::Request& request);
// POST /api/v1/mcp/servers
http::HandlerResult add_mcp_server(session::SessionStore& store, const http::Request& request);
// DELETE /api/v1/mcp/servers/{name}
http::HandlerResult remove_mcp_server(session::SessionStore& store, const http::Request& request);
// GET /api/v1/mcp/discover
http::HandlerResult discover_mcp_servers(session::SessionStore& store,
                                         const http::Request& request);
// GET /api/v1/mcp/gateway
http::HandlerResult mcp_gateway(session::SessionStore& store, const http::Request& request);
// POST /api/v1/mcp/gateway
http::HandlerResult start_mcp_gateway(session::SessionStore& store, const http::Request& request);
// GET /api/v1/mcp/server
http::HandlerResult mcp_server(session::SessionStore& store, const http::Request& request);
// POST /api/v1/mcp/server
http::HandlerResult start_mcp_server(session::SessionStore& store, const http::Request& request);
// GET /api/v1/mcp/server/tools
http::HandlerResult mcp_server_tools(session::SessionStore& store, const http::Request& request);
// GET /api/v1/mcp/server/resources
http::HandlerResult mcp_server_resources(session::SessionStore& store,
                                         const http::Request& request);

}  // namespace kelto::server::routes
