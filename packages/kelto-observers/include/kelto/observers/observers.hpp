#pragma once

#include <span>
#include <string_view>

#include "kelto/harness/plugin.hpp"

namespace kelto::observers {

#define KELTO_OBSERVER(name) harness::ObserverPtr make_##name##_watcher();
#include "kelto/harness/observers.def"
#undef KELTO_OBSERVER

// A fresh observer with zeroed state, or nullptr for an unknown name.
harness::ObserverPtr make_observer(std::string_view name);

// Every member's name, in listing order.
std::span<const std::string_view> observer_names() noexcept;

}  // namespace kelto::observers
