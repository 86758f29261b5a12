#pragma once

// Where the long work of a request goes (a session's run, a long batch of
// live events), so that the connection's thread keeps serving meanwhile.
//
// Each of its threads runs an io_context of its own, at a lower scheduling
// priority than the threads that serve connections: under load, answering a
// request that is ready comes before making progress on a run. A piece of
// work stays on its thread, so a run's coroutines hand over to each other
// without waking another thread, and work given to one context is done in
// the order given. The request coroutine awaits the work and resumes on its
// own executor, so the answer still comes after the work, as it did when the
// work ran inline.

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelto::server::session {

// How much lower than the creating thread the run threads are scheduled, as
// a nice increment (capped at the lowest priority): enough that a worker
// woken by a request takes a core ahead of a run, not so much that on a
// machine busy with other programs a run, and the request waiting for it,
// nearly starves.
inline constexpr int kRunNiceIncrement = 10;

class RunExecutor {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // Starts `threads` threads (at least one).
  explicit RunExecutor(unsigned threads);
  // Stops and joins the threads. Work still queued or in flight is destroyed
  // with the executor, never finished; Asio unwinds the requests awaiting it
  // on their own contexts, which must outlive it.
  ~RunExecutor();
  RunExecutor(const RunExecutor&) = delete;
  RunExecutor& operator=(const RunExecutor&) = delete;

  // Ends the threads once their current handlers return. Idempotent.
  void stop();

  // The next thread's context, round robin: one thread, so its handlers
  // run one at a time and in the order posted.
  Executor next_executor() {
    const auto index = next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
    return contexts_[index]->get_executor();
  }

  // The same thread every time: work that must keep its arrival order
  // (trace and log exports) goes there, one piece after another.
  Executor ordered_executor() { return contexts_.front()->get_executor(); }

 private:
  using Guard = boost::asio::executor_work_guard<Executor>;

  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;  // keep idle contexts running
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> threads_;
};

// Awaits `work` on the next thread of `runs`, or inline when there is none
// (a test's App); either way the caller resumes on its own executor.
template <class T>
boost::asio::awaitable<T> run_elsewhere(RunExecutor* runs, boost::asio::awaitable<T> work) {
  if (runs == nullptr) co_return co_await std::move(work);
  co_return co_await boost::asio::co_spawn(runs->next_executor(), std::move(work),
                                           boost::asio::use_awaitable);
}

// Calls `work` on the ordered thread of `runs`, or inline when there is none,
// and answers what it returned; the caller resumes on its own executor.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_in_order(RunExecutor* runs, Work work) {
  using Result = std::invoke_result_t<Work&>;
  if (runs == nullptr) co_return work();
  co_return co_await boost::asio::co_spawn(
      runs->ordered_executor(),
      [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> { co_return work(); },
      boost::asio::use_awaitable);
}

}  // namespace kelto::server::session
