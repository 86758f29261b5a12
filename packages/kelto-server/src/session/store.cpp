#include "kelto/server/session/store.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace kelto::server::session {
namespace {

nlohmann::json time_json(const std::optional<sdk::Timestamp>& at) {
  if (!at) return nullptr;
  return sdk::format_rfc3339(*at, sdk::UtcSuffix::offset);
}

}  // namespace

struct SessionStore::Table {
  mutable std::shared_mutex lock;
  std::map<std::string, SessionRecord, std::less<>> records;
};

const char* status_text(SessionStatus status) noexcept {
  switch (status) {
    case SessionStatus::pending: return "pending";
    case SessionStatus::running: return "running";
    case SessionStatus::paused: return "paused";
    case SessionStatus::completed: return "completed";
    case SessionStatus::failed: return "failed";
    case SessionStatus::cancelled: return "cancelled";
  }
  return "pending";
}

SessionRecord make_record(std::string id, std::string task, std::string agent_type,
                          std::string preset) {
  SessionRecord record;
  record.id = std::move(id);
  record.task = std::move(task);
  record.agent_type = std::move(agent_type);
  record.preset = std::move(preset);
  record.created_at = sdk::now();
  return record;
}

nlohmann::json result_json(const harness::HarnessRunResult& result) {
  return {{"agent_id", result.agent_id},
          {"success", result.success},
          {"observation_count", result.observation_count},
          {"detection_count", result.detection_count},
          {"intervention_count", result.intervention_count}};
}

nlohmann::json summary_json(const SessionRecord& record) {
  return {{"id", record.id},
          {"task", record.task},
          {"agent_type", record.agent_type},
          {"preset", record.preset},
          {"status", status_text(record.status)},
          {"created_at", sdk::format_rfc3339(record.created_at, sdk::UtcSuffix::offset)},
          {"completed_at", time_json(record.completed_at)},
          {"health_score", record.health_score ? to_json(*record.health_score) : nullptr},
          {"result", record.result ? result_json(*record.result) : nullptr}};
}

nlohmann::json view_json(const SessionRecord& record) {
  auto view = summary_json(record);
  view["event_count"] = record.events.size();
  return view;
}

SessionStore::SessionStore() : table_(std::make_shared<Table>()) {}

void SessionStore::insert(SessionRecord record) {
  std::unique_lock guard(table_->lock);
  auto id = record.id;
  table_->records.insert_or_assign(std::move(id), std::move(record));
}

bool SessionStore::update(const std::string& id,
                          const std::function<void(SessionRecord&)>& change) {
  std::unique_lock guard(table_->lock);
  auto found = table_->records.find(id);
  if (found == table_->records.end()) return false;
  change(found->second);
  return true;
}

bool SessionStore::read(const std::string& id,
                        const std::function<void(const SessionRecord&)>& visit) const {
  std::shared_lock guard(table_->lock);
  auto found = table_->records.find(id);
  if (found == table_->records.end()) return false;
  visit(found->second);
  return true;
}

void SessionStore::for_each(const std::function<void(const SessionRecord&)>& visit) const {
  std::shared_lock guard(table_->lock);
  for (const auto& [id, record] : table_->records) visit(record);
}

bool SessionStore::erase(const std::string& id) {
  // The record (and with it the store's sender of its event channel) is
  // destroyed after the lock is released.
  std::optional<SessionRecord> removed;
  {
    std::unique_lock guard(table_->lock);
    auto found = table_->records.find(id);
    if (found == table_->records.end()) return false;
    found->second.cancel_requested = true;
    removed.emplace(std::move(found->second));
    table_->records.erase(found);
  }
  return true;
}

std::optional<harness::BroadcastSender<sdk::AgentEvent>> SessionStore::event_sender(
    const std::string& id) const {
  std::shared_lock guard(table_->lock);
  auto found = table_->records.find(id);
  if (found == table_->records.end()) return std::nullopt;
  return found->second.event_channel;
}

std::optional<harness::BroadcastReceiver<sdk::AgentEvent>> SessionStore::subscribe(
    const std::string& id) const {
  std::shared_lock guard(table_->lock);
  auto found = table_->records.find(id);
  if (found == table_->records.end()) return std::nullopt;
  return found->second.event_channel.subscribe();
}

OfferOutcome SessionStore::offer_command(const std::string& id,
                                         const harness::InterventionAction& action) const {
  std::shared_lock guard(table_->lock);
  auto found = table_->records.find(id);
  if (found == table_->records.end()) return OfferOutcome::not_found;
  return found->second.control.try_offer(action) ? OfferOutcome::accepted : OfferOutcome::refused;
}

std::size_t SessionStore::size() const {
  std::shared_lock guard(table_->lock);
  return table_->records.size();
}

}  // namespace kelto::server::session
