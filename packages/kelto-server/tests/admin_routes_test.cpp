/*
 * Exercises the API key and quota handlers by calling them directly with hand-built requests,
 * without a router or a socket. The helpers build a request, run a handler and unpack its JSON
 * answer, and each test or table case starts from its own App, so record counts and listings
 * depend only on what that case issued. The key tests follow a key from its form through issue,
 * masked listing and revocation; the quota and refusal tests cover the request bodies.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "route_testing.hpp"
#include "routes/admin.hpp"
#include "routes/handlers.hpp"
#include "routes/sha256.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

http::Request json_request(std::string body, std::string content_type = "application/json") {
  return testing::json_request(http::Method::post, std::move(body), std::move(content_type));
}

// The id goes straight into the route parameters, so the empty text or one with a trailing space
// reaches the handler unchanged.
http::Request with_id(std::string id) {
  http::Request request;
  request.method = http::Method::delete_;
  request.params = {{"id", std::move(id)}};
  return request;
}

using testing::answer;

// Issues a key into the app's store and returns the whole key from the answer.
std::string issue(App& app, std::string body = "{}") {
  const auto issued = answer(issue_api_key(app, json_request(std::move(body))));
  return issued["key"]["key"].get<std::string>();
}

// The listing of the app's keys, for the page `query` asks for.
json keys_listed(App& app, std::string query = {}) {
  // An empty query asks for no particular page, which the tests use to get the full listing.
  http::Request request;
  request.query = std::move(query);
  return answer(list_api_keys(app, request));
}

TEST(AdminRoutesTest, KeysArePrefixedVersion4UuidsWithoutHyphens) {
  // Version nibble 4 at hex digit 12, variant 10xx at hex digit 16.
  const std::regex form("kl_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  // Collects the keys so that a repeat shows as a size below 64.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto key = new_api_key();
    // The three characters of "kl_" and 32 hex digits: 12 + 1 + 3 + 1 + 15.
    EXPECT_EQ(key.size(), 35U);
    EXPECT_TRUE(std::regex_match(key, form)) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 64U);
}

TEST(AdminRoutesTest, MaskShowsPrefixAndFourDigits) {
  EXPECT_EQ(masked_api_key("kl_0123456789abcdef0123456789abcdef"), "kl_0123\u2026");
}

// Members of the wrong type are passed over instead of refused: a number among the scopes is
// dropped, a numeric name gives "default", and a body that is not an object counts as having no
// members. An empty name is still text, so it is kept and not replaced by the default.
TEST(AdminRoutesTest, IssueTakesTextNameAndTextScopes) {
  struct Case {
    const char* body;
    const char* name;
    json scopes;
  };
  const Case cases[] = {
      {"{}", "default", json::array()},
      {R"({"scopes": ["read", 3, "write"]})", "default", {"read", "write"}},
      {R"({"name": "ci", "scopes": ["admin"]})", "ci", {"admin"}},
      {R"({"name": 7, "scopes": "read"})", "default", json::array()},
      {R"({"name": "", "scopes": [null, [], {}]})", "", json::array()},
      {R"(["name", "ci"])", "default", json::array()},
      {"null", "default", json::array()},
  };
  // The fraction is absent or has exactly 3, 6 or 9 digits, and UTC is written as +00:00, not Z.
  const std::regex created_at(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  for (const auto& c : cases) {
    App app;
    const auto issued = answer(issue_api_key(app, json_request(c.body)));
    ASSERT_EQ(issued.size(), 2U) << c.body;
    EXPECT_EQ(issued["created"], true);
    const auto& record = issued["key"];
    EXPECT_EQ(record.size(), 4U) << c.body;
    EXPECT_EQ(record["name"], c.name) << c.body;
    EXPECT_EQ(record["scopes"], c.scopes) << c.body;
    EXPECT_TRUE(std::regex_match(record["created_at"].get<std::string>(), created_at))
        << record["created_at"];
    EXPECT_EQ(record["key"].get<std::string>().size(), 35U);
  }
}

// `count` scopes of `bytes` bytes each, with a number between them that is
// no scope and so counts for nothing.
std::string scopes_body(std::size_t count, std::size_t bytes) {
  // With 64 scopes the array has 128 elements, so a body at the limit passes only if the numbers
  // are left out of the count.
  auto scopes = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    scopes.push_back(std::string(bytes, 's'));
    scopes.push_back(7);
  }
  return json{{"scopes", scopes}}.dump();
}

// Each limit is tried at its exact value, which must pass, and one past it, which must fail. The
// body with one scope too many uses empty scopes, so the length limit cannot be what refuses it.
TEST(AdminRoutesTest, RequestsPastTheLimitsAreAnsweredWithAnErrorAndIssueNothing) {
  struct Case {
    std::string body;
    const char* error;  // nullptr: issued
  };
  const std::string longest_name = std::string(kMaxKeyNameBytes, 'n');
  const Case cases[] = {
      {json{{"name", longest_name}}.dump(), nullptr},
      {json{{"name", longest_name + "n"}}.dump(), "name longer than 256 bytes"},
      {scopes_body(kMaxKeyScopes, kMaxKeyScopeBytes), nullptr},
      {scopes_body(kMaxKeyScopes + 1, 0), "more than 64 scopes"},
      {scopes_body(1, kMaxKeyScopeBytes + 1), "scope longer than 128 bytes"},
  };
  for (const auto& c : cases) {
    App app;
    const auto issued = answer(issue_api_key(app, json_request(c.body)));
    if (c.error == nullptr) {
      // Only the start of the body is printed on failure, as the largest ones run to thousands of
      // bytes.
      EXPECT_EQ(issued["created"], true) << c.body.substr(0, 80);
      EXPECT_EQ(app.api_keys.records().size(), 1U);
    } else {
      // The extra parentheses keep the macro from splitting its arguments at commas inside the
      // braces.
      EXPECT_EQ(issued, (json{{"error", c.error}})) << c.body.substr(0, 80);
      EXPECT_TRUE(app.api_keys.records().empty());
    }
  }
}

TEST(AdminRoutesTest, ListingShowsThePageAskedOfAllKeys) {
  App app;
  for (int i = 0; i < 4; ++i) issue(app, json{{"name", std::to_string(i)}}.dump());
  const auto all = keys_listed(app)["keys"];
  const auto page = keys_listed(app, "offset=1&limit=2");
  // Offset 1 and limit 2 give the second and third of four entries, while the total still counts
  // all four. Comparing with the full listing avoids assuming in which order keys are listed.
  EXPECT_EQ(page, (json{{"keys", {all[1], all[2]}}, {"total", 4}}));
}

TEST(AdminRoutesTest, ListingShowsMaskedKeysOnly) {
  App app;
  EXPECT_EQ(keys_listed(app), (json{{"keys", json::array()}, {"total", 0}}));
  const auto first = issue(app, R"({"name": "same"})");
  const auto second = issue(app, R"({"name": "same"})");
  // Names need not be unique: the same name twice gives two separate keys.
  EXPECT_NE(first, second);

  const auto listing = keys_listed(app);
  EXPECT_EQ(listing["total"], 2);
  const auto text = listing.dump();
  for (const auto& whole : {first, second}) {
    EXPECT_EQ(text.find(whole), std::string::npos);
    // Dropping the three prefix characters also catches a listing that shows the bare digits.
    EXPECT_EQ(text.find(whole.substr(3)), std::string::npos);
    EXPECT_EQ(text.find(sha256_hex(whole)), std::string::npos);
  }
  // A multiset ignores the listing order and keeps both entries even if the two random keys share
  // their first four digits and so have equal masks.
  std::multiset<std::string> masks;
  for (const auto& record : listing["keys"]) {
    EXPECT_EQ(record["name"], "same");
    masks.insert(record["key"].get<std::string>());
  }
  EXPECT_EQ(masks, (std::multiset<std::string>{masked_api_key(first), masked_api_key(second)}));
}

TEST(AdminRoutesTest, RevokingTheWholeKeyRemovesItsRecord) {
  App app;
  const auto kept = issue(app, R"({"name": "kept"})");
  const auto gone = issue(app, R"({"name": "gone"})");
  EXPECT_EQ(answer(revoke_api_key(app, with_id(gone))), (json{{"revoked", gone}}));
  const auto listing = keys_listed(app);
  ASSERT_EQ(listing["total"], 1);
  EXPECT_EQ(listing["keys"][0]["name"], "kept");
  EXPECT_EQ(listing["keys"][0]["key"], masked_api_key(kept));
  // The route's answer does not tell whether a key was found, so the store is asked directly.
  EXPECT_FALSE(app.api_keys.revoke(gone));  // already gone
}

TEST(AdminRoutesTest, RevokingAnyOtherTextChangesNothing) {
  App app;
  const auto key = issue(app, R"({"name": "only"})");
  const auto before = keys_listed(app);
  const std::string others[] = {
      new_api_key(),        // well-formed, never issued
      masked_api_key(key),  // what a listing shows
      sha256_hex(key),      // what the store files it under
      key.substr(0, 34),    // one digit short
      key + " ",            //
      std::string(kApiKeyPrefix),
      "",
  };
  for (const auto& other : others) {
    // The answer looks the same as for a real revocation; only the unchanged listing shows that
    // nothing was removed.
    EXPECT_EQ(answer(revoke_api_key(app, with_id(other))), (json{{"revoked", other}}));
    EXPECT_EQ(keys_listed(app), before) << other;
  }
}

TEST(AdminRoutesTest, QuotaReportIsFixedAndUpdatesAreEchoed) {
  App app;
  const json report = {
      {"quotas",
       {{{"current", 0}, {"is_hard_limit", false}, {"limit", 100}, {"type", "sessions_per_day"}},
        {{"current", 0},
         {"is_hard_limit", true},
         {"limit", 10000000},
         {"type", "tokens_per_month"}},
        {{"current", 0.0}, {"is_hard_limit", true}, {"limit", 500.0}, {"type", "cost_per_month"}}}},
  };
  // Compared as text because nlohmann's == treats 500 and 500.0 as equal, which would hide a
  // change of number type.
  EXPECT_EQ(answer(quotas(app, {})).dump(), report.dump());
  // Makes sure the expected text itself keeps the decimal point, without which the comparison
  // above would prove less.
  EXPECT_NE(report.dump().find(R"("limit":500.0)"), std::string::npos);
  for (const char* body : {R"({"sessions_per_day": 5})", "[1, 2]", "\"text\"", "null", "2.5"}) {
    auto request = json_request(body);
    request.method = http::Method::put;
    EXPECT_EQ(answer(update_quotas(app, request)),
              (json{{"quotas", json::parse(body)}, {"updated", true}}))
        << body;
  }
  // The updates were echoed but not kept: the report is the same as before them.
  EXPECT_EQ(answer(quotas(app, {})).dump(), report.dump());
}

TEST(AdminRoutesTest, JsonTakingRoutesRefuseWhatTheReaderRefuses) {
  struct Case {
    http::Request request;
    int status;
  };
  auto too_long = json_request("{}");
  // The flag alone brings the 413; the body itself is two bytes of valid JSON.
  too_long.body_over_limit = true;
  const Case cases[] = {
      {json_request("{}", "text/plain"), 415},
      {json_request("{\"name\": "), 400},
      {json_request("{} x"), 400},
      {too_long, 413},
  };
  for (const auto& c : cases) {
    App app;
    auto issued = issue_api_key(app, c.request);
    // A refusal is the http::Response alternative of the result; any other alternative gives
    // nullptr and stops the test before the status is read.
    auto* refusal = std::get_if<http::Response>(&issued);
    ASSERT_NE(refusal, nullptr) << c.request.body;
    EXPECT_EQ(refusal->status, c.status) << c.request.body;
    EXPECT_TRUE(app.api_keys.records().empty());

    // The same request goes to the second handler, so both must refuse it with the same status.
    auto updated = update_quotas(app, c.request);
    refusal = std::get_if<http::Response>(&updated);
    ASSERT_NE(refusal, nullptr) << c.request.body;
    EXPECT_EQ(refusal->status, c.status) << c.request.body;
  }
}

}  // namespace
}  // namespace kelto::server::routes
