#pragma once

// The shape every plug-in family's registry shares: one table from name to
// constructor, built from the family's member table (.def file).

#include <array>
#include <cstddef>
#include <string_view>

namespace kelto::harness {

template <class Ptr>
struct RegistryEntry {
  std::string_view name;
  Ptr (*make)();
};

// A fresh plug-in for `name`, or nullptr for an unknown name.
template <class Ptr, std::size_t N>
Ptr make_registered(const RegistryEntry<Ptr> (&table)[N], std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return entry.make();
  }
  return nullptr;
}

// The names of the table, in table order.
template <class Ptr, std::size_t N>
constexpr std::array<std::string_view, N> registered_names(const RegistryEntry<Ptr> (&table)[N]) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = table[i].name;
  return names;
}

}  // namespace kelto::harness
