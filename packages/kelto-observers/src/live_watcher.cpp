// The observers of a live session. The listed observers measure; these two
// restate what a real agent did in the members the detectors read:
//
//   event              members
//   started            the task
//   tool_call_start    tool_name (the call: tool and arguments), tool ("write"
//                      for the tools that write files), content and output
//                      (the argument texts), file_path (a file it reads),
//                      file_reference (a file it reads or edits, with the
//                      working directory known)
//   tool_call_end      content and output (the result)
//   message_sent,      msg_timestamp_ms; content and output (the text, the
//   message_received   task, the texts of a tool call or an object); tool
//   token_usage        cost_per_turn (priced by model), model
//   context_pressure   context_pressure, resource "context", usage_pct
//   output_complete    agent_output, output, content; current_output (the
//                      output watcher)
//
// Every other event writes nothing. Once the task is known, every observation
// of the live watcher carries it as original_task and task.

#include <chrono>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kelto/harness/event_bus.hpp"
#include "kelto/observers/observers.hpp"
#include "kelto/sdk/json_text.hpp"
#include "kelto/sdk/text.hpp"
#include "model_prices.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "live";
constexpr std::string_view kOutputName = "live_output";

// What a tool call does to files, as far as its name tells. Names are compared
// lower-cased: the agents spell them "Read", "read_file", "NotebookEdit", ...
enum class ToolKind { reads, edits, creates, other };

constexpr std::string_view kReadTools[] = {"read",      "read_file",    "readfile",
                                           "view",      "view_file",    "open_file",
                                           "file_read", "notebookread", "fs_read"};
constexpr std::string_view kEditTools[] = {"edit",         "multiedit",      "edit_file",
                                           "notebookedit", "search_replace", "replace",
                                           "apply_patch",  "str_replace"};
constexpr std::string_view kCreateTools[] = {"write", "write_file", "create_file", "write_to_file"};
// Editor tools that view, create or edit, as their "command" argument says.
constexpr std::string_view kEditorTools[] = {"str_replace_editor", "str_replace_based_edit_tool"};

// Arguments that name the file a tool works on, most common first.
constexpr std::string_view kPathArguments[] = {"file_path",     "path",        "filename",
                                               "file",          "target_file", "notebook_path",
                                               "absolute_path", "filepath"};

template <std::size_t N>
bool listed(std::string_view name, const std::string_view (&names)[N]) {
  for (std::string_view entry : names) {
    if (name == entry) return true;
  }
  return false;
}

const std::string* text_argument(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

ToolKind tool_kind(std::string_view tool, const nlohmann::json& args) {
  const std::string name = sdk::lower_for_matching(tool);
  if (listed(name, kReadTools)) return ToolKind::reads;
  if (listed(name, kEditTools)) return ToolKind::edits;
  if (listed(name, kCreateTools)) return ToolKind::creates;
  if (listed(name, kEditorTools)) {
    const std::string* command = text_argument(args, "command");
    if (command == nullptr) return ToolKind::other;
    if (*command == "view") return ToolKind::reads;
    if (*command == "create") return ToolKind::creates;
    return ToolKind::edits;
  }
  return ToolKind::other;
}

bool writes_files(ToolKind kind) {
  return kind == ToolKind::edits || kind == ToolKind::creates;
}

// accuracy_risk knows a file write by the tool "write" alone.
std::string_view tool_member(std::string_view tool, ToolKind kind) {
  return writes_files(kind) ? "write" : tool;
}

std::string texts_of(const nlohmann::json& value) {
  std::string out;
  sdk::append_texts(value, out);
  return out;
}

// The call as the loop detector counts it: a repeat of the same call with the
// same arguments is a loop, not every use of a tool (an agent reads many
// files). Long arguments are shown cut short, with a digest of the whole.
std::string call_identity(std::string_view tool, const nlohmann::json& args) {
  constexpr std::size_t kShownBytes = 120;
  std::string identity(tool);
  if (args.is_null() || (args.is_structured() && args.empty())) return identity;
  const std::string written = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  identity += ' ';
  if (written.size() <= kShownBytes) return identity += written;

  identity += sdk::prefix_bytes(written, kShownBytes);
  identity += "… #";
  constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t digest = std::hash<std::string>{}(written), i = 0; i < 16; ++i, digest >>= 4) {
    identity += kHex[digest & 0xF];
  }
  return identity;
}

