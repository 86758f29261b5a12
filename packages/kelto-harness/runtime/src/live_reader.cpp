/*
 * Turns each recorded event into a LiveEvent: its texts labelled by who wrote them and, for a tool
 * call, the call's identity and effects. A start is kept in open_ so that its end, which carries
 * no arguments, can be given the same digest, shown text and effects. What read returns points
 * into the event and into this reader's members, which the next read overwrites.
 */
#include "kelto/harness/live_reader.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <type_traits>
#include <variant>

#include "kelto/observers/observers.hpp"
#include "kelto/sdk/json_text.hpp"
#include "kelto/sdk/text.hpp"

namespace kelto::harness {
namespace {

// Bounds memory when ends never arrive. The 65th open start drops the oldest, whose end is then
// treated as a call never seen to start.
constexpr std::size_t kOpenCalls = 64;  // started calls awaiting their end, at most
// Limits the command or arguments; a tool name put in front is not counted.
constexpr std::size_t kShownBytes = 200;

// Senders whose messages are the user's own words, and those whose messages
// are what a tool answered (a model's history holds both).
constexpr std::string_view kUsers[] = {"user", "human"};
constexpr std::string_view kTools[] = {"tool", "function", "ipython"};

// Compares the whole name after lowering: "User" is a prompt, but "user_1" counts as another
// agent's message, as does any sender not listed.
TextSource received_from(std::string_view sender) {
  const std::string lowered = sdk::lower_for_matching(sender);
  const auto listed = [&](const auto& names) {
    return std::find(std::begin(names), std::end(names), lowered) != std::end(names);
  };
  if (listed(kUsers)) return TextSource::prompt;
  if (listed(kTools)) return TextSource::tool_result;
  return TextSource::agent_message;
}

// A shell command as the agent wrote it; otherwise the tool and its
// arguments in compact JSON.
std::string shown_call(std::string_view tool, const nlohmann::json& args,
                       const std::string& written) {
  if (args.is_object()) {
    // "command" wins when both keys hold strings; a value that is not a string is passed over.
    for (const char* key : {"command", "cmd"}) {
      const auto found = args.find(key);
      if (found != args.end() && found->is_string()) {
        return std::string(sdk::prefix_bytes(found->get_ref<const std::string&>(), kShownBytes));
      }
    }
    // A lone string argument is shown without its key or quotes: tool "read" with {"path":
    // "a.txt"} gives "read a.txt".
    if (args.size() == 1 && args.begin()->is_string()) {
      std::string shown(tool);
      shown += ' ';
      shown += sdk::prefix_bytes(args.begin()->get_ref<const std::string&>(), kShownBytes);
      return shown;
    }
  }
  std::string shown(tool);
  // Null, {} and [] add nothing, so the tool's name stands alone.
  if (!args.is_null() && !(args.is_structured() && args.empty())) {
    shown += ' ';
    shown += sdk::prefix_bytes(written, kShownBytes);
  }
  return shown;
}

// Mixes the two hashes unevenly, so swapping tool and arguments gives another value. std::hash is
// only stable within one run of the program, so digests must not be stored or compared across
// runs.
std::uint64_t digest_of(std::string_view tool, std::string_view args) {
  const std::size_t a = std::hash<std::string_view>{}(tool);
  const std::size_t b = std::hash<std::string_view>{}(args);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

}  // namespace

LiveReader::Call& LiveReader::start(const sdk::event::ToolCallStart& start) {
  if (open_.size() >= kOpenCalls) open_.pop_front();
  Call& call = open_.emplace_back();
  call.agent = start.agent_id;
  call.tool = start.tool;
  // Objects are written with sorted keys, so the same arguments in another order give the same
  // digest. Invalid UTF-8 is replaced, where the default handler would throw.
  const std::string written =
      start.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  call.digest = digest_of(start.tool, written);
  call.shown = shown_call(start.tool, start.args, written);
  call.effects = sdk::tool_effects(start.tool, start.args);
  return call;
}

// The latest call of the same agent and tool still open; a call never seen
// to start is known by its tool alone.
LiveReader::Call& LiveReader::end(const sdk::event::ToolCallEnd& end) {
  // Searches from the newest: if one agent has two calls of a tool open, the first end is paired
  // with the later start.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if (it->tool == end.tool && it->agent == end.agent_id) {
      // Moved out before the erase, so the views handed to the caller refer to ended_ and not to a
      // removed entry.
      ended_ = std::move(*it);
      // A reverse iterator's base() is one place further on, hence the step: for a match at index
      // 1, it.base() is index 2 and std::next(it).base() is index 1.
      open_.erase(std::next(it).base());
      return ended_;
    }
  }
  // Hashes empty arguments, so repeated ends of this kind for one tool share a digest.
  ended_ = Call{end.agent_id, end.tool, end.tool, digest_of(end.tool, ""),
                sdk::tool_effects(end.tool, nullptr)};
  return ended_;
}

