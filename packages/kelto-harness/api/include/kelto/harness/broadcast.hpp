#pragma once

// A bounded broadcast channel: every listener receives every value sent after
// it subscribed, in order. Values live in one ring shared by all listeners,
// each listener keeps its own read position, and sending never waits: a
// listener that falls more than the capacity behind skips the oldest values
// and is told how many. The channel closes when its last sender is released;
// listeners then read what remains and see the end.
//
// Safe for concurrent use: senders and listeners may live on different threads.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace kelto::harness {

namespace broadcast {
// The listener fell behind; this many values were lost to it.
struct Lagged {
  std::uint64_t skipped = 0;
};
// Every sender is gone and every value has been read.
struct Closed {};
// Nothing to read yet.
struct Empty {};

template <class T>
using Received = std::variant<T, Lagged, Closed>;
template <class T>
using TryReceived = std::variant<T, Lagged, Closed, Empty>;

namespace detail {

// Wakes one waiting listener; holding at most one wake-up means a wake-up
// sent before the listener starts waiting is not lost.
using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

template <class T>
struct State {
  explicit State(std::size_t size) : capacity(size) {}

  void wake_all() {
    for (const auto& signal : waiters) signal->try_send(boost::system::error_code{});
    waiters.clear();
  }

  std::mutex mutex;
  const std::size_t capacity;
  // Made with the first value sent: most channels (a session nobody watches)
  // never carry one, and would only pay for `capacity` empty values.
  std::vector<T> ring;
  std::uint64_t next = 0;  // sequence number of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
  bool closed = false;
  std::vector<std::shared_ptr<Signal>> waiters;
};

}  // namespace detail
}  // namespace broadcast

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  // Opens a channel holding up to `capacity` values for its listeners.
  static BroadcastSender create(std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("broadcast capacity must be positive");
    return BroadcastSender(std::make_shared<broadcast::detail::State<T>>(capacity));
  }

  BroadcastSender(const BroadcastSender& other) : BroadcastSender(other.state_) {}
  BroadcastSender(BroadcastSender&& other) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() { release(); }

  // Offers a copy to every current listener and returns how many there were;
  // with none, the value is simply discarded. Anything a T can be assigned
  // from is taken as it is, so a value that would be discarded is not made.
  template <class U = T>
  requires std::assignable_from<T&, const U&> std::size_t send(const U& value) {
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) return 0;
    if (state_->ring.empty()) state_->ring.resize(state_->capacity);
    state_->ring[state_->next % state_->capacity] = value;
    ++state_->next;
    state_->wake_all();
    return state_->receivers;
  }

  // A new listener that receives the values sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

 private:
  explicit BroadcastSender(std::shared_ptr<broadcast::detail::State<T>> state)
      : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  void release() {
    if (!state_) return;  // moved from
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      state_->closed = true;
      state_->wake_all();
    }
  }

  std::shared_ptr<broadcast::detail::State<T>> state_;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)),
        position_(other.position_),
        signal_(std::move(other.signal_)) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
    // A wait that was cancelled leaves the wake-up channel registered; it is
    // bound to this listener's executor, so it must not outlive the listener.
    if (signal_) std::erase(state_->waiters, signal_);
  }

  // Reads without waiting.
  broadcast::TryReceived<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  // Waits for the next value, a lag notice or the end of the channel.
  boost::asio::awaitable<broadcast::Received<T>> receive() {
    if (!signal_) {
      signal_ =
          std::make_shared<broadcast::detail::Signal>(co_await boost::asio::this_coro::executor, 1);
    }
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        auto got = take_locked();
        if (auto* value = std::get_if<T>(&got)) co_return std::move(*value);
        if (auto* lagged = std::get_if<broadcast::Lagged>(&got)) co_return *lagged;
        if (std::holds_alternative<broadcast::Closed>(got)) co_return broadcast::Closed{};
        state_->waiters.push_back(signal_);
      }
      co_await signal_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

 private:
  friend class BroadcastSender<T>;

  explicit BroadcastReceiver(std::shared_ptr<broadcast::detail::State<T>> state)
      : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    position_ = state_->next;
  }

  broadcast::TryReceived<T> take_locked() {
    const std::uint64_t capacity = state_->capacity;
    const std::uint64_t oldest = state_->next > capacity ? state_->next - capacity : 0;
    if (position_ < oldest) {
      const std::uint64_t skipped = oldest - position_;
      position_ = oldest;
      return broadcast::Lagged{skipped};
    }
    if (position_ < state_->next) return state_->ring[position_++ % capacity];
    if (state_->closed) return broadcast::Closed{};
    return broadcast::Empty{};
  }

  std::shared_ptr<broadcast::detail::State<T>> state_;
  std::uint64_t position_ = 0;
  std::shared_ptr<broadcast::detail::Signal> signal_;
};

}  // namespace kelto::harness
