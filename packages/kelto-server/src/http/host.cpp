/*
 * Decides whether a request's Host values name this server, comparing text alone and resolving
 * nothing.
 */
#include "http/host.hpp"

#include <array>
#include <charconv>

namespace kelto::server::http {
namespace {

constexpr std::array<std::string_view, 3> kNames = {"127.0.0.1", "localhost", "[::1]"};

// The port as the server writes it: decimal, no sign, no leading zero.
bool is_port(std::string_view text, std::uint16_t port) noexcept {
  // A 16-bit port has at most five digits, so to_chars always has room.
  std::array<char, 8> digits{};
  const auto written = std::to_chars(digits.begin(), digits.end(), port);
  return text ==
         std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data()));
}

}  // namespace

bool names_this_server(std::string_view host, std::uint16_t port) noexcept {
  for (const auto name : kNames) {
    if (host.size() < name.size() ||
        !equal_ignoring_ascii_case(host.substr(0, name.size()), name)) {
      continue;
    }
    const auto rest = host.substr(name.size());
    if (rest.empty()) return true;
    // No listed name is a prefix of another, so the first match decides. With port 8080,
    // "localhost:8080" passes, while "localhost:", "localhost:08080" and "localhostx" fail.
    return rest.front() == ':' && is_port(rest.substr(1), port);
  }
  return false;
}

bool addressed_to_this_server(const Request& request, std::uint16_t port) noexcept {
  for (const auto& [name, value] : request.headers) {
    if (equal_ignoring_ascii_case(name, "host") && !names_this_server(value, port)) return false;
  }
  return true;
}

}  // namespace kelto::server::http
