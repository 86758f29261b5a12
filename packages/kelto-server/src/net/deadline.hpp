#pragma once

// Connection deadlines that cost a store to set.
//
// Arming a timer around every read and write costs more than a small request
// on a kept-alive connection. Instead, each connection keeps a deadline, and
// one timer per execution context looks over that context's connections
// every kSweepPeriod, closing the socket of each whose deadline has passed:
// its pending operation completes with an error, as on a failed read or write.
// A deadline is therefore kept to within one period. The timer runs only while
// connections are registered, so a context with nothing else to do still
// returns from run().
//
// A context's connections and its timer must run on one thread, as the
// server's contexts do (one per worker thread).

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kelto::server::net {

inline constexpr std::chrono::milliseconds kSweepPeriod{250};

class DeadlineService;

// One connection's deadline. Registered with the socket's execution context
// for its lifetime; the socket must outlive it.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(boost::asio::ip::tcp::socket& socket);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void expires_after(Clock::duration timeout) noexcept { at_ = Clock::now() + timeout; }
  void expires_never() noexcept { at_ = Clock::time_point::max(); }

  // Whether the socket was closed because the deadline passed.
  bool expired() const noexcept { return expired_; }

 private:
  friend class DeadlineService;

  boost::asio::ip::tcp::socket& socket_;
  DeadlineService& service_;
  Clock::time_point at_ = Clock::time_point::max();
  bool expired_ = false;
  std::size_t slot_ = 0;  // position in the service's list
};

// The per-context list and its timer (an Asio service: created on first use,
// shut down and destroyed with the context).
class DeadlineService final : public boost::asio::execution_context::service {
 public:
  using key_type = DeadlineService;
  static boost::asio::execution_context::id id;

  explicit DeadlineService(boost::asio::execution_context& context);

  void add(Deadline& deadline, const boost::asio::any_io_executor& executor);
  void remove(Deadline& deadline) noexcept;

 private:
  void shutdown() override;
  void arm();
  void sweep();

  std::vector<Deadline*> entries_;
  std::unique_ptr<boost::asio::steady_timer> timer_;
  bool armed_ = false;
  bool shut_down_ = false;
};

}  // namespace kelto::server::net
