#include "session/telemetry.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "kelto/harness/factory.hpp"
#include "kelto/sdk/text.hpp"
#include "otlp/genai.hpp"
#include "session/live.hpp"

namespace kelto::server::session {

using nlohmann::json;
namespace event = sdk::event;

// The input messages of a run's model calls reported so far. A call's
// history as JSON text is the last one's with messages appended, so only the
// text past the last one's (known by its length and hash) is read again.
struct ReportedHistory {
  // Messages in the run's latest reported input. When the text cannot be matched by its hash, this
  // count alone decides how many leading messages to skip.
  std::size_t messages = 0;
  std::size_t length = 0;  // of the last text, without its closing ']'; 0 when unknown
  std::size_t hash = 0;    // of those bytes
};

// What a conversation's session keeps between exports.
struct TelemetrySessions::Tracked {
  std::mutex mutex;   // held while an export's events are built and recorded
  std::string id;     // the live session's
  std::string agent;  // the agent its events name, once known
  bool started = false;
  bool ended = false;  // let go: its keys lead elsewhere now
  // Its agent's run ended (`run_end`, in the trace `ended_trace`); the
  // session runs again if more of the conversation comes.
  bool run_ended = false;
  std::string ended_trace;
  std::optional<sdk::AgentEvent> run_end;
  // What each run's model calls have reported of their input: a call
  // repeats the whole conversation so far.
  std::unordered_map<std::string, ReportedHistory> histories;
  // Guarded by the table's `mutex_`, not by `mutex` above. A key listed here may have moved to
  // another Tracked since, so `forget` checks the owner before erasing.
  std::vector<std::string> keys;  // the trace and conversation keys that lead here
};

namespace {

// Keys kept past this many are let go one by one, the least recently used
// first (those of ended sessions are let go when their session ends).
constexpr std::size_t kMaxKeys = 65536;
// Spans remembered as recorded, the latest this many: an export sent again
// comes within moments of the first.
constexpr std::size_t kRememberedSpans = 1 << 18;

std::uint64_t span_digest(const otlp::Span& span) {
  const std::size_t trace = std::hash<std::string_view>{}(span.trace_id);
  const std::size_t id = std::hash<std::string_view>{}(span.span_id);
  return static_cast<std::uint64_t>(trace) * 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(id);
}
// How far up a span's parents are followed within one export.
constexpr std::size_t kMaxAncestry = 64;

// True for exactly `size` lower-case hex digits that are not all zero. Upper-case digits are
// refused, so two spellings of one id cannot become two keys.
bool hex_of_size(const std::string& id, std::size_t size) noexcept {
  if (id.size() != size) return false;
  bool zero = true;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    zero = zero && c == '0';
  }
  return !zero;
}

// A time of 0 means the sender gave none, so the present is used. Values above the signed 64-bit
// maximum are clamped first, since the cast would otherwise make them negative.
sdk::Timestamp at_time(std::uint64_t ns) {
  if (ns == 0) return sdk::now();
  const auto clamped = std::min<std::uint64_t>(ns, std::numeric_limits<std::int64_t>::max());
  return sdk::Timestamp(std::chrono::nanoseconds(static_cast<std::int64_t>(clamped)));
}

// Whole milliseconds, rounded down: 1,999,999 ns gives 1. The comparison keeps the unsigned
// subtraction from wrapping when the end is not after the start.
std::uint64_t span_ms(const otlp::Span& span) {
  return span.end_ns > span.start_ns ? (span.end_ns - span.start_ns) / 1'000'000 : 0;
}

// The preset for a session whose settings name none: the scope's name when
// it names one.
std::string preset_for(const HookSettings& settings, const std::string& scope) {
  if (!settings.preset.empty()) return settings.preset;
  // The lower-cased scope name itself is returned, not the parsed preset; parsing only tests
  // whether the name is known. A scope that parses as solo gives "solo".
  std::string name = sdk::lower_for_matching(scope);
  return harness::parse_framework_preset(name) != harness::Preset::solo ? name : "solo";
}

// An export's events, each with its time and its place in the export, put in
// time order before they are recorded.
class Timeline {
 public:
  void add(std::uint64_t ns, sdk::EventBody body) { push(ns, false, std::move(body)); }
  // An event that comes before the others of its instant (a run's start).
  void lead(std::uint64_t ns, sdk::EventBody body) { push(ns, true, std::move(body)); }
  bool empty() const noexcept { return events_.empty(); }
  // On an empty timeline this is the largest 64-bit value, so callers check `empty` first.
  std::uint64_t earliest() const noexcept {
    std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
    for (const auto& item : events_) first = std::min(first, item.ns);
    return first;
  }
  // Moves the events out, so it can be called only on a timeline that is being given up.
  std::vector<sdk::AgentEvent> in_order() && {
    // Time decides first, then a leading event, then insertion order. With two events at 100 and a
    // Started led in at 100 after them, places 0, 1 and 2 come out as 2, 0, 1. Since no two places
    // are equal, the plain sort gives one fixed result, which keeps a tool's start before its end
    // when both share an instant.
    std::sort(events_.begin(), events_.end(), [](const Item& a, const Item& b) {
      if (a.ns != b.ns) return a.ns < b.ns;
      if (a.leads != b.leads) return a.leads;
      return a.place < b.place;
    });
    std::vector<sdk::AgentEvent> out;
    out.reserve(events_.size());
    for (auto& item : events_) out.push_back(std::move(item.event));
    return out;
  }

