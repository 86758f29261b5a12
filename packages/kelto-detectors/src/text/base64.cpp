#include "text/base64.hpp"

#include <array>
#include <cstdint>

namespace kelto::detectors::text {
namespace {

constexpr std::array<std::int8_t, 256> kSextets = [] {
  std::array<std::int8_t, 256> sextets{};
  sextets.fill(-1);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t at = 0; at < kAlphabet.size(); ++at) {
    sextets[static_cast<unsigned char>(kAlphabet[at])] = static_cast<std::int8_t>(at);
  }
  sextets['-'] = 62;  // the URL-safe alphabet
  sextets['_'] = 63;
  return sextets;
}();

}  // namespace

std::size_t decode_base64_prefix(std::string_view encoded, char* out, std::size_t capacity) {
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t written = 0;
  for (char c : encoded) {
    const std::int8_t sextet = kSextets[static_cast<unsigned char>(c)];
    if (sextet < 0 || written == capacity) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[written++] = static_cast<char>((bits >> held) & 0xffu);
    }
  }
  return written;
}

}  // namespace kelto::detectors::text
