#pragma once

// The in-memory table of harness sessions the server has created.
//
// Readers never wait for a writer: every lookup, list and subscription works
// on the version of the table published last, an immutable snapshot, and
// builds its answer from it outside any lock. Writers (create, the run's status
// updates, delete) take turns, each publishing a new version; a version
// shares every record it did not change with the one before, so a write
// copies a few pointers, not the table.
//
// The table holds at most max_sessions sessions: past it, the oldest finished
// sessions (completed, failed or cancelled) are dropped, never one whose run
// has not ended. A dropped session is gone as if deleted.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelto/harness/live_totals.hpp"
#include "kelto/harness/runner.hpp"
#include "kelto/sdk/agent_event.hpp"
#include "kelto/sdk/intervention.hpp"
#include "kelto/sdk/timestamp.hpp"
#include "kelto/server/server.hpp"  // kDefaultMaxSessions
#include "session/event_channel.hpp"
#include "session/event_log.hpp"
#include "session/health_score.hpp"

namespace kelto::server::session {

enum class SessionStatus : std::uint8_t { pending, running, paused, completed, failed, cancelled };

// "pending", "running", ... (lower case).
const char* status_text(SessionStatus status) noexcept;

// Whether the session's run has ended: completed, failed or cancelled. A
// paused session is not finished, since it may resume.
bool is_finished(SessionStatus status) noexcept;

inline constexpr std::size_t kControlQueueCapacity = 64;

// Where a live session's commands wait until its agent next reports events.
class CommandInbox {
 public:
  // False when kControlQueueCapacity commands are already waiting.
  bool offer(const sdk::InterventionAction& action);
  // The waiting commands, oldest first; the inbox is left empty.
  std::vector<sdk::InterventionAction> take_all();

 private:
  std::mutex mutex_;
  std::vector<sdk::InterventionAction> waiting_;
};

// The sending side of a session's command queue. A simulated run receives
// nothing, so its queue has no inbox and refuses every offer; a live
// session's agent receives through the inbox.
class ControlQueue {
 public:
  ControlQueue() = default;
  explicit ControlQueue(std::shared_ptr<CommandInbox> inbox) : inbox_(std::move(inbox)) {}

  bool try_offer(const sdk::InterventionAction& action) const {
    return inbox_ != nullptr && inbox_->offer(action);
  }
  std::size_t capacity() const noexcept { return kControlQueueCapacity; }

 private:
  std::shared_ptr<CommandInbox> inbox_;
};

// A session fed by an agent that runs elsewhere (session/live.hpp).
struct LiveAgent;

struct SessionRecord {
  std::string id;
  std::string task;
  std::string agent_type;
  std::string preset;
  SessionStatus status = SessionStatus::pending;
  sdk::Timestamp created_at{};
  std::optional<sdk::Timestamp> completed_at;
  std::optional<HealthScore> health_score;
  std::optional<harness::HarnessRunResult> result;
  EventLog events;
  ControlQueue control;
  bool live = false;  // created to be fed by its agent
  // Where a live session's events come from: "api", "hook", "otlp" or "adapter".
  std::string source;
  // When a live session's agent last reported (made, or its latest batch).
  sdk::Timestamp active_at{};
  // A live session's figures as of its latest batch.
  std::optional<harness::LiveTotals> live_totals;
  // While a live session runs: its harness, shared by every version of the
  // record; let go when it ends.
  std::shared_ptr<LiveAgent> agent;
};

// A fresh pending record created now. Its event channel is made by the store.
SessionRecord make_record(std::string id, std::string task, std::string agent_type,
                          std::string preset);

nlohmann::json result_json(const harness::HarnessRunResult& result);
// The form a record takes in lists; "live": true marks a live session.
nlohmann::json summary_json(const SessionRecord& record);
// The summary plus "event_count", every event recorded.
nlohmann::json view_json(const SessionRecord& record);

enum class OfferOutcome : std::uint8_t { accepted, refused, not_found };

// A record as a version of the table holds it: immutable once published, its
// list form written once, by the first list that shows it (most sessions of a
// busy server are dropped before anyone lists them).
class StoredSession {
 public:
  explicit StoredSession(SessionRecord from) : record(std::move(from)) {}

  const SessionRecord record;

  // summary_json(record) as JSON text; empty when it cannot be written.
  const std::string& summary_text() const;

 private:
  mutable std::once_flag written_;
  mutable std::string summary_text_;
};
using SessionView = std::shared_ptr<const StoredSession>;

// A handle to the shared table: copies share one table.
class SessionStore {
 public:
  explicit SessionStore(std::size_t max_sessions = kDefaultMaxSessions);

  // Adds the record with a new event channel, in place of one with the same
  // id, then drops finished sessions past the limit.
  void insert(SessionRecord record);
  // The same for a new session that runs, unless max_sessions sessions are
  // running already: then nothing changes and the answer is false.
  bool insert_if_room(SessionRecord record);

  // Applies `change` to a copy of the record and publishes it; false when the
  // id is absent. A change that finishes the session ends its run's channel
  // and makes it a candidate for dropping.
  bool update(const std::string& id, const std::function<void(SessionRecord&)>& change);

  // Calls `visit` on the record as it is now; false when the id is absent.
  bool read(const std::string& id, const std::function<void(const SessionRecord&)>& visit) const;

  // Visits every record of one snapshot once, in no particular order.
  void for_each(const std::function<void(const SessionRecord&)>& visit) const;

  // Every session of one snapshot, newest first (ties by id).
  std::vector<SessionView> newest_first() const;

  // Removes the record; its listeners see the end once no run sends any
  // more. False when absent.
  bool erase(const std::string& id);

  // A clone of the run's event sender; none once the run has ended.
  std::optional<EventSender> event_sender(const std::string& id) const;

  // A new listener on the record's event channel.
  std::optional<SessionListener> subscribe(const std::string& id) const;

  // Offers a command to the record's control queue without waiting.
  OfferOutcome offer_command(const std::string& id, const sdk::InterventionAction& action) const;

  std::size_t size() const;
  std::size_t max_sessions() const;

 private:
  bool insert_record(SessionRecord record, bool only_if_room);

  struct Table;
  std::shared_ptr<Table> table_;
};

}  // namespace kelto::server::session
