#pragma once

// The live-session WebSocket protocol, apart from the socket: what a client
// message asks for, and the notices the server sends.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kelto::server::ws {

// Before subscribing.
struct Subscribe {
  std::string session_id;
};
struct NotASubscription {};  // JSON, but not a valid subscribe request
struct Ignored {};           // not JSON at all
using Request = std::variant<Subscribe, NotASubscription, Ignored>;
Request read_request(std::string_view text);

// After subscribing.
enum class Command : std::uint8_t { pause, resume, unsubscribe, none };
Command read_command(std::string_view text);

// {"event":"subscribed","session_id":...}, members in this order.
std::string subscribed_notice(const std::string& session_id);
// {"event":"error","message":"send action:subscribe with session_id"}
std::string error_notice();
// {"event":"lagged","skipped":n}
std::string lagged_notice(std::uint64_t skipped);

}  // namespace kelto::server::ws
