#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelto::sdk {

// A random (version 4) UUID. The bits come from the operating system's
// secure random source, so the text form can serve as key material.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid random();

  // Lower-case hyphenated form, 36 characters.
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Fills the buffer from the OS secure random source; throws std::system_error
// if the source fails.
void fill_secure_random(void* buffer, std::size_t size);

}  // namespace kelto::sdk
