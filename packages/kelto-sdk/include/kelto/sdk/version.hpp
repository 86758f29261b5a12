/*
 * Holds the library's version text as a compile-time constant for includers.
 */
#pragma once

#include <string_view>

namespace kelto {

inline constexpr std::string_view kVersion = "0.2.3";

}  // namespace kelto