 private:
  struct Item {
    std::uint64_t ns;
    bool leads;
    std::size_t place;
    sdk::AgentEvent event;
  };
  void push(std::uint64_t ns, bool leads, sdk::EventBody body) {
    // The place is the size before the push, so it counts up from 0 in the order of the calls.
    events_.push_back({ns, leads, events_.size(), sdk::AgentEvent{std::move(body), at_time(ns)}});
  }
  std::vector<Item> events_;
};

sdk::EventBody received_text(std::string from, std::string agent, std::string text) {
  return event::MessageReceived{std::move(from), std::move(agent),
                                sdk::content::Text{std::move(text)}};
}

// The input messages of a model call that its run has not reported yet.
std::vector<otlp::Message> new_inputs(const otlp::Span& span, ReportedHistory& history) {
  // Only an input kept as JSON text can be matched by its bytes. Any other form is read whole and
  // its first `messages` entries are dropped: with 4 reported and 6 read, the last 2 are new.
  const nlohmann::json* value = span.attributes.find("gen_ai.input.messages");
  if (value == nullptr || !value->is_string()) {
    auto inputs = otlp::input_messages(span);
    if (inputs.size() < history.messages) history.messages = 0;  // another conversation
    const std::size_t seen = history.messages;
    // Length 0 marks the text as unknown, so a later call that does send text takes the full read
    // below. The count must be saved in `seen` before this overwrites it.
    history = {inputs.size(), 0, 0};
    inputs.erase(inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(seen));
    return inputs;
  }
  const std::string_view text = value->get_ref<const std::string&>();
  const std::size_t known = history.length;
  // A length of 1 is the bare "[" of an empty list, which no comma follows, so it is read in full.
  // The size test also makes `text[known]` a valid index in the branches below.
  const bool continues = known > 1 && text.size() > known &&
                         std::hash<std::string_view>{}(text.substr(0, known)) == history.hash;
  std::vector<otlp::Message> inputs;
  if (continues && text[known] == ',') {
    // The same history, then new messages: read just those.
    std::string tail = "[";
    // With "[A]" reported, `known` is 2. A new text "[A,B]" has its comma at index 2, so the tail
    // becomes "[B]", a complete array holding just the new message.
    tail.append(text.substr(known + 1));
    inputs = otlp::read_messages(tail);
    history.messages += inputs.size();
  } else if (continues && text.substr(known) == "]") {
    // The same history again.
  } else {
    // The earlier bytes changed, or none were known. The whole text is read and the count decides:
    // at least as many messages as before means the same conversation, fewer means another one,
    // whose messages are all new.
    inputs = otlp::read_messages(*value);
    if (inputs.size() < history.messages) history.messages = 0;
    const std::size_t seen = history.messages;
    history.messages = inputs.size();
    inputs.erase(inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(seen));
  }
  // The prefix can be compared later only if the closing bracket is the very last byte. Text that
  // ends any other way stores length 0, and the next call is read in full.
  const bool closed = !text.empty() && text.back() == ']';
  history.length = closed ? text.size() - 1 : 0;
  history.hash = closed ? std::hash<std::string_view>{}(text.substr(0, history.length)) : 0;
  return inputs;
}

// The new messages of a model call's input, and what it answered.
void add_model_call(Timeline& timeline, TelemetrySessions::Tracked& tracked,
                    const std::string& agent, const otlp::Span& span, std::string& first_prompt) {
  // A run's model calls repeat its history: the calls of one run (the agent
  // the span names, else the span it runs under) share what was reported.
  std::string run = span.attributes.text("gen_ai.agent.name");
  if (run.empty()) run = span.parent_span_id.empty() ? agent : span.parent_span_id;
  for (const otlp::Message& message : new_inputs(span, tracked.histories[run])) {
    for (const otlp::Part& part : message.parts) {
      if (message.role == "user" && part.type == "text") {
        if (first_prompt.empty()) first_prompt = part.text;
        timeline.add(span.start_ns, received_text("user", agent, part.text));
      } else if (part.type == "tool_call_response") {
        timeline.add(span.start_ns,
                     received_text(part.name.empty() ? "tool" : part.name, agent, part.text));
      }
    }
  }

  for (const otlp::Message& message : otlp::output_messages(span)) {
    for (const otlp::Part& part : message.parts) {
      if (part.type == "reasoning") {
        timeline.add(span.end_ns, event::ThinkingStart{agent});
        timeline.add(span.end_ns, event::ThinkingDelta{agent, part.text});
        timeline.add(span.end_ns, event::ThinkingEnd{agent});
      } else if (part.type == "tool_call") {
        timeline.add(span.end_ns,
                     event::MessageSent{agent, std::nullopt,
                                        sdk::content::ToolCall{part.name, part.arguments}});
      } else if (part.type == "text" && !part.text.empty()) {
        timeline.add(span.end_ns, event::OutputComplete{agent, part.text});
      }
    }
  }
  if (const auto usage = otlp::usage_of(span)) {
    timeline.add(span.end_ns,
                 event::TokenUsage{agent, usage->input, usage->output, usage->cache_read,
                                   usage->cache_write, usage->model});
  }
}

struct Classified {
  const otlp::Span* span;
  otlp::Role role;
};

class Ancestry {
 public:
  // The map holds pointers into `spans` and views of the span ids, so the vector must outlive this
  // object and must not be reordered or resized. If two spans share an id, the first one is kept.
  explicit Ancestry(const std::vector<Classified>& spans) {
    for (const auto& item : spans) by_id_.emplace(item.span->span_id, &item);
  }
  // The closest agent span above this one in the export, or nullptr.
  const otlp::Span* agent_above(const otlp::Span& span) const {
    const std::string* parent = &span.parent_span_id;
    // The step limit ends the walk when parents form a loop, as when two tool spans name each
    // other. The walk also stops at a parent that the map does not hold, for instance one from
    // another export.
    for (std::size_t step = 0; step < kMaxAncestry && !parent->empty(); ++step) {
      const auto found = by_id_.find(*parent);
      if (found == by_id_.end()) return nullptr;
      if (found->second->role == otlp::Role::agent) return found->second->span;
      parent = &found->second->span->parent_span_id;
    }
    return nullptr;
  }

