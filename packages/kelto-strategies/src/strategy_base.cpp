/*
 * Builds the strategies' texts by replacing slots from left to right, and formats fractions as
 * percentages.
 */
#include "strategy_base.hpp"

#include "kelto/sdk/text.hpp"

namespace kelto::strategies::detail {

namespace {
constexpr std::string_view kSlot = "{}";
}  // namespace

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::size_t size = pattern.size();
  // An upper bound, since filled slots vanish.
  for (std::string_view arg : args) size += arg.size();

  std::string text;
  text.reserve(size);
  const std::string_view* next = args.begin();
  // Surplus slots stay as written and surplus arguments are dropped. Inserted text is never
  // searched, so a "{}" inside an argument survives.
  for (std::size_t at = pattern.find(kSlot); at != std::string_view::npos && next != args.end();
       at = pattern.find(kSlot)) {
    text.append(pattern.substr(0, at)).append(*next++);
    pattern.remove_prefix(at + kSlot.size());
  }
  text.append(pattern);
  return text;
}

std::string percent(double fraction) {
  return sdk::format_fixed(fraction * 100.0, 0);
}

}  // namespace kelto::strategies::detail
