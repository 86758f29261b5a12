/*
 * Pulls member names out of declaration text, one from each piece between semicolons. The names
 * are views into the caller's text, which must outlive them. For "int a = 1; bool b{};" the result
 * is a and b.
 */
#include "kelto/sdk/rows.hpp"

namespace kelto::sdk {
namespace {

bool is_name_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::vector<std::string_view> member_names(std::string_view declarations) {
  std::vector<std::string_view> names;
  while (!declarations.empty()) {
    const std::size_t end = declarations.find(';');
    std::string_view declaration = declarations.substr(0, end);
    declarations.remove_prefix(end == std::string_view::npos ? declarations.size() : end + 1);
    // The name is the last word before any initializer.
    declaration = declaration.substr(0, declaration.find_first_of("={"));
    while (!declaration.empty() && !is_name_char(declaration.back())) declaration.remove_suffix(1);
    std::size_t start = declaration.size();
    while (start > 0 && is_name_char(declaration[start - 1])) --start;
    // A piece without a word, such as blanks after the last semicolon, adds no name.
    if (start < declaration.size()) names.push_back(declaration.substr(start));
  }
  return names;
}

}  // namespace kelto::sdk
