/*
 * Turns the `limit` and `offset` query parameters into a Page, which list handlers then apply to
 * their items. The first value that is not a count ends the reading with a 400 naming the field;
 * an absent one keeps the Page default.
 */
#include "routes/paging.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace kelto::server::routes {
namespace {

// The opening of every query refusal the readers write.
constexpr std::string_view kBadQuery = "Failed to deserialize query string: ";

// Why `text` is not a count, or nothing when it is one (then in `count`).
std::optional<std::string_view> read_count(const std::string& text, std::size_t& count) {
  if (text.empty()) return "cannot parse integer from empty string";
  const auto* end = text.data() + text.size();
  // from_chars accepts no leading space or plus sign, and no minus for an unsigned type. It stops
  // at the first non-digit without an error, so "12a" reads 12 and is caught only by `stop !=
  // end`.
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  if (error == std::errc::result_out_of_range) return "number too large to fit in target type";
  if (error != std::errc{} || stop != end) return "invalid digit found in string";
  return std::nullopt;
}

}  // namespace

http::Read<Page> read_page(const http::Request& request) {
  static constexpr std::array<std::string_view, 2> kNames = {"limit", "offset"};
  auto fields = http::read_query_fields(request, kNames);
  if (auto* refusal = std::get_if<http::Response>(&fields)) return std::move(*refusal);
  const auto& values = std::get<std::vector<std::optional<std::string>>>(fields);
  Page page;
  // Must stay in the order of kNames, since one index serves both; Page itself declares offset
  // first.
  std::size_t* targets[] = {&page.limit, &page.offset};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (!values[i]) continue;
    if (auto reason = read_count(*values[i], *targets[i])) {
      std::string text(kBadQuery);
      text.append("field `").append(kNames[i]).append("`: ").append(*reason);
      return http::text_response(400, std::move(text));
    }
  }
  return page;
}

}  // namespace kelto::server::routes
