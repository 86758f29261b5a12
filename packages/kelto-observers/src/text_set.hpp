#pragma once

// Text-keyed containers that look up by string_view, so an event whose text is
// already known costs no allocation.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kelto::observers {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Adds `text` unless present; true when it was already there.
inline bool insert_seen(TextSet& set, std::string_view text) {
  if (set.contains(text)) return true;
  set.emplace(text);
  return false;
}

}  // namespace kelto::observers
