#pragma once

// The MCP endpoints under /api/v1/mcp: a registry of outside MCP servers the
// user declares, and the tools and resources this system offers to other
// agents. The gateway and our own MCP server are reported only; nothing
// listens and no MCP message is exchanged.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/copy_on_write.hpp"

namespace kelto::server::routes {

struct McpServerEntry {
  std::string name = "unnamed";
  std::string transport = "stdio";
  std::string endpoint;
};

// How long an entry's texts may be. No ordinary declaration comes near these;
// a request past them is answered with an "error" member and adds nothing.
inline constexpr std::size_t kMaxMcpNameBytes = 256;
inline constexpr std::size_t kMaxMcpTransportBytes = 256;
inline constexpr std::size_t kMaxMcpEndpointBytes = 4096;

// Declared servers in insertion order; names may repeat. Listing takes the
// entries published last without waiting; adding and removing take turns,
// each publishing a new list.
class McpServerRegistry {
 public:
  // Appends the entry; the registry's size afterwards.
  std::size_t add(McpServerEntry entry);
  // Takes out every entry of that name; how many there were.
  std::size_t remove(std::string_view name);
  std::vector<std::shared_ptr<const McpServerEntry>> entries() const;

 private:
  session::CopyOnWrite<std::vector<std::shared_ptr<const McpServerEntry>>> entries_;
};

// The entry a request body declares: string members taken, anything else
// (missing, mistyped, a body that is no object) left at its default. The
// reason instead when a text is longer than its limit above.
std::variant<McpServerEntry, std::string> mcp_server_entry(const nlohmann::json& body);

// The port a start request asks for: a non-negative integer `port`, else 9100.
nlohmann::json requested_port(const nlohmann::json& body);

}  // namespace kelto::server::routes
