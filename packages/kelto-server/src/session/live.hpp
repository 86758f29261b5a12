#pragma once

// Live sessions: created without a simulated agent, fed the events of an
// agent that runs elsewhere, and answering each batch with a verdict.
//
// A live session's harness hangs off its record (SessionRecord::agent) for
// as long as it runs: every version of the record shares it, and the record
// that finishes the session lets it go. Its commands wait in the inbox of
// the record's control queue until the agent next reports.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "kelto/harness/live_session.hpp"
#include "log/log.hpp"
#include "session/run_executor.hpp"
#include "session/store.hpp"

namespace kelto::server::session {

struct LiveAgent {
  explicit LiveAgent(harness::LiveOptions options) : harness(std::move(options)) {}

  // Held for a whole batch, so a batch's events stay together in the
  // harness, in the record and on the channel, and only one batch can end
  // the session.
  std::mutex batch;
  harness::LiveSession harness;
  std::shared_ptr<CommandInbox> commands = std::make_shared<CommandInbox>();
  // The session's listeners, until it ends: each event, then its findings.
  std::optional<EventSender> listeners;

  // Batches handed to the run executor and not yet recorded, one after
  // another on the one thread of `queue`. While there are any, every batch
  // that comes goes behind them, so that a session's batches are still
  // recorded in the order they came.
  std::mutex queue_mutex;
  std::condition_variable queue_drained;
  std::size_t queued = 0;
  std::optional<RunExecutor::Executor> queue;
};

// A batch of at least this many events is recorded on the run executor. The
// hop there and back wakes two threads, some tens of microseconds, as much
// as reading and recording a few events: from this many on it is a small
// share of the batch, while a hook's event or a single tool call, whose
// answer is waited for, stays on the connection's thread.
inline constexpr std::size_t kLongBatchEvents = 64;

// Why a live session could not be created: the request member at fault
// (400), or the sessions already running (429).
struct LiveRefusal {
  std::string message;
  int status = 400;
};

// The refusal of a live session past the running sessions' cap.
LiveRefusal too_many_running(std::size_t max_sessions);

// Creates a running live session from the request value ("task",
// "agent_type", "preset" as for a simulated run; "cwd", "decisions",
// "detectors", and "source": where its events come from) and answers
// {"agent_type", "id", "live": true, "preset", "status": "running", "task"}.
// Its events, and the findings each raises, go to the session's listeners as
// they are recorded. `first_events` are recorded before the session is in the
// store, so the session is stored once with them (ended, if they end it);
// nobody can be listening before then.
std::variant<nlohmann::json, LiveRefusal> create_live(
    SessionStore& store, const nlohmann::json& request, const log::Sink& log,
    std::vector<sdk::AgentEvent> first_events = {});

// Runs a finished live session again under its id (a conversation's next
// run, or spans of its run that came after its end), as create_live makes
// one: its events, figures and task stay, its harness is new. Nothing when
// there is no such finished session (deleted, dropped, or still running).
std::optional<std::variant<nlohmann::json, LiveRefusal>> reopen_live(
    SessionStore& store, const std::string& id, const nlohmann::json& request, const log::Sink& log,
    std::vector<sdk::AgentEvent> events);

// Records a batch of events in a live session, in order, and answers the
// batch's verdict plus "accepted" (the events recorded) and "commands" (the
// names of the commands sent since the last batch, oldest first). An event
// "completed" or "failed" ends the session with its result. An unknown,
// simulated or ended session answers {"error", "id"} and records nothing.
// `judge_last` makes a pass after the last event whatever the cadence;
// `call` replaces the session's own settings for these events' verdicts.
// Batches handed to the run executor before it are recorded first: the
// calling thread waits for them.
nlohmann::json record_batch(SessionStore& store, const std::string& id,
                            std::vector<sdk::AgentEvent> events, const log::Sink& log,
                            bool judge_last = false, const harness::CallSettings& call = {});

// The same for a request that can wait: a long batch, or any batch behind
// one, is recorded on `runs` (inline when there is none) while the
// connection's thread serves others.
boost::asio::awaitable<nlohmann::json> async_record_batch(RunExecutor* runs, SessionStore store,
                                                          std::string id,
                                                          std::vector<sdk::AgentEvent> events,
                                                          log::Sink log);

// Ends each live session whose agent has reported nothing for `idle`, as
// failed with the error "no events for N s"; answers how many it ended.
std::size_t end_quiet_sessions(SessionStore& store, std::chrono::milliseconds idle,
                               const log::Sink& log);

// Offers a command to the session's control queue; when a live session
// takes a pause or a resume, its status becomes paused or running.
OfferOutcome send_command(SessionStore store, const std::string& id,
                          const sdk::InterventionAction& action);

}  // namespace kelto::server::session