 private:
  std::unordered_map<std::string_view, const Classified*> by_id_;
};

// What the export's spans of one conversation report, against the session's
// state. `ends` tells whether its agent's run ended.
struct Built {
  std::vector<sdk::AgentEvent> events;
  std::string task;
  bool ends = false;
  std::string trace;  // the trace the spans are of, when they are spans
};

// What one export's spans of one conversation report.
Built build_span_events(const std::vector<Classified>& exported,
                        TelemetrySessions::Tracked& tracked) {
  // Built over `exported`, not over the copy sorted below: the sort moves elements, and the map's
  // pointers would then lead to other spans.
  const Ancestry ancestry(exported);
  std::vector<Classified> spans = exported;
  std::stable_sort(spans.begin(), spans.end(), [](const Classified& a, const Classified& b) {
    return a.span->start_ns < b.span->start_ns;
  });
  // The session's agent: the one its run's agent span names, once seen.
  for (const auto& item : spans) {
    // Spans are in start order, so this settles on the earliest agent span with no agent above it.
    // If that span has no name, the agent known from earlier exports stays.
    if (item.role != otlp::Role::agent || ancestry.agent_above(*item.span) != nullptr) continue;
    if (std::string agent = otlp::agent_of(*item.span); !agent.empty()) tracked.agent = agent;
    break;
  }
  // The name to put on a span's events: the closest agent span above it, then the span's own
  // attribute, then the session's agent, and "agent" when none of these has a name.
  auto agent_for = [&](const otlp::Span& span) {
    if (const otlp::Span* above = ancestry.agent_above(span)) {
      if (std::string agent = otlp::agent_of(*above); !agent.empty()) return agent;
    }
    if (std::string named = span.attributes.text("gen_ai.agent.name"); !named.empty()) {
      return named;
    }
    return tracked.agent.empty() ? std::string("agent") : tracked.agent;
  };

  Built built;
  Timeline timeline;
  // The first prompt of the export's model calls: the run's task when its
  // agent span does not say.
  std::string first_prompt;
  for (const auto& item : spans) {
    if (tracked.started) break;
    if (item.role != otlp::Role::inference) continue;
    // Reads the input without touching `histories`, so add_model_call still sees these messages as
    // new. A session that has started already has its task, so the search is skipped.
    first_prompt = otlp::first_user_text(otlp::input_messages(*item.span));
    if (!first_prompt.empty()) break;
  }
  for (const auto& [span_pointer, role] : spans) {
    const otlp::Span& span = *span_pointer;
    switch (role) {
      case otlp::Role::agent: {
        std::string agent = otlp::agent_of(span);
        // An agent under another agent is a fork within the same session. It neither starts nor
        // ends the session, so `ends` stays as it was.
        if (ancestry.agent_above(span) != nullptr) {
          if (agent.empty()) agent = "agent";
          timeline.add(span.start_ns,
                       event::Forked{agent_for(span), agent, otlp::agent_task(span)});
          break;
        }
        if (agent.empty()) agent = agent_for(span);
        if (!tracked.started) {
          built.task = otlp::agent_task(span);
          if (built.task.empty()) built.task = first_prompt;
          // Led in so that it precedes other events at the span's start, such as the prompt of a
          // model call that began at the same nanosecond.
          timeline.lead(span.start_ns, event::Started{agent, built.task});
          tracked.started = true;
        }
        if (otlp::failed(span)) {
          timeline.add(span.end_ns, event::Failed{agent, otlp::failure(span)});
        } else {
          timeline.add(span.end_ns, event::Completed{agent, otlp::agent_answer(span)});
        }
        // Set on failure as well as on success: either way `record` lets go of the Tracked state
        // after recording, and the conversation's next run opens a new session.
        built.ends = true;
        break;
      }
      case otlp::Role::tool: {
        const std::string agent = agent_for(span);
        const std::string tool = otlp::tool_of(span);
        timeline.add(span.start_ns, event::ToolCallStart{agent, tool, otlp::tool_arguments(span)});
        timeline.add(span.end_ns,
                     event::ToolCallEnd{agent, tool,
                                        sdk::ToolResult{otlp::tool_result(span), otlp::failed(span),
                                                        span_ms(span), 0}});
        break;
      }
      case otlp::Role::inference:
        add_model_call(timeline, tracked, agent_for(span), span, first_prompt);
        break;
      case otlp::Role::none: break;
    }
  }
  // The run's agent span comes last (it ends last); until then the session
  // starts with the first thing reported, its task the first prompt.
  if (!tracked.started && !timeline.empty()) {
    built.task = first_prompt;
    const std::string agent = tracked.agent.empty() ? "agent" : tracked.agent;
    // The start takes the time of the earliest event and leads it: with events at 300 and 500 it
    // is placed at 300, before the one already there.
    timeline.lead(timeline.earliest(), event::Started{agent, first_prompt});
    tracked.started = true;
  }
  built.events = std::move(timeline).in_order();
  return built;
}

bool missing(const json& answer) {
  return answer.is_object() && answer.contains("error");
}

}  // namespace

