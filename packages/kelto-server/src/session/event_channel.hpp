#pragma once

// A session's live-event channel as the store keeps it.
//
// During the run the channel holds kEventChannelCapacity events for its
// listeners. Once the run has ended and nobody listens, the store lets the
// channel go, and with it that ring. A listener who comes later gets a
// one-slot channel on which nothing is ever sent: it waits exactly as it
// would on the run's channel, and it ends when the session is deleted or
// evicted, as it would there. The last listener to leave lets that channel
// go too.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "kelto/harness/broadcast.hpp"
#include "kelto/harness/detection.hpp"
#include "kelto/sdk/agent_event.hpp"

namespace kelto::server::session {

inline constexpr std::size_t kEventChannelCapacity = 256;

// A finding a live session reported to its agent.
struct DetectionNotice {
  harness::Detection detection;
};

// What a session's listeners receive: every event as it is recorded and, in a
// live session, each finding right after the event that raised it.
using SessionUpdate = std::variant<sdk::AgentEvent, DetectionNotice>;

// Appends an update's JSON: an event as the event itself; a finding as
// {"event": "detection"} with the detection's members. False (and nothing
// appended) when an event cannot be written.
bool append_update_json(std::string& out, const SessionUpdate& update);

using EventSender = harness::BroadcastSender<SessionUpdate>;
using EventReceiver = harness::BroadcastReceiver<SessionUpdate>;

class EventChannel;

// A receiver of a session's events. One made from a bare receiver (tests,
// the stream of an unknown session) belongs to no store.
class SessionListener {
 public:
  // Implicit, so a bare receiver passes where a listener is expected.
  SessionListener(EventReceiver receiver);
  SessionListener(EventReceiver receiver, std::shared_ptr<EventChannel> channel);
  SessionListener(SessionListener&& other) noexcept = default;
  SessionListener& operator=(SessionListener&&) = delete;
  ~SessionListener();

  harness::broadcast::TryReceived<SessionUpdate> try_receive() { return receiver_->try_receive(); }
  boost::asio::awaitable<harness::broadcast::Received<SessionUpdate>> receive() {
    return receiver_->receive();
  }

 private:
  std::optional<EventReceiver> receiver_;
  std::shared_ptr<EventChannel> channel_;
};

class EventChannel : public std::enable_shared_from_this<EventChannel> {
 public:
  // A channel for a run that has yet to start.
  EventChannel();

  // A clone of the run's sender; none once the run has ended or the session
  // is gone.
  std::optional<EventSender> sender();

  // A new listener; none once the session is gone.
  std::optional<SessionListener> subscribe();

  // The run is over: nothing more is sent. Idempotent.
  void end_run();

  // The session is gone: listeners see the end once no run sends any more.
  void close();

  // Whether the channel currently holds a sender (for tests and measurements).
  bool holds_sender();

 private:
  friend class SessionListener;
  void listener_left();

  std::mutex mutex_;
  std::optional<EventSender> sender_;
  std::size_t listeners_ = 0;
  bool run_ended_ = false;
  bool closed_ = false;
};

}  // namespace kelto::server::session
