/*
 * Closes sockets whose deadline has passed, with one timer per execution context. Each Deadline
 * puts itself on its context's list when constructed and leaves it when destroyed. `armed_` means
 * a wait is outstanding; its handler sweeps the list and arms again while entries remain.
 */
#include "net/deadline.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace kelto::server::net {

namespace asio = boost::asio;

asio::execution_context::id DeadlineService::id;

Deadline::Deadline(asio::ip::tcp::socket& socket)
    : socket_(socket),
      service_(asio::use_service<DeadlineService>(
          asio::query(socket.get_executor(), asio::execution::context))) {
  service_.add(*this, socket.get_executor());
}

Deadline::~Deadline() {
  service_.remove(*this);
}

DeadlineService::DeadlineService(asio::execution_context& context)
    : asio::execution_context::service(context) {}

void DeadlineService::add(Deadline& deadline, const asio::any_io_executor& executor) {
  deadline.slot_ = entries_.size();
  entries_.push_back(&deadline);
  // The entry is listed even after shutdown, because the destructor's remove needs a valid slot.
  if (shut_down_) return;
  if (!timer_) timer_ = std::make_unique<asio::steady_timer>(executor);
  if (!armed_) arm();
}

void DeadlineService::remove(Deadline& deadline) noexcept {
  // Swap with the last entry: the order of the list does not matter.
  Deadline* last = entries_.back();
  entries_[deadline.slot_] = last;
  last->slot_ = deadline.slot_;
  entries_.pop_back();
  if (entries_.empty() && armed_ && timer_) timer_->cancel();
}

void DeadlineService::shutdown() {
  shut_down_ = true;
  // The timer goes while the services it uses still exist.
  timer_.reset();
  armed_ = false;
}

void DeadlineService::arm() {
  armed_ = true;
  timer_->expires_after(kSweepPeriod);
  timer_->async_wait([this](const boost::system::error_code& error) {
    armed_ = false;
    if (shut_down_) return;
    if (error != asio::error::operation_aborted) sweep();
    // Needed after a cancelled wait too: a connection added before this handler ran found `armed_`
    // still true and started no wait.
    if (!entries_.empty()) arm();
  });
}

void DeadlineService::sweep() {
  const auto now = Deadline::Clock::now();
  for (Deadline* deadline : entries_) {
    if (deadline->expired_ || deadline->at_ > now) continue;
    deadline->expired_ = true;
    boost::system::error_code ignored;
    // Asio does not run the aborted operations' handlers inside close, so the list does not change
    // during this loop.
    deadline->socket_.close(ignored);
  }
}

}  // namespace kelto::server::net
