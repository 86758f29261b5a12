/*
 * Serialises agent events through a single traversal that feeds one of two sinks. EventWriter
 * decides which members appear and in what order. TextSink appends them to a string as they come,
 * while ValueSink builds a nlohmann::json tree from the same calls. The sinks check nothing, so
 * the writer must call key before each member's value and pair each begin_object with an
 * end_object. A structured content that is not an object stops the traversal halfway, and the
 * public functions then discard the partial result.
 */
#include "kelto/sdk/event_json.hpp"

#include <vector>

#include "kelto/sdk/json_text.hpp"

namespace kelto::sdk {
namespace {

// Indexed by the numeric value of EventKind, so the entries must stay in the order of the
// enumerators. The reader matches against the same names through event_type_name, so changing one
// changes what is accepted as well as what is looked up.
constexpr std::string_view kEventTypeNames[] = {
    "started",        "completed",        "failed",          "forked",           "thinking_start",
    "thinking_delta", "thinking_end",     "tool_call_start", "tool_call_end",    "tool_call_cached",
    "message_sent",   "message_received", "token_usage",     "context_pressure", "state_transition",
    "output_delta",   "output_complete",
};
// Catches a missing or surplus name at compile time, but not two names that are swapped.
static_assert(std::size(kEventTypeNames) == kEventKindCount);

// Writes members straight into JSON text.
class TextSink {
 public:
  // Keeps a reference, so the string must outlive the sink.
  explicit TextSink(std::string& out) : out_(out) {}

