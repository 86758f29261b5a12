#include "session/run_executor.hpp"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace kelto::server::session {
namespace {

// Lowers the calling thread's priority below the thread that made it. On
// Linux a thread id names one thread, so only this one changes. A refusal
// leaves the thread as it is: the work still runs, only less politely.
void lower_own_priority() {
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, self);
  if (current == -1 && errno != 0) return;
  const int lowered = std::min(current + kRunNiceIncrement, 19);
  (void)setpriority(PRIO_PROCESS, self, lowered);
}

}  // namespace

RunExecutor::RunExecutor(unsigned threads) {
  for (unsigned i = 0; i < std::max(threads, 1U); ++i) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.emplace_back(contexts_.back()->get_executor());
  }
  for (auto& context : contexts_) {
    threads_.emplace_back([running = context.get()] {
      lower_own_priority();
      running->run();
    });
  }
}

RunExecutor::~RunExecutor() {
  stop();
}

void RunExecutor::stop() {
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace kelto::server::session
