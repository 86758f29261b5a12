/*
 * Keeps the sessions in a two-level hash table whose versions are replaced, never changed, and
 * turns records into JSON. A reader loads one version and goes from group to bucket to entry; a
 * writer runs inside `versions.write` and replaces just the path to the id it changes. Beside the
 * versions, `finished` indexes the ended sessions by insertion order; writes keep it in step with
 * the entries, so applying the limit needs no scan. Successive versions of an entry share its
 * channel, and channels are closed or ended only after the write, from pointers collected during
 * it.
 */
#include "session/store.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "session/copy_on_write.hpp"

namespace kelto::server::session {
namespace {

// Records are spread over kGroups × kBucketsPerGroup buckets by the hash of
// their id. A write copies one bucket, its group's bucket pointers and the
// group pointers: a few hundred bytes, however many sessions there are.
constexpr std::size_t kGroups = 64;
// 64 × 64 gives 4096 buckets, so 8192 sessions average two entries a bucket and the linear scans
// stay short.
constexpr std::size_t kBucketsPerGroup = 64;

struct Entry {
  SessionView session;
  std::shared_ptr<EventChannel> channel;
  std::uint64_t order = 0;  // insertion order: the oldest is dropped first
};
using Bucket = std::vector<Entry>;
using Group = std::array<std::shared_ptr<const Bucket>, kBucketsPerGroup>;  // null when empty

struct Version {
  std::array<std::shared_ptr<const Group>, kGroups> groups;  // null when empty
  std::size_t size = 0;
};

struct Place {
  std::size_t group;
  std::size_t bucket;
};

// Hash 1000 gives group 1000 % 64 = 40 and bucket (1000 / 64) % 64 = 15. Without the division both
// indexes would be equal, and only 64 of the buckets would be used.
Place place_of(std::string_view id) {
  const std::size_t hash = std::hash<std::string_view>{}(id);
  return {hash % kGroups, (hash / kGroups) % kBucketsPerGroup};
}

// Calls visit(bucket) for every bucket that holds records.
template <class Visit>
void for_each_bucket(const Version& version, Visit&& visit) {
  for (const auto& group : version.groups) {
    if (!group) continue;
    for (const auto& bucket : *group) {
      if (bucket) visit(*bucket);
    }
  }
}

// The pointer leads into `version` and is good only while the caller keeps that version alive.
const Entry* find(const Version& version, std::string_view id) {
  const auto [group, bucket] = place_of(id);
  const auto& slots = version.groups[group];
  if (!slots || !(*slots)[bucket]) return nullptr;
  for (const auto& entry : *(*slots)[bucket]) {
    if (entry.session->record.id == id) return &entry;
  }
  return nullptr;
}

// The bucket of `id` in a version being written, copied (with its group) so
// it can change.
Bucket& writable_bucket(Version& version, std::string_view id) {
  const auto [group, bucket] = place_of(id);
  auto& group_slot = version.groups[group];
  auto slots = group_slot ? std::make_shared<Group>(*group_slot) : std::make_shared<Group>();
  auto& slot = (*slots)[bucket];
  auto copy = slot ? std::make_shared<Bucket>(*slot) : std::make_shared<Bucket>();
  // Taken before `copy` is moved from; the slot then owns the bucket, as const. A later call for
  // the same bucket replaces it again, so the returned reference must not be used past that.
  auto& written = *copy;
  slot = std::move(copy);
  group_slot = std::move(slots);
  return written;
}

Entry* find_writable(Version& version, std::string_view id) {
  // Looking first means an absent id copies no bucket and creates no empty one.
  if (find(version, id) == nullptr) return nullptr;
  for (auto& entry : writable_bucket(version, id)) {
    if (entry.session->record.id == id) return &entry;
  }
  return nullptr;
}

std::optional<Entry> take(Version& version, std::string_view id) {
  if (find(version, id) == nullptr) return std::nullopt;
  auto& bucket = writable_bucket(version, id);
  // The `find` above guarantees a match, so `found` is not compared with end(). Taking the last
  // entry leaves an empty bucket in the slot, not a null one; lookups and visits just loop over
  // nothing.
  const auto found = std::find_if(bucket.begin(), bucket.end(), [&](const Entry& entry) {
    return entry.session->record.id == id;
  });
  std::optional<Entry> taken(std::move(*found));
  bucket.erase(found);
  --version.size;
  return taken;
}

// Each change to a record makes a new StoredSession, so the list text cached in the old one can't
// go stale.
SessionView stored(SessionRecord record) {
  return std::make_shared<const StoredSession>(std::move(record));
}

nlohmann::json time_json(const std::optional<sdk::Timestamp>& at) {
  if (!at) return nullptr;
  return sdk::format_rfc3339(*at, sdk::UtcSuffix::offset);
}

}  // namespace

struct SessionStore::Table {
  explicit Table(std::size_t limit) : max_sessions(limit) {}

