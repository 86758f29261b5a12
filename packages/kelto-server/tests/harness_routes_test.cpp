/*
 * Calls the harness handlers as plain functions on a default-built App, without a socket or a
 * router, and compares the JSON they return. The success tests go through answer(), while the
 * refusal test takes the http::Response out of the handler's result itself. Each test gets a fresh
 * App from the fixture, and info() serves both as the catalogue under test and as the
 * before-and-after picture around an update.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "kelto/harness/catalog.hpp"
#include "route_testing.hpp"
#include "routes/handlers.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// The content type can be changed so that the refusal cases can send a valid body under the wrong
// type.
http::Request put_request(std::string body, std::string type = "application/json") {
  return testing::json_request(http::Method::put, std::move(body), std::move(type));
}

using testing::answer;

class HarnessRoutesTest : public ::testing::Test {
 protected:
  json info() { return answer(harness_info(app_, {})); }
  App app_;
};

TEST_F(HarnessRoutesTest, CatalogueListsAndCounts) {
  const auto harness = info();
  EXPECT_EQ(harness["version"], "0.2.3");
  EXPECT_EQ(harness.size(), 6U);
  const auto& types = harness["agent_types"];
  const auto& presets = harness["presets"];
  ASSERT_EQ(types.size(), 31U);
  ASSERT_EQ(presets.size(), 31U);
  EXPECT_EQ(types[1], "custom");
  EXPECT_EQ(presets.back(), "custom");
  // Apart from where "custom" sits, the two lists agree.
  auto moved = types;
  // Removing index 1 and appending "custom" must give exactly the presets. With "v0" last among
  // the types, it follows that "v0" sits just before "custom" in the presets.
  moved.erase(1);
  moved.push_back("custom");
  EXPECT_EQ(moved, presets);
  EXPECT_EQ(types.back(), "v0");

  const struct {
    const char* key;
    std::size_t count;
    const char* first;
    const char* last;
  } groups[] = {{"observers", 12, "token", "diversity"}, {"strategies", 14, "nudge", "quarantine"}};
  for (const auto& group : groups) {
    const auto& entry = harness[group.key];
    EXPECT_EQ(entry.size(), 2U) << group.key;
    EXPECT_EQ(entry["count"], group.count) << group.key;
    // A fatal check, because front() and back() below must not be called on an empty list.
    ASSERT_EQ(entry["list"].size(), group.count) << group.key;
    EXPECT_EQ(entry["list"].front(), group.first) << group.key;
    EXPECT_EQ(entry["list"].back(), group.last) << group.key;
  }
  // The detectors are the module's listing, which its own tests pin name by name.
  const auto& detectors = harness["detectors"];
  EXPECT_EQ(detectors.size(), 2U);
  EXPECT_EQ(detectors["list"], json(harness::catalog::kDetectors));
  EXPECT_EQ(detectors["count"], harness::catalog::kDetectors.size());
  // Two entries from the middle pin the order, which the count and the two ends alone would not.
  EXPECT_EQ(harness["strategies"]["list"][3], "escalate");
  EXPECT_EQ(harness["strategies"]["list"][9], "circuit_break");
}

TEST_F(HarnessRoutesTest, UpdateEchoesAnyValueAndKeepsNothing) {
  const auto before = info();
  // One body for each kind of JSON value tried: object, null, number, array and string. The
  // handler must accept them all, not just objects.
  for (const char* body : {R"({"preset": "crewai"})", "null", "42", "[1, \"a\"]", "\"text\""}) {
    const auto updated = answer(update_harness(app_, put_request(body)));
    EXPECT_EQ(updated, (json{{"config", json::parse(body)},
                             {"message", "Config updated (in-memory, persists until restart)"},
                             {"updated", true}}))
        << body;
  }
  // The whole catalogue is compared, so a change to any of its fields by one of the updates would
  // show.
  EXPECT_EQ(info(), before);
}

TEST_F(HarnessRoutesTest, UpdateRefusedByTheBodyReader) {
  // The first body is valid JSON, so its 415 comes from the content type alone. The other two have
  // the right type and fail on parsing: one is cut short, the other has text after a complete
  // value.
  const struct {
    const char* body;
    const char* type;
    int status;
  } cases[] = {{R"({"preset": "crewai"})", "text/plain", 415},
               {"{\"preset\": ", "application/json", 400},
               {"{} x", "application/json", 400}};
  for (const auto& c : cases) {
    auto result = update_harness(app_, put_request(c.body, c.type));
    // Null when the handler succeeded, so the assertion has to come before the status is read.
    auto* refusal = std::get_if<http::Response>(&result);
    ASSERT_NE(refusal, nullptr) << c.body;
    EXPECT_EQ(refusal->status, c.status) << c.body;
  }
}

TEST_F(HarnessRoutesTest, FixedAnswers) {
  EXPECT_EQ(answer(harness_versions(app_, {})),
            json::parse(R"({"current": "0.2.3", "versions": ["0.2.3"]})"));
  const auto message = "Efficacy data requires completed sessions";
  // json::array() is spelled out because an empty list must compare as [] and not as null. Key
  // order does not matter in these object comparisons.
  EXPECT_EQ(answer(detector_efficacy(app_, {})),
            (json{{"detectors", json::array()}, {"message", message}}));
  EXPECT_EQ(answer(strategy_efficacy(app_, {})),
            (json{{"message", message}, {"strategies", json::array()}}));
}

}  // namespace
}  // namespace kelto::server::routes
