#pragma once

// Agents' telemetry in: the spans of an OTLP trace export and the records of
// an OTLP log export become events of live sessions (source "otlp"), one per
// conversation: `gen_ai.conversation.id` (or `session.id`), else the trace.
// A session is made on the first span or record that means something to an
// agent's run; spans of other work (HTTP calls, queries) are left out.
//
// Spans arrive when they end, so an export reports what already happened:
// the events carry the spans' own times, in time order within an export, and
// nothing can be refused before it runs. The findings still reach the
// session's listeners and its audit trail.
//
//   agent span      started (once per session) at its start; completed or
//                   failed at its end, which ends the session; under another
//                   agent span of the same export: forked
//   tool span       tool_call_start at its start, tool_call_end at its end
//   inference span  message_received for each new user or tool message;
//                   thinking_start/delta/end, message_sent (each tool call
//                   asked for), output_complete and token_usage at its end
//
// Logs: the coding assistants' events (prompts, tool results, model calls)
// and the GenAI events, by `session.id`.

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "log/log.hpp"
#include "otlp/telemetry.hpp"
#include "session/hooks.hpp"
#include "session/store.hpp"

namespace kelto::server::session {

// What an export came to: how many spans or records were refused, and why.
struct TelemetryOutcome {
  std::int64_t rejected = 0;
  std::string message;
};

// An id is refused unless it is hex of its size and not all zero; a span
// also when it ends before it starts.
bool valid_trace_id(const std::string& id) noexcept;
bool valid_span_id(const std::string& id) noexcept;

// Safe from several threads: exports come on several connections at once.
class TelemetrySessions {
 public:
  // `settings.preset` empty: the instrumentation scope's name when it names
  // a preset ("pydantic-ai"), else "solo". A session that cannot be made
  // (an unknown detector in the settings) refuses the whole export.
  std::variant<TelemetryOutcome, HookRefusal> traces(SessionStore& store,
                                                     const otlp::Traces& traces,
                                                     const HookSettings& settings,
                                                     const log::Sink& log);
  std::variant<TelemetryOutcome, HookRefusal> logs(SessionStore& store, const otlp::Logs& logs,
                                                   const HookSettings& settings,
                                                   const log::Sink& log);

  // Lets go of the conversations whose live session has ended (or is gone).
  void forget_ended(const SessionStore& store);

  struct Tracked;

 private:
  // The conversation's state, found by any of its keys, else new; every key
  // leads to it from now on.
  std::shared_ptr<Tracked> tracked_for(const std::vector<std::string>& keys);
  void forget(const std::shared_ptr<Tracked>& tracked);
  // Records the events (built by `build` against the session's state) in the
  // conversation's session, made with its first events; a session ended or
  // deleted since gives way to a new one. Nothing unless the session cannot
  // be made.
  template <class Build>
  std::optional<HookRefusal> record(SessionStore& store, const std::vector<std::string>& keys,
                                    const std::string& preset, const HookSettings& settings,
                                    const log::Sink& log, Build&& build);

  // Whether the span was recorded already (an exporter sends an export again
  // when its answer is late): known spans are left out of an export.
  bool recorded(std::uint64_t span) const;
  void remember_recorded(const std::vector<std::uint64_t>& spans);

  struct Keyed {
    std::shared_ptr<Tracked> tracked;
    std::list<std::string>::iterator in_use;  // its place in `use_`
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Keyed> by_key_;
  std::list<std::string> use_;  // the keys, most recently used first
  // Spans recorded lately, by a digest of their trace and span ids, oldest
  // first in `recorded_order_`.
  std::unordered_set<std::uint64_t> recorded_;
  std::deque<std::uint64_t> recorded_order_;
};

}  // namespace kelto::server::session
