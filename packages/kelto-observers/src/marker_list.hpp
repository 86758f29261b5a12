#pragma once

// Marker lists for case-insensitive substring scans. A list keeps each entry as
// spelled, for reports, and lowered at compile time, for matching against text
// lowered once per event with sdk::lower_for_matching.

#include <array>
#include <cstddef>
#include <string_view>

namespace kelto::observers {

template <std::size_t Count>
consteval std::size_t total_size(const std::string_view (&entries)[Count]) {
  std::size_t bytes = 0;
  for (std::string_view entry : entries) bytes += entry.size();
  return bytes;
}

template <std::size_t Count, std::size_t Bytes>
class MarkerList {
 public:
  consteval explicit MarkerList(const std::string_view (&entries)[Count]) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < Count; ++i) {
      const std::string_view entry = entries[i];
      // An empty entry would match every text.
      if (entry.empty()) throw "marker entries are not empty";
      // lower_for_matching lowers ASCII letters only (plus the Kelvin sign),
      // which is exact for ASCII entries.
      for (char c : entry) {
        if (static_cast<unsigned char>(c) >= 0x80) throw "marker entries are ASCII";
      }
      // A non-ASCII capital can lower to 'i' plus a combining mark; that
      // match is missed only when the entry ends in 'i'.
      const char last = entry.back();
      if (last == 'i' || last == 'I') throw "marker entries do not end in 'i'";
      spelled_[i] = entry;
      start_[i] = at;
      for (char c : entry) lowered_[at++] = (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
    }
  }

  static constexpr std::size_t size() noexcept { return Count; }
  constexpr std::string_view spelled(std::size_t i) const noexcept { return spelled_[i]; }
  constexpr std::string_view lowered(std::size_t i) const noexcept {
    return {lowered_.data() + start_[i], spelled_[i].size()};
  }

  // Calls found(i) for every entry that `lowered_text` contains, in list order.
  template <class Found>
  void for_each_found(std::string_view lowered_text, Found&& found) const {
    for (std::size_t i = 0; i < Count; ++i) {
      if (lowered_text.find(lowered(i)) != std::string_view::npos) found(i);
    }
  }

 private:
  std::array<std::string_view, Count> spelled_{};
  std::array<char, Bytes> lowered_{};
  std::array<std::size_t, Count> start_{};
};

// make_marker_list<kEntries>(): the list over a constexpr array of entries.
template <const auto& Entries>
consteval auto make_marker_list() {
  return MarkerList<std::size(Entries), total_size(Entries)>(Entries);
}

}  // namespace kelto::observers
