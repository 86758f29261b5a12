#pragma once

#include <cstdint>

namespace kelto::observers {

// part ÷ whole, or `when_empty` when there is nothing to divide by.
constexpr double rate(std::uint64_t part, std::uint64_t whole, double when_empty) noexcept {
  return whole == 0 ? when_empty : static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace kelto::observers
