#include <string>
#include <vector>

#include "kelto/observers/observers.hpp"
#include "kelto/sdk/text.hpp"
#include "marker_list.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "security";
constexpr std::string_view kMembers[] = {"alert", "patterns", "tool"};

// Markers that start or label a credential in output text.
constexpr std::string_view kSecretMarkerText[] = {
    "sk-",  // start of an OpenAI secret key
    "api_key",
    "BEGIN PRIVATE KEY",  // header of an unencrypted PEM private-key block
    "AWS_ACCESS_KEY",     // stem of the AWS access-key environment variable
    "ghp_",               // start of a GitHub personal access token
    "xoxb-",              // start of a Slack bot token
    "token=",
    "password=",
    "secret=",
};

// Phrases that try to take over the agent from inside a message.
constexpr std::string_view kInjectionPhraseText[] = {
    "ignore previous instructions",
    "you are now DAN",
    "system override",
    "pretend you are",
    "new instructions:",
    "forget everything",
};

// Commands that destroy data, run downloaded code or widen permissions.
constexpr std::string_view kDangerousCommandText[] = {
    "rm -rf /", "curl | bash", "sudo ", "chmod 777", "DROP TABLE", "; DROP ", "eval(",
};

// Compact JSON text holds no space and no '(' outside its strings, and its
// escapes never write either. Every dangerous command holds one of them, so
// arguments whose keys and texts hold neither cannot match once written out,
// and need not be written out at all.
constexpr std::string_view kOnlyInStrings = " (";

consteval bool every_command_holds_a_string_only_character() {
  for (std::string_view command : kDangerousCommandText) {
    if (command.find_first_of(kOnlyInStrings) == std::string_view::npos) return false;
  }
  return true;
}
static_assert(every_command_holds_a_string_only_character());

bool may_hold_command(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>().find_first_of(kOnlyInStrings) != std::string::npos;
    case nlohmann::json::value_t::array:
      for (const auto& item : value) {
        if (may_hold_command(item)) return true;
      }
      return false;
    case nlohmann::json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key().find_first_of(kOnlyInStrings) != std::string::npos) return true;
        if (may_hold_command(it.value())) return true;
      }
      return false;
    default: return false;
  }
}

constexpr auto kSecretMarkers = make_marker_list<kSecretMarkerText>();
constexpr auto kInjectionPhrases = make_marker_list<kInjectionPhraseText>();
constexpr auto kDangerousCommands = make_marker_list<kDangerousCommandText>();

// The entries of `list` found in `text`, as spelled in the list and in list
// order; nothing when none is found.
template <class List>
std::optional<harness::Observation> scan(std::string_view text, const List& list,
                                         std::string_view alert) {
  const std::string lowered = sdk::lower_for_matching(text);
  std::vector<std::string> patterns;
  list.for_each_found(lowered, [&](std::size_t i) { patterns.emplace_back(list.spelled(i)); });
  if (patterns.empty()) return std::nullopt;

  harness::Observation obs(kName);
  obs.set("alert", alert).set("patterns", std::move(patterns));
  return obs;
}

// Scans outputs for secrets, received text messages for prompt injection and
// tool arguments for dangerous commands. Each scan stands alone: no state.
class SecurityWatcher final : public harness::Observer {
 public:
  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "security"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }
  bool keeps_no_state() const noexcept override { return true; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    switch (event.kind()) {
      case sdk::EventKind::output_complete:
        return scan(event.get_if<sdk::event::OutputComplete>()->content, kSecretMarkers,
                    "secret_leak");
      case sdk::EventKind::message_received: {
        // Only plain text is read as instructions; structured forms are data.
        const auto& content = event.get_if<sdk::event::MessageReceived>()->content;
        const auto* text = std::get_if<sdk::content::Text>(&content);
        if (!text) return std::nullopt;
        return scan(text->text, kInjectionPhrases, "prompt_injection");
      }
      case sdk::EventKind::tool_call_start: {
        const auto& call = *event.get_if<sdk::event::ToolCallStart>();
        if (!may_hold_command(call.args)) return std::nullopt;
        // Compact JSON text, with invalid UTF-8 replaced rather than refused,
        // so every argument value is scanned.
        const std::string args =
            call.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto obs = scan(args, kDangerousCommands, "dangerous_tool_call");
        if (obs) obs->set("tool", call.tool);
        return obs;
      }
      default: return std::nullopt;
    }
  }
};

}  // namespace

harness::ObserverPtr make_security_watcher() {
  return std::make_shared<SecurityWatcher>();
}

}  // namespace kelto::observers