bool valid_trace_id(const std::string& id) noexcept {
  return hex_of_size(id, 32);
}
bool valid_span_id(const std::string& id) noexcept {
  return hex_of_size(id, 16);
}

std::shared_ptr<TelemetrySessions::Tracked> TelemetrySessions::tracked_for(
    const std::vector<std::string>& keys) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<Tracked> tracked;
  for (const auto& key : keys) {
    const auto found = by_key_.find(key);
    if (found != by_key_.end() && !found->second.tracked->ended) {
      tracked = found->second.tracked;
      break;
    }
  }
  // Its live session is made with the first events it records.
  if (!tracked) tracked = std::make_shared<Tracked>();
  for (const auto& key : keys) {
    auto found = by_key_.find(key);
    if (found == by_key_.end()) {
      use_.push_front(key);
      found = by_key_.emplace(key, Keyed{nullptr, use_.begin()}).first;
    } else {
      use_.splice(use_.begin(), use_, found->second.in_use);  // used now
    }
    if (found->second.tracked != tracked) {
      found->second.tracked = tracked;
      tracked->keys.push_back(key);
    }
  }
  // The least recently used keys go: a conversation whose key went starts a
  // new session if it ever comes again.
  while (by_key_.size() > kMaxKeys) {
    by_key_.erase(use_.back());
    use_.pop_back();
  }
  return tracked;
}

