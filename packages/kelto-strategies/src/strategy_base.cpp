#include "strategy_base.hpp"

#include <charconv>

namespace kelto::strategies::detail {

namespace {
constexpr std::string_view kSlot = "{}";
}  // namespace

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::size_t size = pattern.size();
  for (std::string_view arg : args) size += arg.size();

  std::string text;
  text.reserve(size);
  const std::string_view* next = args.begin();
  for (std::size_t at = pattern.find(kSlot); at != std::string_view::npos && next != args.end();
       at = pattern.find(kSlot)) {
    text.append(pattern.substr(0, at)).append(*next++);
    pattern.remove_prefix(at + kSlot.size());
  }
  text.append(pattern);
  return text;
}

std::string percent(double fraction) {
  // Room for the largest double written out in full (309 digits and a sign),
  // so the conversion cannot run out of space.
  char buffer[320];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, fraction * 100.0, std::chars_format::fixed, 0);
  return std::string(buffer, result.ptr);
}

}  // namespace kelto::strategies::detail
