// Decoding the start of a base64 text (either alphabet, padding optional),
// into a caller's buffer: enough to read a token's header.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelto::detectors::text {

// Decodes `encoded` up to its first byte outside both base64 alphabets, its
// padding, or `capacity` output bytes, whichever comes first; returns the
// number of bytes written to `out`.
std::size_t decode_base64_prefix(std::string_view encoded, char* out, std::size_t capacity);

}  // namespace kelto::detectors::text
