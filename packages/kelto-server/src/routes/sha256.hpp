#pragma once

// SHA-256 (FIPS 180-4), so that API keys can be kept as digests only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelto::server::routes {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data) noexcept;

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace kelto::server::routes
