// serve_request end to end over a small route table: the host check, routing
// and path parameters, HEAD, 404/405, the cross-origin layer and the JSON
// writer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http/serve.hpp"

namespace kelto::server::http {
namespace {

// The shared state handed to handlers: records which handlers ran.
struct Probe {
  // Handler names in the order they ran. One Probe is often shared by a whole loop of cases, so
  // such a loop clears this before each case if it checks the calls.
  std::vector<std::string> calls;
};

// Records the call first, then sends the decoded path parameters back in the body, so a test can
// tell both which route was chosen and what the handler saw.
HandlerResult echo(Probe& probe, const Request& request, const char* name) {
  probe.calls.emplace_back(name);
  // Starts as an object, because a route without parameters must answer {} here. A default json
  // would be null and would not equal the empty map a RouteCase expects.
  nlohmann::json params = nlohmann::json::object();
  for (const auto& [key, value] : request.params) params[std::string(key)] = value;
  return nlohmann::json{{"handler", name}, {"params", params}};
}

// The unary plus turns the lambda into a plain function pointer. That works only without captures,
// so the name has to be a literal and cannot be a local variable.
#define ECHO(name) +[](Probe& p, const Request& r) { return echo(p, r, name); }

// Order matters only between patterns of the same shape, where the first one wins.
// "/api/v1/skills/compose" stands after "/api/v1/skills/{name}" and is still chosen for its own
// path, so the preference for literals does not come from the order here. The array size must
// follow the number of entries: too small does not compile, too large leaves empty routes at the
// end.
constexpr std::array<Route<Probe>, 14> kTable = {{
    {Method::get, "/api/v1/health", ECHO("health")},
    {Method::get, "/api/v1/sessions", ECHO("list")},
    {Method::post, "/api/v1/sessions", ECHO("create")},
    {Method::get, "/api/v1/sessions/{id}", ECHO("get")},
    {Method::delete_, "/api/v1/sessions/{id}", ECHO("delete")},
    {Method::get, "/api/v1/sessions/{id}/stream", ECHO("stream")},
    {Method::post, "/api/v1/sessions/{id}/pause", ECHO("pause")},
    {Method::get, "/api/v1/skills/{name}", ECHO("skill")},
    {Method::post, "/api/v1/skills/compose", ECHO("compose")},
    {Method::get, "/api/v1/skills/{name}/versions", ECHO("versions")},
    // Same shape as the parameter route above: never reached, as it comes later.
    {Method::post, "/api/v1/skills/{other}", ECHO("shadowed")},
    {Method::get, "/api/v1/pairs/{a}/{b}", ECHO("pair")},
    {Method::get, "/", ECHO("root")},
    {Method::get, "/answer",
     +[](Probe&, const Request&) -> HandlerResult { return text_response(201, "made"); }},
}};

#undef ECHO

// The port the server is taken to be bound to.
constexpr std::uint16_t kPort = 3000;

// Runs serve_request to its end on a context of its own.
template <class State, std::size_t N>
Response serve_now(const std::array<Route<State>, N>& table, State& state, Request request) {
  // Built anew for each call and kept in this frame until the context has run, so it outlives the
  // coroutine that is handed it.
  const Router<State> router(table);
  boost::asio::io_context context;
  // Only queues the coroutine; nothing of it runs before run(). An exception that leaves the
  // coroutine is stored in the future and thrown again by get().
  auto answer =
      boost::asio::co_spawn(context, serve_request<State>(router, state, std::move(request), kPort),
                            boost::asio::use_future);
  // Has to come before get(). This thread is the only one driving the context, so waiting on the
  // future first would block forever.
  context.run();
  return answer.get();
}

// Builds the request from text, so that unknown methods such as "BREW" and targets with a query
// can be tried. Without headers the request names no host, which the host check accepts; tests
// that are not about hosts rely on that.
Response serve(Probe& probe, std::string_view method, std::string_view target,
               Headers headers = {}) {
  Request request;
  request.method = method_from_name(method);
  set_target(request, target);
  request.headers = std::move(headers);
  return serve_now(kTable, probe, std::move(request));
}

// Gives a missing field a visible text of its own, so it differs from a field that is present but
// empty, and one EXPECT_EQ can check for presence and value together.
std::string header_or_none(const Response& response, std::string_view name) {
  const auto* value = response.header(name);
  return value ? *value : "<none>";
}

// Holds for refusals as much as for answers: the tests call it on 404, 405, 421 and 500 responses
// too. An early return that skipped the cross-origin layer would fail here.
void expect_cross_origin_fields(const Response& response) {
  EXPECT_EQ(header_or_none(response, "access-control-allow-origin"), "*");
  EXPECT_EQ(header_or_none(response, "vary"),
            "origin, access-control-request-method, access-control-request-headers");
}

// One request and its expected outcome. The params are compared only when a handler is named,
// since otherwise there is no echoed body to read them from.
struct RouteCase {
  std::string_view method;
  std::string_view target;
  int status;
  std::string_view handler;  // empty: no handler runs
  std::map<std::string, std::string> params = {};
  // The default is the text header_or_none gives for a missing field, so a case that leaves this
  // out also checks that no Allow field is sent.
  std::string_view allow = "<none>";
};

// Sends each case through the whole of serve_request and checks the status, the Allow field, the
// cross-origin fields and which handler ran.
TEST(HttpServe, RoutesByPathThenMethod) {
  // In the 405 cases HEAD follows GET in the Allow text although the table has no HEAD route,
  // because a GET route serves both. PUT on "/api/v1/sessions", for example, finds the listed GET
  // and POST and answers "GET, HEAD, POST". The shadowed POST route adds nothing to the Allow text
  // for "/api/v1/skills/reviewer".
  const std::vector<RouteCase> cases = {
      {"GET", "/api/v1/health", 200, "health"},
      {"GET", "/api/v1/health?verbose=1", 200, "health"},
      {"GET", "/", 200, "root"},
      {"POST", "/api/v1/sessions", 200, "create"},
      {"GET", "/api/v1/sessions/abc", 200, "get", {{"id", "abc"}}},
      {"DELETE", "/api/v1/sessions/abc", 200, "delete", {{"id", "abc"}}},
      {"GET", "/api/v1/sessions/x/stream", 200, "stream", {{"id", "x"}}},
      {"GET", "/api/v1/pairs/one/two", 200, "pair", {{"a", "one"}, {"b", "two"}}},
      // Parameters are percent-decoded; '+' stays itself outside queries, and
      // a '%' that starts no escape is kept.
      {"GET", "/api/v1/sessions/a%20b%2Fc", 200, "get", {{"id", "a b/c"}}},
      {"GET", "/api/v1/sessions/caf%C3%A9", 200, "get", {{"id", "café"}}},
      {"GET", "/api/v1/sessions/%F0%9F%98%80", 200, "get", {{"id", "😀"}}},
      {"GET", "/api/v1/sessions/a+b", 200, "get", {{"id", "a+b"}}},
      {"GET", "/api/v1/sessions/100%zz", 200, "get", {{"id", "100%zz"}}},
      {"GET", "/api/v1/skills/reviewer", 200, "skill", {{"name", "reviewer"}}},
      // Exact matching: no trailing-slash or empty-segment folding, case kept.
      {"GET", "/api/v1/health/", 404, ""},
      {"GET", "/api/v1//health", 404, ""},
      {"GET", "//api/v1/health", 404, ""},
      {"GET", "/API/v1/health", 404, ""},
      {"GET", "/api/v1/sessions/", 404, ""},
      {"GET", "/api/v1/sessions//stream", 404, ""},
      {"GET", "/api/v1/sessions/x/stream/more", 404, ""},
      {"GET", "/api/v1/nothing", 404, ""},
      {"GET", "", 404, ""},
      {"GET", "*", 404, ""},
      // Text that does not decode to UTF-8 answers 400 before the handler.
      {"GET", "/api/v1/sessions/%FF", 400, ""},
      {"GET", "/api/v1/sessions/%E2%82", 400, ""},
      {"GET", "/api/v1/sessions/%C0%AF", 400, ""},
      {"GET", "/api/v1/sessions/%ED%A0%80", 400, ""},
      // A known path with another method: 405 naming the served ones.
      {"PUT", "/api/v1/sessions", 405, "", {}, "GET, HEAD, POST"},
      {"PATCH", "/api/v1/sessions/x", 405, "", {}, "GET, HEAD, DELETE"},
      {"OPTIONS", "/api/v1/sessions", 405, "", {}, "GET, HEAD, POST"},
      {"BREW", "/api/v1/health", 405, "", {}, "GET, HEAD"},
      {"GET", "/api/v1/sessions/x/pause", 405, "", {}, "POST"},
      {"HEAD", "/api/v1/sessions/x/pause", 405, "", {}, "POST"},
      // The method is checked before the parameters are decoded.
      {"GET", "/api/v1/sessions/%FF/pause", 405, "", {}, "POST"},
      // A literal segment beats a parameter, whatever the method.
      {"POST", "/api/v1/skills/compose", 200, "compose"},
      {"GET", "/api/v1/skills/compose", 405, "", {}, "POST"},
      // ... unless the literal path goes no further: then the parameter serves.
      {"GET", "/api/v1/skills/compose/versions", 200, "versions", {{"name", "compose"}}},
      {"GET", "/api/v1/skills/compose/other", 404, ""},
      // Of two patterns of the same shape, the first listed owns the path.
      {"POST", "/api/v1/skills/reviewer", 405, "", {}, "GET, HEAD"},
      // Deeper than any route, and far deeper than a route can be.
      {"GET", "/api/v1/sessions/x/stream/more/and/more", 404, ""},
      {"GET", "/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a", 404, ""},
  };
  Probe probe;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    // Without this, the calls of earlier cases would still be there and the exact comparison below
    // would fail from the second handled case on.
    probe.calls.clear();
    const auto response = serve(probe, c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(header_or_none(response, "allow"), c.allow);
    expect_cross_origin_fields(response);
    if (c.handler.empty()) {
      EXPECT_TRUE(probe.calls.empty());
      // A 400 explains itself in its body, while 404 and 405 are sent with an empty one.
      if (c.status != 400) {
        EXPECT_EQ(response.body, "");
      }
      continue;
    }
    // Compares the whole list, so a handler that ran twice fails as well. A mismatch ends the test
    // here, as the body below may then not be JSON, and parsing it would throw.
    ASSERT_EQ(probe.calls, std::vector<std::string>{std::string(c.handler)});
    const auto body = nlohmann::json::parse(response.body);
    // The map becomes a JSON object, so parameters are compared by name and their order in the
    // path does not count.
    EXPECT_EQ(body["params"], nlohmann::json(c.params));
  }
}

// Only the loopback names reach the handlers: a page that points a name of
// its own at 127.0.0.1 (DNS rebinding) sends that name as the Host.
TEST(HttpServe, AnswersOnlyToItsOwnHostNames) {
  struct HostCase {
    Headers headers;
    int status;
  };
  // A name is matched whole and without regard to case, and the port is either absent or exactly
  // the text "3000". "03000" and "+3000" would give the same number if parsed, yet both are
  // refused. The IPv6 address needs its brackets and its short form. With several host fields each
  // one has to pass.
  const std::vector<HostCase> cases = {
      {{{"Host", "127.0.0.1"}}, 200},
      {{{"Host", "127.0.0.1:3000"}}, 200},
      {{{"host", "localhost"}}, 200},
      {{{"Host", "LocalHost:3000"}}, 200},
      {{{"HOST", "LOCALHOST"}}, 200},
      {{{"Host", "[::1]"}}, 200},
      {{{"Host", "[::1]:3000"}}, 200},
      {{}, 200},  // HTTP/1.0 may name no host
      // HTTP/2 may carry both :authority (as "host") and a host field.
      {{{"host", "127.0.0.1:3000"}, {"host", "localhost"}}, 200},
      {{{"Host", "attacker.example"}}, 421},
      {{{"Host", "attacker.example:3000"}}, 421},
      {{{"Host", "localhost.attacker.example"}}, 421},
      {{{"Host", "127.0.0.1.attacker.example"}}, 421},
      {{{"Host", "localhost."}}, 421},
      {{{"Host", "127.0.0.1:3001"}}, 421},
      {{{"Host", "127.0.0.1:03000"}}, 421},
      {{{"Host", "127.0.0.1:+3000"}}, 421},
      {{{"Host", "127.0.0.1:"}}, 421},
      {{{"Host", "127.0.0.1:3000:3000"}}, 421},
      {{{"Host", "127.0.0.2"}}, 421},
      {{{"Host", "[::1"}}, 421},
      {{{"Host", "::1"}}, 421},
      {{{"Host", "[0:0:0:0:0:0:0:1]"}}, 421},
      {{{"Host", "user@localhost"}}, 421},
      {{{"Host", ""}}, 421},
      {{{"host", "localhost"}, {"host", "attacker.example"}}, 421},
  };
  Probe probe;
  for (const auto& c : cases) {
    // The last field is the one that tells the cases with two hosts apart. The check for empty
    // headers is needed because back() on an empty list is undefined.
    SCOPED_TRACE(c.headers.empty() ? "<no host>" : c.headers.back().second);
    probe.calls.clear();
    const auto response = serve(probe, "GET", "/api/v1/health", c.headers);
    EXPECT_EQ(response.status, c.status);
    // A refused host must stop the request before the handler, not merely change the status
    // afterwards.
    EXPECT_EQ(probe.calls.size(), c.status == 200 ? 1U : 0U);
    expect_cross_origin_fields(response);
  }
  // Before the preflight and the router too.
  const Headers preflight = {{"Host", "attacker.example"},
                             {"Origin", "http://attacker.example"},
                             {"Access-Control-Request-Method", "POST"}};
  // With an accepted host the first request would be a preflight answered 200 and the second a
  // 404, so 421 for both shows that the host check comes first.
  EXPECT_EQ(serve(probe, "OPTIONS", "/api/v1/sessions", preflight).status, 421);
  EXPECT_EQ(serve(probe, "GET", "/api/v1/nothing", {{"Host", "attacker.example"}}).status, 421);
}

// %FF decodes to a byte that never occurs in UTF-8. The answer names the parameter in backquotes,
// here `id`, so the caller can tell which part of the path was wrong.
TEST(HttpServe, UndecodableParameterAnswersPlainText) {
  Probe probe;
  const auto response = serve(probe, "GET", "/api/v1/sessions/%FF");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(header_or_none(response, "content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(response.body.find("`id`"), std::string::npos);
}

// Compares HEAD with GET on the same target, for JSON answers and for the ready-made 201 text of
// "/answer".
TEST(HttpServe, HeadAnswersLikeGetWithoutBody) {
  Probe probe;
  for (const auto* target : {"/api/v1/health", "/api/v1/sessions/abc", "/answer"}) {
    SCOPED_TRACE(target);
    const auto get = serve(probe, "GET", target);
    const auto head = serve(probe, "HEAD", target);
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.headers, get.headers);
    EXPECT_EQ(head.body, "");
    EXPECT_FALSE(get.head_length.has_value());
    // head_length is optional and stands in for the dropped body: it holds the size GET would have
    // sent. An unset value does not equal any size, so this also checks that it is set.
    EXPECT_EQ(head.head_length, get.body.size());
    // Guards the length check above, which would show little if both sizes were zero.
    EXPECT_FALSE(get.body.empty());
  }
  // HEAD on a missing path is still a plain 404.
  EXPECT_EQ(serve(probe, "HEAD", "/api/v1/nothing").status, 404);
}

// The targets include a path no route has and "*", which the router answers with 404. All of them
// get 200 here, without an Allow field, so the answer cannot depend on the route table.
TEST(HttpServe, PreflightIsAnsweredWithoutReachingTheRouter) {
  const Headers preflight = {{"Origin", "http://localhost:5173"},
                             {"Access-Control-Request-Method", "POST"},
                             {"access-control-request-headers", "content-type"}};
  Probe probe;
  for (const auto* target : {"/api/v1/sessions", "/api/v1/nothing", "/api/v1/health", "*"}) {
    SCOPED_TRACE(target);
    const auto response = serve(probe, "OPTIONS", target, preflight);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(header_or_none(response, "access-control-allow-methods"), "*");
    EXPECT_EQ(header_or_none(response, "access-control-allow-headers"), "*");
    EXPECT_EQ(header_or_none(response, "allow"), "<none>");
    expect_cross_origin_fields(response);
  }
  EXPECT_TRUE(probe.calls.empty());
  // The request-method field makes the preflight, not the OPTIONS method:
  // another method carrying it is routed as usual.
  const auto get = serve(probe, "GET", "/api/v1/health", preflight);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(probe.calls, std::vector<std::string>{"health"});
}

// The handler's response brings one field, content-type, and the layer appends
// access-control-allow-origin and vary, which makes three.
TEST(HttpServe, CrossOriginFieldsAreAddedOnceAfterTheHandlersOwn) {
  Probe probe;
  const auto response = serve(probe, "GET", "/answer");
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "made");
  // Stops the test on a wrong count, so that headers[0] below is not read from an empty list.
  ASSERT_EQ(response.headers.size(), 3U);
  EXPECT_EQ(response.headers[0].first, "content-type");
  std::size_t vary_fields = 0;
  // The comparison yields a bool, which adds 1 for each match.
  for (const auto& field : response.headers) vary_fields += field.first == "vary";
  EXPECT_EQ(vary_fields, 1U);
}

// Mixes a handler that returns an awaitable into the same kind of table, and checks that HEAD, 405
// and the cross-origin fields work for it as for plain handlers.
TEST(HttpServe, CoroutineHandlersAnswerThroughTheSameLayers) {
  constexpr std::array<Route<Probe>, 1> table = {{
      {Method::get, "/later/{id}",
       +[](Probe& probe, const Request& request) -> boost::asio::awaitable<HandlerResult> {
         probe.calls.emplace_back("later");
         // Dereferenced without a check, because the pattern "/later/{id}" cannot match without
         // giving the parameter a value.
         co_return nlohmann::json{{"id", *request.param("id")}};
       }},
  }};
  Probe probe;
  Request request;
  request.method = Method::head;
  // Set directly and still percent-encoded: decoding is left to routing, which turns "a%20b" into
  // "a b".
  request.path = "/later/a%20b";
  const auto head = serve_now(table, probe, request);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // The body GET would send is {"id":"a b"}, 12 bytes long.
  EXPECT_EQ(head.head_length, std::string(R"({"id":"a b"})").size());
  expect_cross_origin_fields(head);
  // serve_now takes the request by value, so this one is unchanged by the first run and can be
  // reused with another method.
  request.method = Method::post;
  EXPECT_EQ(serve_now(table, probe, request).status, 405);
  // Still a single entry: the HEAD request ran the handler, the refused POST did not.
  EXPECT_EQ(probe.calls, std::vector<std::string>{"later"});
}

TEST(HttpServe, ParametersDoNotCarryOverBetweenRequests) {
  Probe probe;
  Request request;
  request.method = Method::get;
  request.path = "/api/v1/sessions/one";
  // A leftover from an imagined earlier request. Routing has to replace the list, not append to
  // it, or the echoed object would hold "stale" next to "id".
  request.params = {{"stale", "value"}};
  const auto response = serve_now(kTable, probe, request);
  EXPECT_EQ(nlohmann::json::parse(response.body)["params"], (nlohmann::json{{"id", "one"}}));
}

// --- JSON writer ------------------------------------------------------------

TEST(HttpJsonWriter, WritesSortedKeysAsApplicationJson) {
  // Keys are put in out of order on purpose. They are sorted by byte value, so "Mid" comes before
  // "alpha", as capitals precede small letters. The expected text also fixes that 2.0 keeps its
  // fraction and that "é" is not escaped.
  nlohmann::json value = nlohmann::json::object();
  value["zeta"] = 1;
  value["alpha"] = {{"y", 2.0}, {"b", "é"}};
  value["Mid"] = nullptr;
  const auto response = write_answer(std::move(value));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(header_or_none(response, "content-type"), "application/json");
  EXPECT_EQ(response.body, R"({"Mid":null,"alpha":{"b":"é","y":2.0},"zeta":1})");
}

// A json value accepts any bytes when it is built, and the library complains only when it is
// written out, so the error first shows up in the writer. The space after \xFF also ends the
// escape, since the letter b would count as another hex digit.
TEST(HttpJsonWriter, TextThatIsNotUtf8AnswersPlainText500) {
  const auto response = write_answer(nlohmann::json{{"name", "bad \xFF byte"}});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(header_or_none(response, "content-type"), "text/plain; charset=utf-8");
  EXPECT_NE(response.body.find("invalid UTF-8 byte"), std::string::npos);
}

// A handler that built its own response keeps its status, body and single header; the JSON content
// type is not forced on it.
TEST(HttpJsonWriter, FullResponsesPassThrough) {
  const auto response = write_answer(text_response(418, "teapot"));
  EXPECT_EQ(response.status, 418);
  EXPECT_EQ(response.body, "teapot");
  EXPECT_EQ(response.headers.size(), 1U);
}

// Covers three points of failure: writing the value after the handler has returned, a throw inside
// a plain handler, and a throw inside a coroutine handler. Each must end as a 500 with a text body
// and not as an exception out of serve_now.
TEST(HttpJsonWriter, ServedAnswersGoThroughTheWriterAndTheCorsLayer) {
  constexpr std::array<Route<Probe>, 3> table = {{
      {Method::get, "/bad",
       +[](Probe&, const Request&) -> HandlerResult {
         // A lead byte with no continuation byte after it, so the text is not UTF-8.
         return nlohmann::json{{"text", "\xC3"}};
       }},
      {Method::get, "/throws",
       +[](Probe&, const Request&) -> HandlerResult {
         return nlohmann::json::object().at("missing");
       }},
      {Method::get, "/throws-later",
       +[](Probe&, const Request&) -> boost::asio::awaitable<HandlerResult> {
         throw std::runtime_error("lost");
         // Never reached, but its presence makes the lambda a coroutine. Without it the exception
         // would be thrown by the call itself, before there was an awaitable, and the case would
         // no longer test a failure while awaiting.
         co_return nlohmann::json::object();
       }},
  }};
  Probe probe;
  for (const auto* path : {"/bad", "/throws", "/throws-later"}) {
    SCOPED_TRACE(path);
    Request request;
    // The method keeps its default, which has to select the GET routes for the handlers to be
    // reached.
    request.path = path;
    const auto response = serve_now(table, probe, request);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(header_or_none(response, "content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(response.body.empty());
    expect_cross_origin_fields(response);
  }
}

}  // namespace
}  // namespace kelto::server::http