  void begin_object() {
    out_.push_back('{');
    first_ = true;
  }
  // After a nested object closes, the parent already has a member, so the next key needs a comma.
  // Clearing the flag here ensures that even when the nested object was empty.
  void end_object() {
    out_.push_back('}');
    first_ = false;
  }
  void key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_json_string(out_, name);
    out_.push_back(':');
  }
  void string(std::string_view text) { append_json_string(out_, text); }
  void null() { out_.append("null"); }
  void boolean(bool value) { out_.append(value ? "true" : "false"); }
  void count(std::uint64_t value) { append_json_number(out_, value); }
  void ratio(double value) { append_json_number(out_, value); }
  // Compact output without ASCII escaping. The replace handler matters: with the default strict
  // one, dump throws on invalid UTF-8 instead of writing U+FFFD.
  void json(const nlohmann::json& value) {
    out_.append(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Builds the same document as a nlohmann::json value.
class ValueSink {
 public:
  // The root sits at the bottom of the stack and is written in place, so it must outlive the sink.
  explicit ValueSink(nlohmann::json& root) { stack_.push_back(&root); }

  // With a key pending, the new object becomes that member of the current object and is pushed as
  // the place for later members. Without one this is the outermost object, which the constructor
  // has already pushed.
  void begin_object() {
    nlohmann::json& target = pending_ ? (*stack_.back())[*pending_] : *stack_.back();
    target = nlohmann::json::object();
    if (pending_) stack_.push_back(&target);
    pending_.reset();
  }
  // The root entry is never popped, so closing the outermost object leaves the stack as it is.
  void end_object() {
    if (stack_.size() > 1) stack_.pop_back();
  }
  void key(std::string_view name) { pending_ = std::string(name); }
  void string(std::string_view text) { put(std::string(text)); }
  void null() { put(nullptr); }
  void boolean(bool value) { put(value); }
  void count(std::uint64_t value) { put(value); }
  void ratio(double value) {
    // Done here so that the tree holds a real null, matching the text form; a stored NaN would
    // remain a float and only turn into null when dumped.
    if (std::isfinite(value)) {
      put(value);
    } else {
      put(nullptr);
    }
  }
  void json(const nlohmann::json& value) { put(value); }

 private:
  // Needs a pending key, which it uses up; calling it without one would dereference an empty
  // optional.
  void put(nlohmann::json value) {
    (*stack_.back())[*pending_] = std::move(value);
    pending_.reset();
  }

  // Path from the root to the object being filled. The pointers stay valid while siblings are
  // added, because the default nlohmann::json object is a std::map, whose elements do not move.
  std::vector<nlohmann::json*> stack_;
  std::optional<std::string> pending_;
};

// Sink is a template parameter, so both forms share this code without virtual calls. The writer
// only borrows the sink.
template <class Sink>
class EventWriter {
 public:
  explicit EventWriter(Sink& sink) : s_(sink) {}

  // On false the outer object is left open and the sink's target is incomplete, so the caller has
  // to throw the output away.
  bool write(const AgentEvent& event) {
    s_.begin_object();
    s_.key("type");
    s_.string(event.type_name());
    // Overload resolution picks the fields function for the kind held. Only the two message kinds
    // can return false, through content.
    const bool ok = std::visit([this](const auto& body) { return fields(body); }, event.body);
    if (!ok) return false;
    s_.key("timestamp");
    std::string stamp;
    append_rfc3339(stamp, event.timestamp);
    s_.string(stamp);
    s_.end_object();
    return true;
  }

 private:
  void text(std::string_view key, std::string_view value) {
    s_.key(key);
    s_.string(value);
  }
  void count(std::string_view key, std::uint64_t value) {
    s_.key(key);
    s_.count(value);
  }
  void ratio(std::string_view key, double value) {
    s_.key(key);
    s_.ratio(value);
  }
  void json(std::string_view key, const nlohmann::json& value) {
    s_.key(key);
    s_.json(value);
  }

  bool content(const MessageContent& message) {
    s_.key("content");
    // Checked before the object is opened, since the members of the value are merged into
    // "content" itself and a non-object has no member names to merge.
    if (const auto* structured = std::get_if<content::Structured>(&message)) {
      if (!structured->value.is_object()) return false;
    }
    s_.begin_object();
    std::visit(
        [this](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, content::Text>) {
            text("type", "text");
            text("text", c.text);
          } else if constexpr (std::is_same_v<C, content::ToolCall>) {
            text("type", "tool_call");
            text("name", c.name);
            json("args", c.args);
          } else if constexpr (std::is_same_v<C, content::Task>) {
            text("type", "task");
            text("description", c.description);
          } else {
            text("type", "structured");
            // The members land beside "type", not under a key of their own: a value of {"a":1} is
            // written as {"type":"structured","a":1}.
            for (const auto& [key, value] : c.value.items()) json(key, value);
          }
        },
        message);
    s_.end_object();
    return true;
  }

  bool fields(const event::Started& e) {
    text("agent_id", e.agent_id);
    text("task", e.task);
    return true;
  }
  bool fields(const event::Completed& e) {
    text("agent_id", e.agent_id);
    text("summary", e.summary);
    return true;
  }
  bool fields(const event::Failed& e) {
    text("agent_id", e.agent_id);
    text("error", e.error);
    return true;
  }
  bool fields(const event::Forked& e) {
    text("parent_id", e.parent_id);
    text("child_id", e.child_id);
    text("task", e.task);
    return true;
  }
  bool fields(const event::ThinkingStart& e) {
    text("agent_id", e.agent_id);
    return true;
  }
  bool fields(const event::ThinkingDelta& e) {
    text("agent_id", e.agent_id);
    text("text", e.text);
    return true;
  }
  bool fields(const event::ThinkingEnd& e) {
    text("agent_id", e.agent_id);
    return true;
  }
  bool fields(const event::ToolCallStart& e) {
    text("agent_id", e.agent_id);
    text("tool", e.tool);
    json("args", e.args);
    return true;
  }
  bool fields(const event::ToolCallEnd& e) {
    text("agent_id", e.agent_id);
    text("tool", e.tool);
    s_.key("result");
    s_.begin_object();
    text("content", e.result.content);
    s_.key("is_error");
    s_.boolean(e.result.is_error);
    count("duration_ms", e.result.duration_ms);
    count("token_count", e.result.token_count);
    s_.end_object();
    return true;
  }
  bool fields(const event::ToolCallCached& e) {
    text("agent_id", e.agent_id);
    text("tool", e.tool);
    return true;
  }
  bool fields(const event::MessageSent& e) {
    text("from", e.from);
    // The key is written even without a recipient, so "to" is then an explicit null.
    s_.key("to");
    if (e.to) {
      s_.string(*e.to);
    } else {
      s_.null();
    }
    return content(e.content);
  }
  bool fields(const event::MessageReceived& e) {
    text("from", e.from);
    text("to", e.to);
    return content(e.content);
  }
  bool fields(const event::TokenUsage& e) {
    text("agent_id", e.agent_id);
    count("input", e.input);
    count("output", e.output);
    count("cache_read", e.cache_read);
    count("cache_write", e.cache_write);
    text("model", e.model);
    return true;
  }
  bool fields(const event::ContextPressure& e) {
    text("agent_id", e.agent_id);
    ratio("current_ratio", e.current_ratio);
    ratio("trend", e.trend);
    return true;
  }
  bool fields(const event::StateTransition& e) {
    text("agent_id", e.agent_id);
    text("from", e.from);
    text("to", e.to);
    text("condition", e.condition);
    return true;
  }
  bool fields(const event::OutputDelta& e) {
    text("agent_id", e.agent_id);
    text("text", e.text);
    return true;
  }
  bool fields(const event::OutputComplete& e) {
    text("agent_id", e.agent_id);
    text("content", e.content);
    return true;
  }

  Sink& s_;
};

}  // namespace

// No bounds check: the kind must be one of the declared enumerators.
std::string_view event_type_name(EventKind kind) noexcept {
  return kEventTypeNames[static_cast<std::size_t>(kind)];
}

bool append_event_json(std::string& out, const AgentEvent& event) {
  // The string may already hold earlier text, so a failure cuts back to this length instead of
  // clearing it. If 40 bytes were present before the call, the same 40 remain.
  const std::size_t mark = out.size();
  TextSink sink(out);
  if (EventWriter<TextSink>(sink).write(event)) return true;
  out.resize(mark);
  return false;
}

std::optional<std::string> event_to_json(const AgentEvent& event) {
  std::string out;
  // Saves the regrowth steps for short events; it is not a limit, and longer ones still grow the
  // string.
  out.reserve(160);
  if (!append_event_json(out, event)) return std::nullopt;
  return out;
}

std::optional<nlohmann::json> event_to_value(const AgentEvent& event) {
  nlohmann::json root;
  ValueSink sink(root);
  if (!EventWriter<ValueSink>(sink).write(event)) return std::nullopt;
  return root;
}

}  // namespace kelto::sdk