bool TelemetrySessions::recorded(std::uint64_t span) const {
  const std::lock_guard lock(mutex_);
  return recorded_.contains(span);
}

void TelemetrySessions::remember_recorded(const std::vector<std::uint64_t>& spans) {
  const std::lock_guard lock(mutex_);
  for (const std::uint64_t span : spans) {
    if (!recorded_.insert(span).second) continue;
    recorded_order_.push_back(span);
    if (recorded_order_.size() > kRememberedSpans) {
      recorded_.erase(recorded_order_.front());
      recorded_order_.pop_front();
    }
  }
}

void TelemetrySessions::forget_ended(const SessionStore& store) {
  std::vector<std::shared_ptr<Tracked>> known;
  {
    const std::lock_guard lock(mutex_);
    std::unordered_set<const Tracked*> seen;
    for (const auto& [key, keyed] : by_key_) {
      if (seen.insert(keyed.tracked.get()).second) known.push_back(keyed.tracked);
    }
  }
  for (const auto& tracked : known) {
    const std::lock_guard lock(tracked->mutex);
    if (tracked->ended || tracked->id.empty()) continue;
    // A conversation whose run ended stays while its session does: more of
    // it runs the session again.
    bool kept = false;
    store.read(tracked->id, [&](const SessionRecord& record) {
      kept = record.agent != nullptr || tracked->run_ended;
    });
    if (!kept) forget(tracked);
  }
}

void TelemetrySessions::forget(const std::shared_ptr<Tracked>& tracked) {
  const std::lock_guard lock(mutex_);
  tracked->ended = true;
  for (const auto& key : tracked->keys) {
    const auto found = by_key_.find(key);
    if (found != by_key_.end() && found->second.tracked == tracked) {
      use_.erase(found->second.in_use);
      by_key_.erase(found);
    }
  }
}

