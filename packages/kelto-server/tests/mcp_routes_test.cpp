/*
 * Calls the MCP route handlers directly, with hand-built requests and a new App for each case, and
 * compares their JSON answers. Adding, listing and removing share the registry in app.mcp_servers,
 * so those tests change it through one handler or directly and then look at it through the listing
 * or its entries. The start routes answer with a port but leave the reports unchanged, and the
 * tool and resource catalogues are checked for content and order. Bodies that cannot be read yield
 * an http::Response in the handler's result.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "route_testing.hpp"
#include "routes/handlers.hpp"
#include "routes/mcp_routes.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// The content type can be overridden because the handlers check it before accepting a body: "{}"
// sent as text/plain is refused.
http::Request json_request(std::string body, std::string content_type = "application/json") {
  return testing::json_request(http::Method::post, std::move(body), std::move(content_type));
}

// The name travels as a route parameter, the form in which the delete handler receives it, and not
// in a query or body.
http::Request named(std::string name) {
  http::Request request;
  request.method = http::Method::delete_;
  request.params = {{"name", std::move(name)}};
  return request;
}

using testing::answer;

// The listing of the app's registry, for the page `query` asks for.
json servers_listed(App& app, std::string query = {}) {
  http::Request request;
  request.query = std::move(query);
  return answer(list_mcp_servers(app, request));
}

// Builds the full three-member object, so a comparison fails on a missing or additional member as
// well as on a wrong value.
json server_json(std::string name, std::string transport, std::string endpoint) {
  return {{"endpoint", std::move(endpoint)},
          {"name", std::move(name)},
          {"transport", std::move(transport)}};
}

// A member of the wrong type counts as absent and gets its default: "unnamed", "stdio" or empty
// text. An empty string is still a string, so "name": "" is stored as it is, and an unknown
// transport is accepted unchanged. A body that is valid JSON but no object, such as null or
// ["fs"], gives an entry made of defaults.
TEST(McpRoutesTest, EntryTakesStringMembersAndDefaultsTheRest) {
  struct Case {
    const char* body;
    json stored;
  };
  const Case cases[] = {
      {"{}", server_json("unnamed", "stdio", "")},
      {R"({"name": 5})", server_json("unnamed", "stdio", "")},
      {R"({"name": null, "transport": ["sse"], "endpoint": {}})",
       server_json("unnamed", "stdio", "")},
      {R"({"name": "fs", "transport": "sse", "endpoint": "http://h:1/sse"})",
       server_json("fs", "sse", "http://h:1/sse")},
      {R"({"name": "", "transport": "carrier pigeon"})", server_json("", "carrier pigeon", "")},
      {"[\"fs\"]", server_json("unnamed", "stdio", "")},
      {"\"fs\"", server_json("unnamed", "stdio", "")},
      {"null", server_json("unnamed", "stdio", "")},
  };
  for (const auto& c : cases) {
    // Each case needs an empty registry, since the expected count is 1.
    App app;
    const auto added = answer(add_mcp_server(app, json_request(c.body)));
    EXPECT_EQ(added, (json{{"added", c.stored["name"]}, {"count", 1}})) << c.body;
    EXPECT_EQ(servers_listed(app), (json{{"count", 1}, {"servers", json::array({c.stored})}}))
        << c.body;
  }
}

// Adding neither sorts nor replaces: b, a, b stays three entries, and the one-letter names joined
// in listing order read "bab".
TEST(McpRoutesTest, RegistryKeepsInsertionOrderAndDuplicates) {
  App app;
  EXPECT_EQ(servers_listed(app), (json{{"count", 0}, {"servers", json::array()}}));
  for (const char* body : {R"({"name": "b"})", R"({"name": "a"})", R"({"name": "b"})"}) {
    answer(add_mcp_server(app, json_request(body)));
  }
  const auto listing = servers_listed(app);
  EXPECT_EQ(listing["count"], 3);
  std::string names;
  for (const auto& server : listing["servers"]) names += server["name"].get<std::string>();
  EXPECT_EQ(names, "bab");
}

// The limits are inclusive and counted in bytes: a text of exactly the limit is stored, one more
// byte is not.
TEST(McpRoutesTest, TextsPastTheirLimitsAreAnsweredWithAnErrorAndAddNothing) {
  struct Case {
    const char* member;
    std::size_t limit;
  };
  const Case cases[] = {{"name", kMaxMcpNameBytes},
                        {"transport", kMaxMcpTransportBytes},
                        {"endpoint", kMaxMcpEndpointBytes}};
  for (const auto& c : cases) {
    App app;
    const auto longest = json{{c.member, std::string(c.limit, 'x')}}.dump();
    EXPECT_EQ(answer(add_mcp_server(app, json_request(longest)))["count"], 1) << c.member;
    const auto longer = json{{c.member, std::string(c.limit + 1, 'x')}}.dump();
    EXPECT_EQ(answer(add_mcp_server(app, json_request(longer))),
              (json{{"error", std::string(c.member) + " longer than " + std::to_string(c.limit) +
                                  " bytes"}}));
    // Still 1 after both requests: the entry from the longest allowed text is there and the
    // refused one left nothing behind.
    EXPECT_EQ(app.mcp_servers.entries().size(), 1U) << c.member;
  }
}

// The count is the size of the whole registry, not of the page. With four entries, offset 2 and
// limit 1 show only "c" yet count 4; an offset past the end gives an empty list, not an error.
TEST(McpRoutesTest, ListingShowsThePageAskedAndCountsAll) {
  App app;
  for (const char* name : {"a", "b", "c", "d"}) app.mcp_servers.add({name, "stdio", ""});
  EXPECT_EQ(servers_listed(app, "offset=2&limit=1"),
            (json{{"count", 4}, {"servers", {server_json("c", "stdio", "")}}}));
  EXPECT_EQ(servers_listed(app, "offset=9")["servers"], json::array());
}

TEST(McpRoutesTest, DeleteTakesOutEveryEntryOfThatNameAndEchoesThePath) {
  struct Case {
    const char* name;
    const char* left;  // names still listed, in order
  };
  const Case cases[] = {
      {"b", "ac"},         // both entries named "b"
      {"a", "bbc"},        // the one entry named "a"
      {"nobody", "babc"},  // unknown: nothing changes, same answer
      {"", "babc"},
  };
  for (const auto& c : cases) {
    App app;
    for (const char* name : {"b", "a", "b", "c"}) app.mcp_servers.add({name, "stdio", ""});
    // The answer is the same whether two entries, one or none matched, so a caller cannot tell
    // from it if anything was removed.
    EXPECT_EQ(answer(remove_mcp_server(app, named(c.name))), (json{{"removed", c.name}}));
    std::string names;
    for (const auto& entry : app.mcp_servers.entries()) names += entry->name;
    EXPECT_EQ(names, c.left) << c.name;
  }
}

// Only a JSON integer of zero or more is taken; 8081.0 is a floating-point value and falls back to
// 9100, as do strings, negatives and bodies that are no object. There is no cap at the range of a
// TCP port: the largest unsigned 64-bit value is echoed unchanged.
TEST(McpRoutesTest, StartPortIsANonNegativeIntegerOrTheDefault) {
  struct Case {
    const char* body;
    json port;
  };
  const Case cases[] = {
      {R"({"port": 8081})", 8081},
      {R"({"port": 0})", 0},
      {R"({"port": 18446744073709551615})", 18446744073709551615ULL},
      {R"({"port": "8081"})", 9100},
      {R"({"port": -1})", 9100},
      {R"({"port": 8081.0})", 9100},
      {R"({"port": null})", 9100},
      {R"({"port": true})", 9100},
      {"{}", 9100},
      {"[8081]", 9100},
      {"8081", 9100},
  };
  for (const auto& c : cases) {
    App app;
    EXPECT_EQ(answer(start_mcp_gateway(app, json_request(c.body))),
              (json{{"gateway", "started"}, {"port", c.port}}))
        << c.body;
    EXPECT_EQ(answer(start_mcp_server(app, json_request(c.body))),
              (json{{"mcp_server", "started"}, {"port", c.port}}))
        << c.body;
  }
}

// The start routes only acknowledge. Later reports still say "not_started" with port 0, whatever
// port was asked for.
TEST(McpRoutesTest, StartingChangesNoReport) {
  App app;
  answer(start_mcp_gateway(app, json_request(R"({"port": 8081})")));
  answer(start_mcp_server(app, json_request(R"({"port": 8082})")));
  EXPECT_EQ(answer(mcp_gateway(app, {})),
            (json{{"gateway", "not_started"}, {"port", 0}, {"upstream_count", 0}}));
  EXPECT_EQ(answer(mcp_server(app, {})), (json{{"mcp_server", "not_started"}, {"port", 0}}));
  EXPECT_EQ(answer(discover_mcp_servers(app, {})),
            (json{{"count", 0}, {"discovered", json::array()}}));
}

TEST(McpRoutesTest, JsonTakingRoutesRefuseWhatTheReaderRefuses) {
  struct Case {
    http::Request request;
    int status;
  };
  auto too_long = json_request("{}");
  // The body itself is short, valid JSON, so the flag alone must lead to 413.
  too_long.body_over_limit = true;
  const Case cases[] = {
      {json_request("{}", "text/plain"), 415},
      {json_request("{\"name\": "), 400},
      {json_request("{} x"), 400},
      {too_long, 413},
  };
  using Handler = http::HandlerResult (*)(App&, const http::Request&);
  // The three handlers share one signature, so every refusal is checked against each of them. Text
  // after a complete value, as in "{} x", counts as malformed just like a truncated object.
  for (const Handler handler :
       {Handler{add_mcp_server}, Handler{start_mcp_gateway}, Handler{start_mcp_server}}) {
    for (const auto& c : cases) {
      App app;
      auto result = handler(app, c.request);
      auto* refusal = std::get_if<http::Response>(&result);
      // Stops the test if the handler returned its other alternative, before the null pointer is
      // read below.
      ASSERT_NE(refusal, nullptr) << c.request.body;
      EXPECT_EQ(refusal->status, c.status) << c.request.body;
    }
  }
}

TEST(McpRoutesTest, RefusedAddLeavesTheRegistryAlone) {
  App app;
  auto result = add_mcp_server(app, json_request("{}", "text/plain"));
  ASSERT_TRUE(std::holds_alternative<http::Response>(result));
  EXPECT_TRUE(app.mcp_servers.entries().empty());
}

TEST(McpRoutesTest, CataloguesInTheirFixedOrder) {
  App app;
  const auto tools = answer(mcp_server_tools(app, {}));
  // One member means that "tools" is all the answer holds.
  ASSERT_EQ(tools.size(), 1U);
  const char* tool_names[] = {"kelto.run_agent", "kelto.pause_session", "kelto.resume_session",
                              "kelto.explain_session"};
  // Must be fatal: the loop below indexes the answer by the expected length.
  ASSERT_EQ(tools["tools"].size(), std::size(tool_names));
  for (std::size_t i = 0; i < std::size(tool_names); ++i) {
    EXPECT_EQ(tools["tools"][i]["name"], tool_names[i]);
  }
  EXPECT_EQ(tools["tools"][0],
            (json{{"description", "Start agent with Kelto harness"}, {"name", "kelto.run_agent"}}));

  const auto resources = answer(mcp_server_resources(app, {}));
  ASSERT_EQ(resources.size(), 1U);
  const char* uris[] = {"kelto://sessions",
                        "kelto://sessions/{id}/health",
                        "kelto://sessions/{id}/audit",
                        "kelto://sessions/{id}/interventions",
                        "kelto://detectors",
                        "kelto://strategies"};
  ASSERT_EQ(resources["resources"].size(), std::size(uris));
  for (std::size_t i = 0; i < std::size(uris); ++i) {
    EXPECT_EQ(resources["resources"][i]["uri"], uris[i]);
  }
  // One entry is compared whole to pin its members; the loop checks only the URIs. The {id} is
  // literal template text, not filled in.
  EXPECT_EQ(resources["resources"][1],
            (json{{"description", "Health score"}, {"uri", "kelto://sessions/{id}/health"}}));
}

}  // namespace
}  // namespace kelto::server::routes