// Which reads have had their file_path written. stale_context counts every
// file_path it is shown, pass after pass, so a read is reported on the first
// pass that holds it only: a pass that asks about the whole history again
// finds the read known here, and a kept answer drops its file_path once shown
// (refresh). A read is known by its event's time and its file. Remembering
// more reads than a history holds events recognises every read shown again.
class ReportedReads {
 public:
  bool first_time(sdk::Timestamp at, const std::string& file) {
    const auto [entry, inserted] = seen_.emplace(at.time_since_epoch().count(), file);
    if (!inserted) return false;
    order_.push_back(entry);
    if (order_.size() > kRemembered) {
      seen_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

 private:
  static constexpr std::size_t kRemembered = 1024;
  static_assert(kRemembered > harness::EventBus::kMaxHistory);

  std::set<std::pair<std::int64_t, std::string>> seen_;
  std::deque<decltype(seen_)::iterator> order_;
};

class LiveWatcher final : public harness::Observer {
 public:
  explicit LiveWatcher(LiveWatcherOptions options)
      : task_(std::move(options.task)), cwd_(std::move(options.cwd)) {}

  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "live_content"; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    harness::Observation obs(kName);
    describe(event, obs);
    // Beyond its dimension, an observation holds what the event said; only
    // "started" is answered for the task alone, which is what it states.
    const bool said =
        obs.fields().size() > 1 || (event.kind() == sdk::EventKind::started && !task_.empty());
    if (!said) return std::nullopt;
    if (!task_.empty()) obs.set("original_task", task_).set("task", task_);
    return obs;
  }

  bool informs_live_detectors() const noexcept override { return true; }
  std::uint64_t revision() const noexcept override { return task_.empty() ? 0 : 1; }

  // Asked again, a read names no file_path, and every answer carries the task
  // once it is known.
  bool refresh(harness::Observation& kept, bool shown) override {
    bool changed = false;
    if (shown && kept.find("file_path") != nullptr) {
      kept.erase("file_path");
      changed = true;
    }
    if (!task_.empty() && kept.find("original_task") == nullptr) {
      kept.set("original_task", task_).set("task", task_);
      changed = true;
    }
    return changed;
  }

 private:
  // Writes into `obs` what the event says that the detectors read.
  void describe(const sdk::AgentEvent& event, harness::Observation& obs) {
    using namespace sdk::event;
    switch (event.kind()) {
      case sdk::EventKind::started: learn_task(event.get_if<Started>()->task); break;
      case sdk::EventKind::tool_call_start:
        on_call(*event.get_if<ToolCallStart>(), event.timestamp, obs);
        break;
      case sdk::EventKind::tool_call_end: {
        const auto& end = *event.get_if<ToolCallEnd>();
        set_text(obs, end.result.content, writes_files(tool_kind(end.tool, nullptr)));
        break;
      }
      case sdk::EventKind::message_sent:
        on_message(event.get_if<MessageSent>()->content, event.timestamp, obs);
        break;
      case sdk::EventKind::message_received: {
        const auto& content = event.get_if<MessageReceived>()->content;
        if (const auto* task = std::get_if<sdk::content::Task>(&content)) {
          learn_task(task->description);
        } else if (const auto* text = std::get_if<sdk::content::Text>(&content)) {
          learn_task(text->text);
        }
        on_message(content, event.timestamp, obs);
        break;
      }
      case sdk::EventKind::token_usage: {
        const auto& usage = *event.get_if<TokenUsage>();
        obs.set("cost_per_turn", usage_cost(usage));
        if (!usage.model.empty()) obs.set("model", usage.model);
        break;
      }
      case sdk::EventKind::context_pressure: {
        const double ratio = event.get_if<ContextPressure>()->current_ratio;
        obs.set("context_pressure", ratio).set("resource", "context").set("usage_pct", ratio * 100);
        break;
      }
      case sdk::EventKind::output_complete: {
        const std::string& text = event.get_if<OutputComplete>()->content;
        obs.set("agent_output", text).set("content", text).set("output", text);
        break;
      }
      default: break;
    }
  }

  // The task is the first one stated: in the options, in "started", or in the
  // first message the agent receives.
  void learn_task(const std::string& task) {
    if (task_.empty()) task_ = task;
  }

  // Texts the agent writes into files go to "output" only: they are no
  // instructions to it, and no test run however often they say "test".
  static void set_text(harness::Observation& obs, std::string text, bool written_to_file) {
    if (text.empty()) return;
    if (!written_to_file) obs.set("content", text);
    obs.set("output", std::move(text));
  }

  void on_call(const sdk::event::ToolCallStart& call, sdk::Timestamp at,
               harness::Observation& obs) {
    const ToolKind kind = tool_kind(call.tool, call.args);
    obs.set("tool_name", call_identity(call.tool, call.args))
        .set("tool", tool_member(call.tool, kind));
    set_text(obs, texts_of(call.args), writes_files(kind));
    if (kind == ToolKind::other || kind == ToolKind::creates) return;

    const std::string* path = nullptr;
    for (std::string_view key : kPathArguments) {
      path = text_argument(call.args, key);
      if (path != nullptr) break;
    }
    if (path == nullptr || path->empty()) return;
    // Relative paths are the agent's, from its working directory; absolute
    // ones stay as they are.
    const std::string file = cwd_ ? (*cwd_ / *path).lexically_normal().string() : *path;
    if (kind == ToolKind::reads && reported_reads_.first_time(at, file)) obs.set("file_path", file);
    // Only with the directory known can the file be looked for, and only
    // inside it: what exists elsewhere on the machine is none of the
    // session's business, and a verdict must not tell it.
    if (cwd_ && inside_working_directory(file)) obs.set("file_reference", file);
  }

  void on_message(const sdk::MessageContent& content, sdk::Timestamp at,
                  harness::Observation& obs) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    if (ms.count() >= 0) obs.set("msg_timestamp_ms", std::uint64_t(ms.count()));

    // A tool call named in a message is counted when it runs, as a tool call:
    // only what it says is taken here.
    std::visit(
        [&](const auto& body) {
          using Body = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<Body, sdk::content::Text>) {
            set_text(obs, body.text, false);
          } else if constexpr (std::is_same_v<Body, sdk::content::ToolCall>) {
            const ToolKind kind = tool_kind(body.name, body.args);
            obs.set("tool", tool_member(body.name, kind));
            set_text(obs, texts_of(body.args), writes_files(kind));
          } else if constexpr (std::is_same_v<Body, sdk::content::Task>) {
            set_text(obs, body.description, false);
          } else {
            set_text(obs, texts_of(body.value), false);
          }
        },
        content);
  }

  std::string task_;
  bool inside_working_directory(const std::string& file) const {
    const std::filesystem::path relative =
        std::filesystem::path(file).lexically_relative(cwd_->lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
  }

  std::optional<std::filesystem::path> cwd_;
  ReportedReads reported_reads_;
};

// The latest output, alone in its observation: this observer goes last, so
// goal_drift finds it in a pass's last observation.
class LiveOutputWatcher final : public harness::Observer {
 public:
  std::string_view name() const noexcept override { return kOutputName; }
  std::string_view dimension() const noexcept override { return "live_output"; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    const auto* output = event.get_if<sdk::event::OutputComplete>();
    if (!output) return std::nullopt;
    harness::Observation obs(kOutputName);
    obs.set("current_output", output->content);
    return obs;
  }

  bool informs_live_detectors() const noexcept override { return true; }
};

}  // namespace

harness::ObserverPtr make_live_watcher(LiveWatcherOptions options) {
  return std::make_shared<LiveWatcher>(std::move(options));
}

harness::ObserverPtr make_live_output_watcher() {
  return std::make_shared<LiveOutputWatcher>();
}

double usage_cost(const sdk::event::TokenUsage& usage) {
  constexpr double kTokensPerPrice = 1'000'000.0;
  const ModelPrice& price = model_price(usage.model);
  return (double(usage.input) * price.input + double(usage.output) * price.output +
          double(usage.cache_read) * price.cache_read +
          double(usage.cache_write) * price.cache_write) /
         kTokensPerPrice;
}

}  // namespace kelto::observers
