// The `limit` and `offset` of a list: read from the query, refused like any
// query the readers refuse, and applied to the list.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "routes/paging.hpp"

namespace kelto::server::routes {
namespace {

// Stands for "no limit", the value a page has when the query gives none.
constexpr auto kAll = std::numeric_limits<std::size_t>::max();

http::Request with_query(std::string query) {
  http::Request request;
  request.query = std::move(query);
  return request;
}

TEST(PagingTest, ReadsLimitAndOffset) {
  struct Case {
    const char* query;
    std::size_t offset;
    std::size_t limit;
  };
  // Leading zeros are accepted and unknown names ignored. 18446744073709551615 is 2^64 - 1, the
  // largest 64-bit count, so it must still be read without overflow.
  const Case cases[] = {
      {"", 0, kAll},
      {"limit=2&offset=1", 1, 2},
      {"offset=5", 5, kAll},
      {"limit=0", 0, 0},
      {"limit=007&other=x&offset=18446744073709551615", kAll, 7},
  };
  for (const auto& c : cases) {
    auto page = read_page(with_query(c.query));
    // Stops the test on a refusal, since std::get would throw on the other alternative.
    ASSERT_TRUE(std::holds_alternative<Page>(page)) << c.query;
    EXPECT_EQ(std::get<Page>(page).offset, c.offset) << c.query;
    EXPECT_EQ(std::get<Page>(page).limit, c.limit) << c.query;
  }
}

TEST(PagingTest, RefusesWhatIsNotACount) {
  struct Case {
    const char* query;
    const char* reason;
  };
  // Signs, fractions and an encoded space all count as invalid digits. 18446744073709551616 is one
  // above the largest 64-bit value. A repeated name is refused even though both values are valid,
  // and a broken escape is reported without naming a field.
  const Case cases[] = {
      {"limit=abc", "field `limit`: invalid digit found in string"},
      {"limit=-1", "field `limit`: invalid digit found in string"},
      {"offset=+1", "field `offset`: invalid digit found in string"},
      {"limit=1.5", "field `limit`: invalid digit found in string"},
      {"limit=%201", "field `limit`: invalid digit found in string"},
      {"offset=", "field `offset`: cannot parse integer from empty string"},
      {"limit=18446744073709551616", "field `limit`: number too large to fit in target type"},
      {"limit=1&limit=2", "duplicate field `limit`"},
      {"offset=%ZZ", "invalid percent-encoding or UTF-8 text"},
  };
  for (const auto& c : cases) {
    auto page = read_page(with_query(c.query));
    const auto* refusal = std::get_if<http::Response>(&page);
    ASSERT_NE(refusal, nullptr) << c.query;
    EXPECT_EQ(refusal->status, 400) << c.query;
    EXPECT_EQ(refusal->body, std::string("Failed to deserialize query string: ") + c.reason);
  }
}

TEST(PagingTest, ShowsThePartOfTheListAsked) {
  const std::vector<int> items = {0, 1, 2, 3, 4};
  struct Case {
    Page page;
    std::vector<int> shown;
  };
  // A default page shows the whole list. An offset equal to the size, 5 here, gives an empty
  // result, and a limit past the end is cut: offset 4 with limit 10 leaves one item. With both at
  // the maximum, offset + limit would wrap around, so the end can't be found by a plain sum.
  const Case cases[] = {
      {{}, {0, 1, 2, 3, 4}},
      {{.offset = 1, .limit = 2}, {1, 2}},
      {{.offset = 4, .limit = 10}, {4}},
      {{.offset = 5, .limit = 1}, {}},
      {{.offset = kAll, .limit = kAll}, {}},
      {{.offset = 0, .limit = 0}, {}},
  };
  for (const auto& c : cases) {
    const auto shown = c.page.of(items);
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.end()), c.shown)
        << c.page.offset << " " << c.page.limit;
  }
}

}  // namespace
}  // namespace kelto::server::routes
