// Fan-out of the broadcast channel that carries a session's live events to its
// dashboard listeners: one sender, 1,000 listeners, the real event type, the
// server's capacity of 256. Three runs:
//
// 1. single thread: the sender sends a burst of at most the capacity, then
//    every listener drains with try_receive. Nobody waits and nobody lags, so
//    this is the channel's own cost per delivered copy.
// 2. coroutines, paced: the listeners await receive() on an io_context run by
//    two threads while a third thread sends bursts of the capacity and waits
//    for every listener to have read each burst before the next, as a session
//    whose events come no faster than its listeners can take them.
// 3. coroutines, unpaced: the same, with the sender never waiting; listeners
//    that fall more than the capacity behind skip, and the skips are counted.
//
// Prints ns per event per listener (wall time / (events x listeners)), the
// copies delivered and skipped, and the peak resident memory of each run. A
// benchmark: it prints figures and fails on none of them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "kelto/harness/broadcast.hpp"
#include "kelto/sdk/agent_event.hpp"
#include "rows.hpp"

namespace {

namespace asio = boost::asio;
namespace broadcast = kelto::harness::broadcast;
using kelto::harness::BroadcastReceiver;
using kelto::harness::BroadcastSender;
using kelto::sdk::AgentEvent;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCapacity = 256;  // what the server gives each session
constexpr std::size_t kListeners = 1000;
constexpr std::uint64_t kEvents = 1'000'000;
// The paced coroutine run pays for wake-ups and a handoff between threads on
// every burst, several times a try_receive; fewer events keep the whole
// program under a minute. The unpaced run sends all of them: its sender hardly
// ever waits.
constexpr std::uint64_t kPacedEvents = 50'000;
constexpr double kCoroutineTimeLimit = 15.0;  // seconds of sending per coroutine run
constexpr int kIoThreads = 2;

// A streaming model's thinking arrives a few tokens at a time.
AgentEvent thinking_delta() {
  return {kelto::sdk::event::ThinkingDelta{"agent-1", "Checking tests"}};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory in KiB. Resetting it (Linux: "5" to clear_refs) lets
// each run report its own peak; when that is refused, the figure is the
// process's peak so far.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Result {
  std::uint64_t events_sent = 0;
  std::uint64_t delivered = 0;  // copies read, over all listeners
  std::uint64_t skipped = 0;    // copies lost to lag, over all listeners
  std::uint64_t lag_notices = 0;
  std::uint64_t closed_seen = 0;  // listeners that saw the end of the channel
  double seconds = 0;
  long peak_rss = 0;
};

void report(const char* title, const Result& r, bool peak_is_own) {
  const double copies = double(r.events_sent) * double(kListeners);
  std::printf("%s\n", title);
  std::printf("  %12.1f ns per event per listener  (%.3f s for %llu events x %zu listeners)\n",
              r.seconds * 1e9 / copies, r.seconds,
              static_cast<unsigned long long>(r.events_sent), kListeners);
  if (r.delivered)
    std::printf("  %12.1f ns per delivered copy\n", r.seconds * 1e9 / double(r.delivered));
  std::printf("  delivered %llu, skipped %llu (%.2f%% of the copies, in %llu lag notices); "
              "%llu/%zu listeners saw the end\n",
              static_cast<unsigned long long>(r.delivered),
              static_cast<unsigned long long>(r.skipped),
              copies > 0 ? 100.0 * double(r.skipped) / copies : 0.0,
              static_cast<unsigned long long>(r.lag_notices),
              static_cast<unsigned long long>(r.closed_seen), kListeners);
  const std::uint64_t accounted = r.delivered + r.skipped;
  if (accounted != static_cast<std::uint64_t>(copies))
    std::printf("  note: delivered + skipped = %llu, not events x listeners = %.0f\n",
                static_cast<unsigned long long>(accounted), copies);
  std::printf("  peak RSS %ld KiB%s\n\n", r.peak_rss,
              peak_is_own ? "" : " (the process's peak so far)");
  std::fflush(stdout);
}

// The run's headline figures for bench/run's table.
void add_rows(const std::string& run, const Result& r, bool peak_is_own, bool all_delivered) {
  using kelto::bench::add_row;
  using kelto::bench::fixed;
  using kelto::bench::Row;
  const double copies = double(r.events_sent) * double(kListeners);
  add_row(Row("fan-out to 1,000 listeners, " + run + ": per event per listener" +
                  (all_delivered ? "" : " (skipped copies included)"),
              fixed(r.seconds * 1e9 / copies, 1) + " ns"));
  if (r.skipped) {
    add_row(Row("fan-out to 1,000 listeners, " + run + ": copies skipped by lag",
                fixed(100.0 * double(r.skipped) / copies, 2) + " %"));
  }
  add_row(Row("peak RSS, fan-out " + run,
              std::to_string(r.peak_rss) + " KiB" + (peak_is_own ? "" : " (process)")));
}

// 1. One thread does everything: a burst, then every listener drains it.
Result single_thread(std::uint64_t events) {
  const AgentEvent event = thinking_delta();
  std::optional<BroadcastSender<AgentEvent>> sender(BroadcastSender<AgentEvent>::create(kCapacity));
  std::vector<BroadcastReceiver<AgentEvent>> listeners;
  listeners.reserve(kListeners);
  for (std::size_t i = 0; i < kListeners; ++i) listeners.push_back(sender->subscribe());

  Result r;
  // Touch something of each copy so the reads cannot be dropped.
  std::size_t checksum = 0;
  auto drain = [&](BroadcastReceiver<AgentEvent>& listener) {
    for (;;) {
      auto got = listener.try_receive();
      if (auto* value = std::get_if<AgentEvent>(&got)) {
        ++r.delivered;
        checksum += value->body.index();
      } else if (auto* lagged = std::get_if<broadcast::Lagged>(&got)) {
        r.skipped += lagged->skipped;
        ++r.lag_notices;
      } else {
        if (std::holds_alternative<broadcast::Closed>(got)) ++r.closed_seen;
        return;
      }
    }
  };

  const auto start = Clock::now();
  while (r.events_sent < events) {
    const std::uint64_t burst = std::min<std::uint64_t>(kCapacity, events - r.events_sent);
    for (std::uint64_t i = 0; i < burst; ++i) sender->send(event);
    r.events_sent += burst;
    for (auto& listener : listeners) drain(listener);
  }
  sender.reset();  // closes the channel: every listener sees the end
  for (auto& listener : listeners) drain(listener);
  r.seconds = seconds_since(start);
  if (checksum != r.delivered * event.body.index()) std::printf("  checksum mismatch\n");
  return r;
}

// What each coroutine listener counts; padded so that the two io threads do
// not share cache lines between neighbours.
struct alignas(64) Tally {
  std::uint64_t delivered = 0;
  std::uint64_t skipped = 0;
  std::uint64_t lag_notices = 0;
  bool closed = false;
};

// Paced runs: the sender publishes where the current burst ends before
// sending it, and each listener that has read up to there says so once.
struct Pace {
  std::atomic<std::uint64_t> burst_end{0};
  std::atomic<std::uint64_t> caught_up{0};  // listener-bursts completed
};

asio::awaitable<void> listen(BroadcastReceiver<AgentEvent> listener, Tally& tally, Pace* pace,
                             std::atomic<std::size_t>& finished) {
  std::uint64_t position = 0;  // values read or skipped
  for (;;) {
    auto got = co_await listener.receive();
    if (std::holds_alternative<AgentEvent>(got)) {
      ++tally.delivered;
      ++position;
    } else if (auto* lagged = std::get_if<broadcast::Lagged>(&got)) {
      tally.skipped += lagged->skipped;
      ++tally.lag_notices;
      position += lagged->skipped;
    } else {
      tally.closed = true;
      break;
    }
    if (pace && position == pace->burst_end.load(std::memory_order_acquire)) {
      pace->caught_up.fetch_add(1, std::memory_order_acq_rel);
      pace->caught_up.notify_one();
    }
  }
  finished.fetch_add(1, std::memory_order_acq_rel);
  finished.notify_one();
}

// 2 and 3. Listeners as coroutines on two io threads, the sender on this one.
Result coroutines(std::uint64_t events, bool paced) {
  const AgentEvent event = thinking_delta();
  asio::io_context context(kIoThreads);
  auto work = asio::make_work_guard(context);
  std::optional<BroadcastSender<AgentEvent>> sender(BroadcastSender<AgentEvent>::create(kCapacity));
  std::vector<Tally> tallies(kListeners);
  Pace pace;
  std::atomic<std::size_t> finished{0};
  for (std::size_t i = 0; i < kListeners; ++i)
    asio::co_spawn(context, listen(sender->subscribe(), tallies[i], paced ? &pace : nullptr, finished),
                   asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < kIoThreads; ++i) threads.emplace_back([&] { context.run(); });

  Result r;
  const auto start = Clock::now();
  std::uint64_t bursts = 0;
  while (r.events_sent < events && seconds_since(start) < kCoroutineTimeLimit) {
    const std::uint64_t burst = std::min<std::uint64_t>(kCapacity, events - r.events_sent);
    if (paced) pace.burst_end.store(r.events_sent + burst, std::memory_order_release);
    for (std::uint64_t i = 0; i < burst; ++i) sender->send(event);
    r.events_sent += burst;
    if (paced) {
      // Every listener has read this burst before the next one goes out.
      const std::uint64_t target = ++bursts * kListeners;
      for (auto seen = pace.caught_up.load(std::memory_order_acquire); seen < target;
           seen = pace.caught_up.load(std::memory_order_acquire))
        pace.caught_up.wait(seen, std::memory_order_acquire);
    }
  }
  sender.reset();  // closes the channel
  for (auto done = finished.load(); done < kListeners; done = finished.load())
    finished.wait(done);
  r.seconds = seconds_since(start);
  work.reset();
  for (auto& thread : threads) thread.join();

  for (const auto& tally : tallies) {
    r.delivered += tally.delivered;
    r.skipped += tally.skipped;
    r.lag_notices += tally.lag_notices;
    r.closed_seen += tally.closed;
  }
  return r;
}

}  // namespace

