#pragma once

// What the fuzz targets share besides the loopback server: reporting a failed
// check, and a UTF-8 check of their own (written here rather than borrowed
// from the server, so the checks do not share its faults).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kelto::fuzz {

// Writes `bytes` with everything but printable ASCII escaped: they may be
// binary frames, or text with NUL bytes in it.
inline void print_escaped(std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      std::fputc(byte, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", byte);
    }
  }
  std::fputc('\n', stderr);
}

// Prints "==<target>== <what>", then "<label> (<n> bytes): <bytes>", and
// stops the run so libFuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view target, std::string_view what,
                              std::string_view label, std::string_view bytes) {
  constexpr std::size_t kShown = 2048;
  std::fprintf(
      stderr, "\n==%.*s== %.*s\n==%.*s== %.*s (%zu bytes): ", static_cast<int>(target.size()),
      target.data(), static_cast<int>(what.size()), what.data(), static_cast<int>(target.size()),
      target.data(), static_cast<int>(label.size()), label.data(), bytes.size());
  print_escaped(bytes.substr(0, kShown));
  std::abort();
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// past U+10FFFF.
inline bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1FU;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0FU;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07U;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if ((byte & 0xC0) != 0x80) return false;
      code = code << 6 | (byte & 0x3FU);
    }
    constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace kelto::fuzz
