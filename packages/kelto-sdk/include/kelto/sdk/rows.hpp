#pragma once

// Helpers for the code generated from the vocabulary tables (*.def).

#include <string_view>
#include <variant>
#include <vector>

namespace kelto::sdk {

// std::variant of the rows' types. Rows expand to ", Type", so the list
// starts with a placeholder: VariantOfRows<void, A, B> is std::variant<A, B>.
template <class Placeholder, class... Alternatives>
using VariantOfRows = std::variant<Alternatives...>;

// The member names of a row's declarations, as the preprocessor spells them
// ("std::string tool; std::uint32_t count = 0;" gives "tool", "count").
std::vector<std::string_view> member_names(std::string_view declarations);

}  // namespace kelto::sdk