int main() {
  std::printf("broadcast channel: 1 sender, %zu listeners, capacity %zu; element: AgentEvent "
              "(ThinkingDelta, %zu-byte text, %zu bytes per event)\n\n",
              kListeners, kCapacity,
              std::get<kelto::sdk::event::ThinkingDelta>(thinking_delta().body).text.size(),
              sizeof(AgentEvent));
  std::fflush(stdout);

  bool own = reset_peak_rss();
  Result r = single_thread(kEvents);
  r.peak_rss = peak_rss_kib();
  report("1. single thread: bursts of <= 256 sent, then every listener drains with try_receive",
         r, own);
  add_rows("one thread, try_receive", r, own, true);

  std::printf("coroutine runs: at most %.0f s of sending each; the paced one sends %llu events "
              "instead of %llu\n\n",
              kCoroutineTimeLimit, static_cast<unsigned long long>(kPacedEvents),
              static_cast<unsigned long long>(kEvents));
  std::fflush(stdout);
  own = reset_peak_rss();
  r = coroutines(kPacedEvents, true);
  r.peak_rss = peak_rss_kib();
  report("2. coroutines on 2 io threads awaiting receive(), 1 sender thread; bursts of 256, "
         "the next once all listeners have read the last",
         r, own);
  add_rows("coroutines, paced", r, own, true);

  own = reset_peak_rss();
  r = coroutines(kEvents, false);
  r.peak_rss = peak_rss_kib();
  report("3. coroutines on 2 io threads awaiting receive(), 1 sender thread sending without "
         "waiting\n  (how lag is absorbed, not a throughput: the first figure counts the "
         "skipped copies too)",
         r, own);
  add_rows("coroutines, unpaced", r, own, false);
  return 0;
}