template <class Build>
std::optional<HookRefusal> TelemetrySessions::record(SessionStore& store,
                                                     const std::vector<std::string>& keys,
                                                     const std::string& preset,
                                                     const HookSettings& settings,
                                                     const log::Sink& log, Build&& build) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto tracked = tracked_for(keys);
    const std::lock_guard lock(tracked->mutex);
    if (tracked->ended) continue;  // ended by another export meanwhile
    Built built = build(*tracked);
    if (built.events.empty()) return std::nullopt;
    // The run's end, kept to end the session again should spans of its run
    // come after it.
    std::optional<sdk::AgentEvent> run_end;
    if (built.ends) {
      for (auto at = built.events.rbegin(); at != built.events.rend(); ++at) {
        if (at->kind() == sdk::EventKind::completed || at->kind() == sdk::EventKind::failed) {
          run_end = *at;
          break;
        }
      }
    }
    // The task is known by now: the run's first prompt (a session run again
    // keeps its own).
    json request = {{"live", true},         {"source", "otlp"}, {"task", built.task},
                    {"agent_type", preset}, {"preset", preset}, {"decisions", settings.decisions}};
    add_budget(request, settings);
    if (tracked->run_ended) {
      // More of a conversation whose run ended: its next run, or spans of
      // the run that ended, which it ends again. One session either way.
      const bool late = !built.ends && !built.trace.empty() && built.trace == tracked->ended_trace;
      if (late && tracked->run_end) built.events.push_back(*tracked->run_end);
      auto reopened = reopen_live(store, tracked->id, request, log, std::move(built.events));
      if (!reopened) {
        forget(tracked);  // gone from the store: the conversation starts afresh
        continue;
      }
      if (auto* refusal = std::get_if<LiveRefusal>(&*reopened)) {
        return HookRefusal{refusal->message, refusal->status};
      }
      tracked->run_ended = late;
    } else if (tracked->id.empty()) {
      // The session is made with these events.
      auto created = create_live(store, request, log, std::move(built.events));
      if (auto* refusal = std::get_if<LiveRefusal>(&created)) {
        forget(tracked);
        return HookRefusal{refusal->message, refusal->status};
      }
      tracked->id = std::get<json>(created).at("id").get<std::string>();
    } else if (missing(record_batch(store, tracked->id, std::move(built.events), log))) {
      // Ended or deleted since: the conversation goes on in a new session.
      forget(tracked);
      continue;
    }
    if (built.ends) {
      tracked->run_ended = true;
      tracked->ended_trace = built.trace;
      tracked->run_end = std::move(run_end);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::variant<TelemetryOutcome, HookRefusal> TelemetrySessions::traces(SessionStore& store,
                                                                      const otlp::Traces& traces,
                                                                      const HookSettings& settings,
                                                                      const log::Sink& log) {
  TelemetryOutcome outcome;
  // The spans that mean something to an agent's run, by trace; those
  // recorded already (an export sent again) are left out.
  std::unordered_map<std::string_view, std::vector<Classified>> by_trace;
  std::unordered_map<std::string_view, std::vector<std::uint64_t>> digests;
  std::unordered_set<std::uint64_t> in_export;
  std::vector<std::string_view> trace_order;
  for (const otlp::Span& span : traces.spans) {
    const char* refused = !valid_trace_id(span.trace_id) ? "a span has an invalid trace id"
                          : !valid_span_id(span.span_id) ? "a span has an invalid span id"
                          : span.end_ns < span.start_ns  ? "a span ends before it starts"
                                                         : nullptr;
    if (refused != nullptr) {
      ++outcome.rejected;
      outcome.message = refused;
      continue;
    }
    const otlp::Role role = otlp::role_of(span);
    if (role == otlp::Role::none) continue;
    const std::uint64_t digest = span_digest(span);
    if (!in_export.insert(digest).second || recorded(digest)) continue;
    auto& spans = by_trace[span.trace_id];
    if (spans.empty()) trace_order.push_back(span.trace_id);
    spans.push_back({&span, role});
    digests[span.trace_id].push_back(digest);
  }

  for (const std::string_view trace : trace_order) {
    const std::vector<Classified>& spans = by_trace[trace];
    // The conversation of the outermost span that names one.
    const otlp::Span* outermost = nullptr;
    for (const auto& item : spans) {
      if (otlp::conversation_of(item.span->attributes).empty()) continue;
      if (outermost == nullptr || item.span->start_ns < outermost->start_ns) outermost = item.span;
    }
    std::vector<std::string> keys;
    if (outermost != nullptr) {
      keys.push_back("conversation:" + otlp::conversation_of(outermost->attributes));
    }
    keys.push_back("trace:" + std::string(trace));
    const std::string preset = preset_for(settings, spans.front().span->scope);
    auto refused = record(store, keys, preset, settings, log, [&](Tracked& tracked) {
      Built built = build_span_events(spans, tracked);
      built.trace = std::string(trace);
      return built;
    });
    if (refused) return std::move(*refused);
    remember_recorded(digests[trace]);
  }
  return outcome;
}

namespace {

// The log events read here, by name.
enum class LogEvent : std::uint8_t {
  none,
  prompt,
  tool_result,
  model_call,
  user_message,
  choice,
  inference
};

struct KnownLogEvent {
  std::string_view name;
  LogEvent event;
};
// Names are matched exactly. Different senders map to the same event here, which is why
// add_log_record looks for one value under several attribute names.
constexpr KnownLogEvent kLogEvents[] = {
    {"claude_code.user_prompt", LogEvent::prompt},
    {"claude_code.tool_result", LogEvent::tool_result},
    {"claude_code.api_request", LogEvent::model_call},
    {"gemini_cli.user_prompt", LogEvent::prompt},
    {"gemini_cli.tool_call", LogEvent::tool_result},
    {"gemini_cli.api_response", LogEvent::model_call},
    {"gen_ai.user.message", LogEvent::user_message},
    {"gen_ai.choice", LogEvent::choice},
    {"gen_ai.client.inference.operation.details", LogEvent::inference},
};

// The record's event: its event name, else its `event.name` attribute, else
// its body when that is a name.
LogEvent log_event_of(const otlp::LogRecord& record) {
  const std::string named = record.attributes.text("event.name");
  const std::string body = record.body.is_string() ? record.body.get<std::string>() : "";
  // A candidate that is not in the table does not end the search: an unknown event name still lets
  // the attribute or the body decide.
  for (const std::string* candidate : {&record.event_name, &named, &body}) {
    for (const auto& known : kLogEvents) {
      if (*candidate == known.name) return known.event;
    }
  }
  return LogEvent::none;
}

// Only false and the string "false" mean failure. A missing attribute or any other value counts as
// success.
bool succeeded(const otlp::Attributes& attributes) {
  const json* success = attributes.find("success");
  if (success == nullptr) return true;
  if (success->is_boolean()) return success->get<bool>();
  return !(success->is_string() && success->get<std::string>() == "false");
}

// A message's text in a GenAI event body: {"content": ...} or {"message": {"content": ...}}.
std::string body_content(const json& body) {
  if (!body.is_object()) return body.is_string() ? body.get<std::string>() : std::string();
  if (const auto content = body.find("content"); content != body.end() && content->is_string()) {
    return content->get<std::string>();
  }
  if (const auto message = body.find("message"); message != body.end())
    return body_content(*message);
  return {};
}

// The records of one conversation, in the export's order. The pointers lead into the caller's
// logs; agent and preset are settled by the first record.
struct LogConversation {
  std::vector<const otlp::LogRecord*> records;
  std::string agent;
  std::string preset;
};

void add_log_record(Timeline& timeline, TelemetrySessions::Tracked& tracked,
                    const std::string& agent, const otlp::LogRecord& record, std::string& task) {
  const otlp::Attributes& a = record.attributes;
  const std::uint64_t at = record.time_ns;
  switch (log_event_of(record)) {
    case LogEvent::prompt: {
      std::string prompt = a.text("prompt");
      if (task.empty()) task = prompt;
      timeline.add(at, received_text("user", agent, std::move(prompt)));
      break;
    }
    case LogEvent::tool_result: {
      std::string tool = a.text("tool_name");
      if (tool.empty()) tool = a.text("function_name");
      const json* given = a.find("tool_parameters");
      if (given == nullptr) given = a.find("function_args");
      json arguments = otlp::arguments_object(given == nullptr ? json() : *given);
      const auto duration = a.integer("duration_ms").value_or(0);
      const std::uint64_t ms = duration < 0 ? 0 : static_cast<std::uint64_t>(duration);
      const std::uint64_t began = at > ms * 1'000'000 ? at - ms * 1'000'000 : at;
      std::string content = a.text("tool_result");
      if (content.empty()) content = a.text("error");
      timeline.add(began, event::ToolCallStart{agent, tool, std::move(arguments)});
      timeline.add(at, event::ToolCallEnd{
                           agent, tool, sdk::ToolResult{std::move(content), !succeeded(a), ms, 0}});
      break;
    }
    case LogEvent::model_call: {
      auto count = [&](std::initializer_list<std::string_view> names) -> std::uint64_t {
        for (std::string_view name : names) {
          if (const auto value = a.integer(name)) return *value < 0 ? 0 : std::uint64_t(*value);
        }
        return 0;
      };
      timeline.add(at, event::TokenUsage{agent, count({"input_tokens", "input_token_count"}),
                                         count({"output_tokens", "output_token_count"}),
                                         count({"cache_read_tokens", "cached_content_token_count"}),
                                         count({"cache_creation_tokens"}), a.text("model")});
      break;
    }
    case LogEvent::user_message: {
      std::string text = body_content(record.body);
      if (task.empty()) task = text;
      timeline.add(at, received_text("user", agent, std::move(text)));
      break;
    }
    case LogEvent::choice: {
      const json* message = record.body.is_object() && record.body.contains("message")
                                ? &record.body["message"]
                                : nullptr;
      if (message != nullptr && message->is_object()) {
        for (const json& call : message->value("tool_calls", json::array())) {
          if (!call.is_object()) continue;
          const json function = call.value("function", json::object());
          if (!function.is_object()) continue;
          json arguments = otlp::arguments_object(function.value("arguments", json()));
          const json name = function.value("name", json());
          timeline.add(at, event::MessageSent{agent, std::nullopt,
                                              sdk::content::ToolCall{
                                                  name.is_string() ? name.get<std::string>() : "",
                                                  std::move(arguments)}});
        }
      }
      if (std::string text = body_content(record.body); !text.empty()) {
        timeline.add(at, event::OutputComplete{agent, std::move(text)});
      }
      break;
    }
    case LogEvent::inference: {
      // The same attributes as a model call's span, at one instant.
      otlp::Span span;
      span.attributes = record.attributes;
      span.start_ns = span.end_ns = at;
      add_model_call(timeline, tracked, agent, span, task);
      break;
    }
    case LogEvent::none: break;
  }
}

}  // namespace

std::variant<TelemetryOutcome, HookRefusal> TelemetrySessions::logs(SessionStore& store,
                                                                    const otlp::Logs& logs,
                                                                    const HookSettings& settings,
                                                                    const log::Sink& log) {
  std::unordered_map<std::string, LogConversation> by_key;
  std::vector<std::string> order;
  for (const otlp::LogRecord& record : logs.records) {
    if (log_event_of(record) == LogEvent::none) continue;
    std::string key = otlp::conversation_of(record.attributes);
    if (!key.empty()) {
      key = "conversation:" + key;
    } else if (valid_trace_id(record.trace_id)) {
      key = "trace:" + record.trace_id;
    } else {
      continue;  // nothing says whose it is
    }
    auto& conversation = by_key[key];
    if (conversation.records.empty()) {
      order.push_back(key);
      const otlp::Attributes* resource =
          record.resource < logs.resources.size() ? &logs.resources[record.resource] : nullptr;
      conversation.agent = resource ? resource->text("service.name") : std::string();
      if (conversation.agent.empty()) conversation.agent = "agent";
      const bool assistant =
          record.event_name.rfind("claude_code.", 0) == 0 ||
          (record.body.is_string() &&
           record.body.get_ref<const std::string&>().rfind("claude_code.", 0) == 0);
      conversation.preset = settings.preset.empty() && assistant
                                ? std::string("claude-code")
                                : preset_for(settings, record.scope);
    }
    conversation.records.push_back(&record);
  }

  for (const std::string& key : order) {
    const LogConversation& conversation = by_key[key];
    auto refused = record(store, {key}, conversation.preset, settings, log, [&](Tracked& tracked) {
      Built built;
      Timeline timeline;
      const std::string agent = tracked.agent.empty() ? conversation.agent : tracked.agent;
      tracked.agent = agent;
      for (const otlp::LogRecord* item : conversation.records) {
        add_log_record(timeline, tracked, agent, *item, built.task);
      }
      if (!tracked.started && !timeline.empty()) {
        timeline.lead(timeline.earliest(), event::Started{agent, built.task});
        tracked.started = true;
      }
      built.events = std::move(timeline).in_order();
      return built;
    });
    if (refused) return std::move(*refused);
  }
  return TelemetryOutcome{};
}

}  // namespace kelto::server::session
