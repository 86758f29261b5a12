#pragma once

// The in-memory table of harness sessions the server has created.
//
// Every operation holds the table's lock only for its own short step (a copy,
// an insert, an update) and never across a wait, so a run that takes minutes
// never blocks lists or lookups. The lock is a std::shared_mutex; because no
// holder ever suspends, swapping in an asynchronous read-write lock later
// changes only the bodies in store.cpp, not this interface.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelto/harness/broadcast.hpp"
#include "kelto/harness/intervention.hpp"
#include "kelto/harness/runner.hpp"
#include "kelto/sdk/agent_event.hpp"
#include "kelto/sdk/timestamp.hpp"
#include "kelto/server/session/health_score.hpp"

namespace kelto::server::session {

enum class SessionStatus : std::uint8_t { pending, running, paused, completed, failed, cancelled };

// "pending", "running", ... (lower case).
const char* status_text(SessionStatus status) noexcept;

inline constexpr std::size_t kEventChannelCapacity = 256;
inline constexpr std::size_t kControlQueueCapacity = 64;

// The sending side of a session's command queue. Nothing ever receives from
// it, so the queue is closed from the start and refuses every offer.
class ControlQueue {
 public:
  bool try_offer(const harness::InterventionAction& /*action*/) const noexcept { return false; }
  std::size_t capacity() const noexcept { return kControlQueueCapacity; }
};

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
  std::vector<sdk::AgentEvent> events;
  harness::BroadcastSender<sdk::AgentEvent> event_channel =
      harness::BroadcastSender<sdk::AgentEvent>::create(kEventChannelCapacity);
  ControlQueue control;
  // Nobody listens for it, so setting it has no effect.
  bool cancel_requested = false;
};

// A fresh pending record created now, with its own channels.
SessionRecord make_record(std::string id, std::string task, std::string agent_type,
                          std::string preset);

nlohmann::json result_json(const harness::HarnessRunResult& result);
// The form a record takes in lists.
nlohmann::json summary_json(const SessionRecord& record);
// The summary plus "event_count".
nlohmann::json view_json(const SessionRecord& record);

enum class OfferOutcome : std::uint8_t { accepted, refused, not_found };

// A handle to the shared table: copies share one table.
class SessionStore {
 public:
  SessionStore();

  void insert(SessionRecord record);

  // Applies `change` under the write lock; false when the id is absent.
  bool update(const std::string& id, const std::function<void(SessionRecord&)>& change);

  // Calls `visit` under the read lock; false when the id is absent.
  bool read(const std::string& id, const std::function<void(const SessionRecord&)>& visit) const;

  // Visits every record once under the read lock.
  void for_each(const std::function<void(const SessionRecord&)>& visit) const;

  // Sets the record's cancel signal, then removes it. False when absent.
  bool erase(const std::string& id);

  // A clone of the record's event-channel sender.
  std::optional<harness::BroadcastSender<sdk::AgentEvent>> event_sender(
      const std::string& id) const;

  // A new listener on the record's event channel.
  std::optional<harness::BroadcastReceiver<sdk::AgentEvent>> subscribe(const std::string& id) const;

  // Offers a command to the record's control queue without waiting.
  OfferOutcome offer_command(const std::string& id,
                             const harness::InterventionAction& action) const;

  std::size_t size() const;

 private:
  struct Table;
  std::shared_ptr<Table> table_;
};

}  // namespace kelto::server::session
