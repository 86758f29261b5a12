#pragma once

// Live sessions: created without a simulated agent, fed the events of an
// agent that runs elsewhere, and answering each batch with a verdict.
//
// A live session's harness hangs off its record (SessionRecord::agent) for
// as long as it runs: every version of the record shares it, and the record
// that finishes the session lets it go. Its commands wait in the inbox of
// the record's control queue until the agent next reports.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelto/harness/live_session.hpp"
#include "log/log.hpp"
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
};

// Why a live session could not be created: the request member at fault.
struct LiveRefusal {
  std::string message;
};

// A batch recorded as the session is made (see create_live).
struct FirstBatch {
  std::vector<sdk::AgentEvent> events;
  bool judge_last = false;
};

struct LiveCreated {
  // {"agent_type", "id", "live": true, "preset", "status": "running", "task"}
  nlohmann::json session;
  // The first batch's answer, as record_batch gives it, when there was one.
  std::optional<nlohmann::json> verdict;
};

// Creates a running live session from the request value ("task",
// "agent_type", "preset" as for a simulated run; "cwd", "decisions",
// "detectors", and "source": where its events come from). Its events, and
// the findings each raises, go to the session's listeners as they are
// recorded. A `first` batch is recorded before the session is in the store,
// so the session is stored once with it (ended, if it ends the session);
// nobody can be listening before then.
std::variant<LiveCreated, LiveRefusal> create_live(SessionStore& store,
                                                   const nlohmann::json& request,
                                                   const log::Sink& log,
                                                   std::optional<FirstBatch> first = std::nullopt);

// Records a batch of events in a live session, in order, and answers the
// batch's verdict plus "accepted" (the events recorded) and "commands" (the
// names of the commands sent since the last batch, oldest first). An event
// "completed" or "failed" ends the session with its result. An unknown,
// simulated or ended session answers {"error", "id"} and records nothing.
// `judge_last` makes a pass after the last event whatever the cadence.
nlohmann::json record_batch(SessionStore& store, const std::string& id,
                            std::vector<sdk::AgentEvent> events, const log::Sink& log,
                            bool judge_last = false);

// Offers a command to the session's control queue; when a live session
// takes a pause or a resume, its status becomes paused or running.
OfferOutcome send_command(SessionStore store, const std::string& id,
                          const sdk::InterventionAction& action);

}  // namespace kelto::server::session
