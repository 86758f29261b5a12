/*
 * Checks that the dashboard's page, style sheet and script are answered byte for byte as the asset
 * files on disk, and that the route table leads to the same handlers. The rows of kAssets drive
 * the parameterised tests, where get calls the row's handler directly, without the route table. A
 * separate test looks inside the page for its links to the other two assets.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "dashboard.hpp"
#include "route_table.hpp"
#include "routes/handlers.hpp"

namespace kelto::server::dashboard {
namespace {

// Binary mode keeps newline bytes as they are on disk. A missing file records a failure and gives
// an empty string, which the caller checks for before comparing.
std::string file_bytes(const std::string& name) {
  std::ifstream in(std::string(KELTO_DASHBOARD_ASSETS) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct AssetCase {
  const char* path;
  const char* file;
  const char* content_type;
  http::HandlerResult (*handler)(App&, const http::Request&);
};

// A row added here runs through all the parameterised tests, and its file name becomes part of the
// test name.
const AssetCase kAssets[] = {
    {"/", "index.html", "text/html; charset=utf-8", routes::dashboard_page},
    {"/style.css", "style.css", "text/css; charset=utf-8", routes::dashboard_style_sheet},
    {"/app.js", "app.js", "application/javascript; charset=utf-8", routes::dashboard_script},
};

class DashboardTest : public ::testing::TestWithParam<AssetCase> {
 protected:
  // A fatal assertion cannot be used in a function that returns a value, so a wrong result kind
  // records a failure and yields a default response.
  http::Response get() {
    auto result = GetParam().handler(app_, {});
    auto* response = std::get_if<http::Response>(&result);
    if (response == nullptr) {
      ADD_FAILURE() << "expected a full response";
      return {};
    }
    return std::move(*response);
  }
  App app_;
};

TEST_P(DashboardTest, AnswersTheFileWithOneContentType) {
  const auto response = get();
  EXPECT_EQ(response.status, 200);
  ASSERT_EQ(response.headers.size(), 1U);
  EXPECT_EQ(response.headers[0].first, "content-type");
  EXPECT_EQ(response.headers[0].second, GetParam().content_type);
  const auto expected = file_bytes(GetParam().file);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(response.body.size(), expected.size()) << "no terminator, no newline conversion";
  // Compared inside EXPECT_TRUE so that a mismatch does not print both whole files.
  EXPECT_TRUE(response.body == expected);
  EXPECT_FALSE(response.stream);
}

TEST_P(DashboardTest, EveryRequestGetsTheSameBody) {
  EXPECT_TRUE(get().body == get().body);
}

// Counting the matching rows catches a path that is missing as well as one listed twice, for
// instance under a second method.
TEST_P(DashboardTest, RouteTableServesItForGetOnly) {
  int rows = 0;
  for (const auto& route : route_table()) {
    if (route.pattern != GetParam().path) continue;
    ++rows;
    EXPECT_EQ(route.method, http::Method::get);
    EXPECT_EQ(route.handler, GetParam().handler);
  }
  EXPECT_EQ(rows, 1);
}

// Dots are not allowed in test names, so "app.js" becomes "app_js". Two files whose names differ
// only in that character would clash.
std::string case_name(const ::testing::TestParamInfo<AssetCase>& tested) {
  std::string name(tested.param.file);
  for (auto& ch : name) {
    if (ch == '.') ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Dashboard, DashboardTest, ::testing::ValuesIn(kAssets), case_name);

// The page pulls in exactly the other two assets, by their served paths.
TEST(DashboardPage, LinksTheStyleSheetAndTheScript) {
  const auto html = index_html();
  EXPECT_NE(html.find("<link rel=\"stylesheet\" href=\"/style.css\">"), std::string_view::npos);
  EXPECT_NE(html.find("<script src=\"/app.js\"></script>"), std::string_view::npos);
  EXPECT_NE(html.find("<title>Kelto Dashboard</title>"), std::string_view::npos);
}

}  // namespace
}  // namespace kelto::server::dashboard
