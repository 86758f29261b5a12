/*
 * Guards a session's one sender with a mutex and counts the listeners made from it.
 * SessionListener's destructor calls back through listener_left(), so the last listener to go
 * after end_run() drops the sender; close() drops it at once. Each dropping path swaps the sender
 * into a local declared before the lock, so it is destroyed after the mutex is released.
 */
#include "session/event_channel.hpp"

#include <utility>

#include "kelto/harness/records_json.hpp"
#include "kelto/sdk/event_json.hpp"

namespace kelto::server::session {
namespace {

// A finished session's late listeners wait on this: nothing is ever sent.
constexpr std::size_t kIdleChannelCapacity = 1;

}  // namespace

bool append_update_json(std::string& out, const SessionUpdate& update) {
  if (const auto* event = std::get_if<sdk::AgentEvent>(&update)) {
    return sdk::append_event_json(out, *event);
  }
  auto notice = harness::to_json(std::get<DetectionNotice>(update).detection);
  notice["event"] = "detection";
  // The replace handler puts a substitute character for invalid UTF-8 where dump() would otherwise
  // throw.
  out += notice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return true;
}

SessionListener::SessionListener(EventReceiver receiver) : receiver_(std::move(receiver)) {}

SessionListener::SessionListener(EventReceiver receiver, std::shared_ptr<EventChannel> channel)
    : receiver_(std::move(receiver)), channel_(std::move(channel)) {}

SessionListener::~SessionListener() {
  if (!channel_) return;  // moved from, or no store behind it
  receiver_.reset();      // leave the channel before it may be let go
  channel_->listener_left();
}

EventChannel::EventChannel() : sender_(EventSender::create(kEventChannelCapacity)) {}

std::optional<EventSender> EventChannel::sender() {
  const std::lock_guard lock(mutex_);
  // After the run sender_ may be the idle one made by subscribe(), so its presence alone does not
  // permit sending.
  if (closed_ || run_ended_ || !sender_) return std::nullopt;
  return *sender_;
}

std::optional<SessionListener> EventChannel::subscribe() {
  std::optional<EventReceiver> receiver;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    if (!sender_) sender_.emplace(EventSender::create(kIdleChannelCapacity));
    receiver.emplace(sender_->subscribe());
    // Counted under the lock that made the receiver, so end_run() cannot see zero listeners in
    // between.
    ++listeners_;
  }
  // Made after the lock: a listener's end takes it.
  return SessionListener(std::move(*receiver), shared_from_this());
}

void EventChannel::end_run() {
  std::optional<EventSender> released;  // closed outside the lock
  const std::lock_guard lock(mutex_);
  run_ended_ = true;
  if (listeners_ == 0) released.swap(sender_);
}

void EventChannel::close() {
  std::optional<EventSender> released;
  const std::lock_guard lock(mutex_);
  closed_ = true;
  released.swap(sender_);
}

bool EventChannel::holds_sender() {
  const std::lock_guard lock(mutex_);
  return sender_.has_value();
}

void EventChannel::listener_left() {
  std::optional<EventSender> released;
  const std::lock_guard lock(mutex_);
  --listeners_;
  // While the run goes on the sender stays even without listeners, since sender() still clones it.
  if (listeners_ == 0 && run_ended_) released.swap(sender_);
}

}  // namespace kelto::server::session
