#include <array>

#include "kelto/observers/observers.hpp"

namespace kelto::observers {
namespace {

struct Entry {
  std::string_view name;
  harness::ObserverPtr (*make)();
};

constexpr Entry kRegistry[] = {
#define KELTO_OBSERVER(name) {#name, [] { return make_##name##_watcher(); }},
#include "kelto/observers/observers.def"
#undef KELTO_OBSERVER
};
static_assert(std::size(kRegistry) == 12);

constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kRegistry)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kRegistry[i].name;
  return names;
}();

}  // namespace

harness::ObserverPtr make_observer(std::string_view name) {
  for (const Entry& entry : kRegistry) {
    if (entry.name == name) return entry.make();
  }
  return nullptr;
}

std::span<const std::string_view> observer_names() noexcept {
  return kNames;
}

}  // namespace kelto::observers
