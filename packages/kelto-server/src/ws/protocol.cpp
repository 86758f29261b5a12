/*
 * Turns client text into typed requests and commands, and builds the server's notices as JSON
 * text. Parsing runs with exceptions off, so malformed input comes back as a plain result instead
 * of a throw.
 */
#include "ws/protocol.hpp"

#include <nlohmann/json.hpp>

namespace kelto::server::ws {
namespace {

// The text member `name` of a JSON object, or nullptr.
const std::string* text_member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  if (found == value.end()) return nullptr;
  // Null also when the member is not a string, so {"action": 5} reads as no action. The pointer
  // points into `value`, which must outlive it.
  return found->get_ptr<const std::string*>();
}

}  // namespace

Request read_request(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return Ignored{};
  const auto* action = text_member(value, "action");
  const auto* id = text_member(value, "session_id");
  // Valid JSON of the wrong shape, such as [1], ends here too, since both lookups give nullptr.
  if (action == nullptr || *action != "subscribe" || id == nullptr) return NotASubscription{};
  return Subscribe{*id};
}

Command read_command(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return Command::none;
  const auto* action = text_member(value, "action");
  if (action == nullptr) return Command::none;
  if (*action == "pause") return Command::pause;
  if (*action == "resume") return Command::resume;
  if (*action == "unsubscribe") return Command::unsubscribe;
  return Command::none;
}

std::string subscribed_notice(const std::string& session_id) {
  // dump() adds the quotes and escapes the id, which is the client's own text.
  return R"({"event":"subscribed","session_id":)" + nlohmann::json(session_id).dump() + "}";
}

std::string error_notice() {
  return R"({"event":"error","message":"send action:subscribe with session_id"})";
}

std::string lagged_notice(std::uint64_t skipped) {
  return R"({"event":"lagged","skipped":)" + std::to_string(skipped) + "}";
}

}  // namespace kelto::server::ws
