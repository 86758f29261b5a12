/*
 * Keeps the declared MCP servers in a registry held in App and answers the gateway, server, tool
 * and resource requests with fixed or echoed values. An added server passes through
 * mcp_server_entry, which reads the members and checks their lengths, before it reaches the
 * registry. Listing copies the registry's pointers and pages over that copy. Entries are shared
 * and const, so a listing under way keeps its entries alive even if a removal drops them from the
 * registry.
 */
#include "routes/mcp_routes.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"
#include "routes/paging.hpp"

namespace kelto::server::routes {
namespace {

struct Tool {
  std::string_view name;
  std::string_view description;
};

constexpr std::array<Tool, 4> kTools = {{
    {"kelto.run_agent", "Start agent with Kelto harness"},
    {"kelto.pause_session", "Pause a running session"},
    {"kelto.resume_session", "Resume a paused session"},
    {"kelto.explain_session", "Get audit report"},
}};

struct Resource {
  std::string_view uri;
  std::string_view description;
};

// `{id}` is part of the URI template, not a filled-in session id.
constexpr std::array<Resource, 6> kResources = {{
    {"kelto://sessions", "List active sessions"},
    {"kelto://sessions/{id}/health", "Health score"},
    {"kelto://sessions/{id}/audit", "Audit trail"},
    {"kelto://sessions/{id}/interventions", "Intervention history"},
    {"kelto://detectors", "Available detectors"},
    {"kelto://strategies", "Available strategies"},
}};

// Reported when a start request names no usable port; nothing here listens on it.
constexpr std::uint64_t kDefaultStartPort = 9100;

}  // namespace

// The entry is allocated before the write, which leaves the callback only a pointer to append.
// Names are not compared, so adding the same name twice keeps both entries. The count is taken
// inside the write and includes the new entry.
std::size_t McpServerRegistry::add(McpServerEntry entry) {
  auto added = std::make_shared<const McpServerEntry>(std::move(entry));
  return entries_.write([&](auto& entries) {
    entries.push_back(std::move(added));
    return entries.size();
  });
}

std::size_t McpServerRegistry::remove(std::string_view name) {
  return entries_.write([&](auto& entries) {
    // Every entry with this name goes, since add lets names repeat: two entries called "a" give 2,
    // an unknown name gives 0.
    return std::erase_if(entries, [name](const auto& entry) { return entry->name == name; });
  });
}

std::vector<std::shared_ptr<const McpServerEntry>> McpServerRegistry::entries() const {
  // Copies the pointers, not the entries, so the caller can walk the result while others add or
  // remove.
  return *entries_.load();
}

// The string alternative is a refusal message, the other a complete entry. Each field's initial
// value is passed along as the fallback for its member.
std::variant<McpServerEntry, std::string> mcp_server_entry(const nlohmann::json& body) {
  McpServerEntry entry;
  entry.name = string_member(body, "name", std::move(entry.name));
  entry.transport = string_member(body, "transport", std::move(entry.transport));
  entry.endpoint = string_member(body, "endpoint", std::move(entry.endpoint));
  const struct {
    const char* member;
    // A reference into `entry`, so the lengths are checked without copying the texts.
    const std::string& text;
    std::size_t limit;
  } texts[] = {{"name", entry.name, kMaxMcpNameBytes},
               {"transport", entry.transport, kMaxMcpTransportBytes},
               {"endpoint", entry.endpoint, kMaxMcpEndpointBytes}};
  for (const auto& [member, text, limit] : texts) {
    // The limit itself is still allowed. size() counts bytes, so a two-byte UTF-8 character such
    // as é counts as 2. The first text over its limit, in the order name, transport, endpoint,
    // decides the message.
    if (text.size() > limit) {
      return over_cap(std::string(member) + " longer than", limit, " bytes");
    }
  }
  return entry;
}

nlohmann::json requested_port(const nlohmann::json& body) {
  if (body.is_object()) {
    const auto found = body.find("port");
    if (found != body.end()) {
      // Parsed non-negative integers are unsigned; a float such as 8081.0 is
      // neither kind, so it falls back to the default like any other value.
      if (found->is_number_unsigned()) return *found;
      // Signed integers get this far: -1 fails the comparison and yields 9100, as does a text such
      // as "8081".
      if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return *found;
    }
  }
  return kDefaultStartPort;
}

http::HandlerResult list_mcp_servers(App& app, const http::Request& request) {
  auto page = read_page(request);
  if (auto* refusal = std::get_if<http::Response>(&page)) return std::move(*refusal);
  const auto entries = app.mcp_servers.entries();
  auto servers = nlohmann::json::array();
  for (const auto& entry : std::get<Page>(page).of(entries)) {
    servers.push_back(
        {{"endpoint", entry->endpoint}, {"name", entry->name}, {"transport", entry->transport}});
  }
  // "count" is the size of the whole registry, not of the page: ten servers read three at a time
  // give 10 each time.
  return nlohmann::json{{"count", entries.size()}, {"servers", std::move(servers)}};
}

http::HandlerResult add_mcp_server(App& app, const http::Request& request) {
  return http::answer_json_body(request, [&](const nlohmann::json& body) {
    auto declared = mcp_server_entry(body);
    // An over-long member ends here with the error message, before the registry is touched.
    if (auto* refusal = std::get_if<std::string>(&declared)) {
      return nlohmann::json{{"error", std::move(*refusal)}};
    }
    auto& entry = std::get<McpServerEntry>(declared);
    // The name is copied first because the entry is moved into the registry on the next line.
    auto name = entry.name;
    const auto count = app.mcp_servers.add(std::move(entry));
    return nlohmann::json{{"added", std::move(name)}, {"count", count}};
  });
}

http::HandlerResult remove_mcp_server(App& app, const http::Request& request) {
  auto name = path_segment(request, "name");
  // The result is ignored, so the answer is the same whether or not a server had this name. The
  // name may be moved only after this call, which views its text.
  app.mcp_servers.remove(name);
  return nlohmann::json{{"removed", std::move(name)}};
}

http::HandlerResult discover_mcp_servers(App& /*app*/, const http::Request& /*request*/) {
  return nlohmann::json{{"count", 0}, {"discovered", nlohmann::json::array()}};
}

http::HandlerResult mcp_gateway(App& /*app*/, const http::Request& /*request*/) {
  return nlohmann::json{{"gateway", "not_started"}, {"port", 0}, {"upstream_count", 0}};
}

// Starts and records nothing, so mcp_gateway still answers "not_started" with port 0 afterwards.
http::HandlerResult start_mcp_gateway(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](const nlohmann::json& body) {
    return nlohmann::json{{"gateway", "started"}, {"port", requested_port(body)}};
  });
}