// Keeps a view, so the text must live in the event or in a member.
void LiveReader::add_text(TextSource source, std::string_view text) {
  if (!text.empty()) texts_.push_back({source, text});
}

void LiveReader::add_texts(TextSource source, const nlohmann::json& value) {
  if (value.is_string()) return add_text(source, value.get_ref<const std::string&>());
  // One buffer for the whole event: a second non-string value would overwrite the text already
  // listed. read calls this at most once per event.
  joined_.clear();
  sdk::append_texts(value, joined_);
  add_text(source, joined_);
}

LiveEvent LiveReader::read(const sdk::AgentEvent& event) {
  using namespace sdk::event;
  texts_.clear();
  LiveEvent live{.event = event, .number = ++count_};

  live.seconds = std::chrono::duration<double>(event.timestamp.time_since_epoch()).count();
  // Needs a Call held by the reader, in open_ or ended_, because call_ keeps its address and
  // views; a local copy would be left dangling.
  const auto call_of = [&](const Call& call) {
    call_ = LiveCall{call.tool, call.shown, call.digest, &call.effects};
    live.call = &call_;
  };
  std::visit(
      [&](const auto& body) {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, Started>) {
          add_text(TextSource::prompt, body.task);
        } else if constexpr (std::is_same_v<Body, Completed>) {
          add_text(TextSource::agent_output, body.summary);
        } else if constexpr (std::is_same_v<Body, Failed>) {
          add_text(TextSource::agent_output, body.error);
        } else if constexpr (std::is_same_v<Body, Forked>) {
          add_text(TextSource::agent_message, body.task);
        } else if constexpr (std::is_same_v<Body, ThinkingDelta>) {
          add_text(TextSource::thinking, body.text);
        } else if constexpr (std::is_same_v<Body, ToolCallStart>) {
          call_of(start(body));
          add_texts(TextSource::tool_arguments, body.args);
        } else if constexpr (std::is_same_v<Body, ToolCallEnd>) {
          call_of(end(body));
          add_text(TextSource::tool_result, body.result.content);
          // The status is hashed with the content, so "timeout" as an error and "timeout" as a
          // normal result differ.
          live.result_digest =
              digest_of(body.result.is_error ? "error" : "ok", body.result.content);
        } else if constexpr (std::is_same_v<Body, MessageSent> ||
                             std::is_same_v<Body, MessageReceived>) {
          TextSource source = TextSource::agent_output;  // what the agent itself sends
          if constexpr (std::is_same_v<Body, MessageReceived>) {
            source = received_from(body.from);
          }
          std::visit(
              [&](const auto& content) {
                using Content = std::decay_t<decltype(content)>;
                if constexpr (std::is_same_v<Content, sdk::content::Text>) {
                  add_text(source, content.text);
                } else if constexpr (std::is_same_v<Content, sdk::content::Task>) {
                  add_text(source, content.description);
                } else if constexpr (std::is_same_v<Content, sdk::content::ToolCall>) {
                  // Labelled as arguments whoever sent the message; live.call stays unset, since
                  // no call starts here.
                  add_texts(TextSource::tool_arguments, content.args);
                } else {
                  add_texts(source, content.value);
                }
              },
              body.content);
        } else if constexpr (std::is_same_v<Body, TokenUsage>) {
          live.cost = observers::usage_cost(body);
        } else if constexpr (std::is_same_v<Body, OutputDelta> ||
                             std::is_same_v<Body, OutputComplete>) {
          if constexpr (std::is_same_v<Body, OutputDelta>) {
            add_text(TextSource::agent_output, body.text);
          } else {
            add_text(TextSource::agent_output, body.content);
          }
        }
      },
      event.body);
  // Set after the visit, once texts_ has stopped growing, as adding a text can move its storage.
  live.texts = texts_;
  return live;
}

}  // namespace kelto::harness