  // Drops the oldest finished sessions while there are too many; their
  // channels are closed by the caller, after the write.
  void drop_past_limit(Version& version, std::vector<std::shared_ptr<EventChannel>>& dropped) {
    // With limit 3, size 4 and finished orders {2, 5}, order 2 goes and the loop stops at size 3.
    // When no session has finished, the table stays over its limit.
    while (version.size > max_sessions && !finished.empty()) {
      const auto oldest = finished.begin();
      if (auto gone = take(version, oldest->second)) dropped.push_back(std::move(gone->channel));
      finished.erase(oldest);
    }
  }

  // Files the entry under `finished` when its run has ended, else takes it out.
  void file(const Entry& entry) {
    // Filing twice is harmless: emplace keeps an existing item, and erase ignores an absent order.
    if (is_finished(entry.session->record.status)) {
      finished.emplace(entry.order, entry.session->record.id);
    } else {
      finished.erase(entry.order);
    }
  }

  CopyOnWrite<Version> versions;
  const std::size_t max_sessions;
  // Touched only inside versions.write, under its lock.
  std::uint64_t next_order = 0;
  std::map<std::uint64_t, std::string> finished;  // by insertion order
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
  // Reached only by a value outside the enumerators.
  return "pending";
}

bool is_finished(SessionStatus status) noexcept {
  return status == SessionStatus::completed || status == SessionStatus::failed ||
         status == SessionStatus::cancelled;
}

SessionRecord make_record(std::string id, std::string task, std::string agent_type,
                          std::string preset) {
  // Fields not set below keep their defaults: the status is pending, and the control queue has no
  // inbox, so it refuses commands until the caller supplies one.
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

bool CommandInbox::offer(const sdk::InterventionAction& action) {
  const std::lock_guard lock(mutex_);
  // With 63 waiting the command is taken, with 64 it is refused. Test and push share one lock, so
  // concurrent offers can't overshoot.
  if (waiting_.size() >= kControlQueueCapacity) return false;
  waiting_.push_back(action);
  return true;
}

std::vector<sdk::InterventionAction> CommandInbox::take_all() {
  std::vector<sdk::InterventionAction> taken;
  const std::lock_guard lock(mutex_);
  taken.swap(waiting_);
  return taken;
}

nlohmann::json summary_json(const SessionRecord& record) {
  nlohmann::json summary = {
      {"id", record.id},
      {"task", record.task},
      {"agent_type", record.agent_type},
      {"preset", record.preset},
      {"status", status_text(record.status)},
      {"created_at", sdk::format_rfc3339(record.created_at, sdk::UtcSuffix::offset)},
      {"completed_at", time_json(record.completed_at)},
      {"health_score", record.health_score ? to_json(*record.health_score) : nullptr},
      {"result", record.result ? result_json(*record.result) : nullptr}};
  if (record.live) {
    summary["live"] = true;
    summary["source"] = record.source;
  }
  return summary;
}

const std::string& StoredSession::summary_text() const {
  // Lists on several threads may ask at once: one writes, the others wait. The exception is caught
  // inside because call_once would otherwise count the call as not done and try again at the next
  // request.
  std::call_once(written_, [this] {
    try {
      summary_text_ = summary_json(record).dump();
    } catch (const nlohmann::json::exception&) {
      // Left empty: a list showing it fails as the JSON writer fails.
    }
  });
  return summary_text_;
}

nlohmann::json view_json(const SessionRecord& record) {
  auto view = summary_json(record);
  view["event_count"] = record.events.total();
  return view;
}

SessionStore::SessionStore(std::size_t max_sessions)
    : table_(std::make_shared<Table>(max_sessions)) {}

void SessionStore::insert(SessionRecord record) {
  insert_record(std::move(record), false);
}

bool SessionStore::insert_if_room(SessionRecord record) {
  return insert_record(std::move(record), true);
}

bool SessionStore::insert_record(SessionRecord record, bool only_if_room) {
  const auto session = stored(std::move(record));
  const auto& id = session->record.id;
  auto channel = std::make_shared<EventChannel>();
  // Done before the entry is published, so nobody finds a finished session with an open run.
  if (is_finished(session->record.status)) channel->end_run();
  std::vector<std::shared_ptr<EventChannel>> dropped;
  auto& table = *table_;
  bool inserted = false;
  table.versions.write([&](Version& version) {
    // Size 10 with 4 finished leaves 6 that have not ended: a limit of 6 refuses, 7 accepts.
    // Counting inside the write keeps two creators from both taking the last place.
    if (only_if_room && version.size - table.finished.size() >= table.max_sessions) return;
    inserted = true;
    if (auto replaced = take(version, id)) {
      // A stale item here would still name this id, and could later drop the new session while it
      // runs.
      table.finished.erase(replaced->order);
      dropped.push_back(std::move(replaced->channel));
    }
    Entry entry{session, channel, table.next_order++};
    // Must precede the move of `entry` below, which empties it.
    table.file(entry);
    writable_bucket(version, id).push_back(std::move(entry));
    ++version.size;
    // A record inserted already finished can itself be dropped here, if the others are all
    // unfinished and fill the table.
    table.drop_past_limit(version, dropped);
  });
  for (const auto& gone : dropped) gone->close();
  return inserted;
}

bool SessionStore::update(const std::string& id,
                          const std::function<void(SessionRecord&)>& change) {
  std::shared_ptr<EventChannel> ended;
  std::vector<std::shared_ptr<EventChannel>> dropped;
  auto& table = *table_;
  const bool found = table.versions.write([&](Version& version) {
    auto* entry = find_writable(version, id);
    if (entry == nullptr) return false;
    auto record = entry->session->record;
    // Runs during the write, so it must not call the store's writing methods. It must also leave
    // the id alone: the entry stays in the old id's bucket, where a new id would not be found.
    change(record);
    entry->session = stored(std::move(record));
    table.file(*entry);
    // Copied before drop_past_limit, which may take this very entry and leave `entry` dangling.
    if (is_finished(entry->session->record.status)) ended = entry->channel;
    table.drop_past_limit(version, dropped);
    return true;
  });
  if (ended) ended->end_run();
  for (const auto& gone : dropped) gone->close();
  return found;
}

bool SessionStore::read(const std::string& id,
                        const std::function<void(const SessionRecord&)>& visit) const {
  // Holding the version keeps the record alive during `visit`, even if the session is erased
  // meanwhile; a change published by then is not seen.
  const auto version = table_->versions.load();
  const auto* entry = find(*version, id);
  if (entry == nullptr) return false;
  visit(entry->session->record);
  return true;
}

void SessionStore::for_each(const std::function<void(const SessionRecord&)>& visit) const {
  const auto version = table_->versions.load();
  for_each_bucket(*version, [&](const Bucket& bucket) {
    for (const auto& entry : bucket) visit(entry.session->record);
  });
}

std::vector<SessionView> SessionStore::newest_first() const {
  const auto version = table_->versions.load();
  std::vector<SessionView> sessions;
  sessions.reserve(version->size);
  for_each_bucket(*version, [&](const Bucket& bucket) {
    for (const auto& entry : bucket) sessions.push_back(entry.session);
  });
  // Ids are unique within a snapshot, so the tie-break makes the order the same on each call.
  std::sort(sessions.begin(), sessions.end(), [](const SessionView& a, const SessionView& b) {
    if (a->record.created_at != b->record.created_at) {
      return a->record.created_at > b->record.created_at;
    }
    return a->record.id < b->record.id;
  });
  return sessions;
}

bool SessionStore::erase(const std::string& id) {
  auto& table = *table_;
  auto removed = table.versions.write([&](Version& version) {
    auto taken = take(version, id);
    // Removed in the same write as the entry, since insert_record subtracts the size of `finished`
    // from the table's.
    if (taken) table.finished.erase(taken->order);
    return taken;
  });
  if (!removed) return false;
  removed->channel->close();
  return true;
}

std::optional<EventSender> SessionStore::event_sender(const std::string& id) const {
  const auto version = table_->versions.load();
  const auto* entry = find(*version, id);
  if (entry == nullptr) return std::nullopt;
  return entry->channel->sender();
}

std::optional<SessionListener> SessionStore::subscribe(const std::string& id) const {
  const auto version = table_->versions.load();
  const auto* entry = find(*version, id);
  if (entry == nullptr) return std::nullopt;
  return entry->channel->subscribe();
}

OfferOutcome SessionStore::offer_command(const std::string& id,
                                         const sdk::InterventionAction& action) const {
  const auto version = table_->versions.load();
  const auto* entry = find(*version, id);
  if (entry == nullptr) return OfferOutcome::not_found;
  // Versions of a record share one inbox, so an offer made through a snapshot just replaced still
  // arrives. Refused means a full inbox or none.
  return entry->session->record.control.try_offer(action) ? OfferOutcome::accepted
                                                          : OfferOutcome::refused;
}

// May exceed max_sessions, since `insert` adds running sessions without checking for room.
std::size_t SessionStore::size() const {
  return table_->versions.load()->size;
}

std::size_t SessionStore::max_sessions() const {
  return table_->max_sessions;
}

}  // namespace kelto::server::session