http::HandlerResult mcp_server(App& /*app*/, const http::Request& /*request*/) {
  return nlohmann::json{{"mcp_server", "not_started"}, {"port", 0}};
}

// Like start_mcp_gateway, it only echoes the chosen port and leaves the answer of mcp_server
// unchanged.
http::HandlerResult start_mcp_server(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](const nlohmann::json& body) {
    return nlohmann::json{{"mcp_server", "started"}, {"port", requested_port(body)}};
  });
}

http::HandlerResult mcp_server_tools(App& /*app*/, const http::Request& /*request*/) {
  static const nlohmann::json answer = [] {
    auto tools = nlohmann::json::array();
    for (const auto& tool : kTools) {
      tools.push_back({{"description", tool.description}, {"name", tool.name}});
    }
    return nlohmann::json{{"tools", std::move(tools)}};
  }();
  return answer;
}

http::HandlerResult mcp_server_resources(App& /*app*/, const http::Request& /*request*/) {
  // Built once on first use from the constant table, then reused for later requests, as in
  // mcp_server_tools.
  static const nlohmann::json answer = [] {
    auto resources = nlohmann::json::array();
    for (const auto& resource : kResources) {
      resources.push_back({{"description", resource.description}, {"uri", resource.uri}});
    }
    return nlohmann::json{{"resources", std::move(resources)}};
  }();
  return answer;
}

}  // namespace kelto::server::routes
