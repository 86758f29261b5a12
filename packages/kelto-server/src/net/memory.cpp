#include "net/memory.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelto::server::net {
namespace {

// Trimming walks every arena: under a stream of large bodies, once per this
// long is enough to keep what they leave behind small; the last one of a
// burst always trims.
constexpr std::chrono::milliseconds kTrimEvery{200};
// Arenas the allocator may use. Measured on 15 exports of 16 MiB sent at
// once to a server of 15 threads (RSS left after them: 13 MiB before):
// 268 MiB with an arena per thread, 45 MiB with 4, 17 MiB with 2; the
// threads' own caches keep small allocations off the arenas' locks.
constexpr int kArenas = 4;

std::atomic<std::int64_t> last_trim_ms{0};
std::atomic<std::size_t> large_in_flight{0};
std::atomic<std::size_t> large_bodies_held{0};

std::int64_t now_ms() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<LargeBodyShare> LargeBodyShare::take(std::size_t bytes) noexcept {
  std::size_t held = large_bodies_held.load(std::memory_order_relaxed);
  do {
    // One body is always taken, whatever its size: the bound is on the sum.
    if (held != 0 && held + bytes > kLargeBodiesBytes) return std::nullopt;
  } while (!large_bodies_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return LargeBodyShare(bytes);
}

LargeBodyShare::~LargeBodyShare() {
  if (bytes_ != 0) large_bodies_held.fetch_sub(bytes_, std::memory_order_relaxed);
}

void bound_allocator_arenas() noexcept {
  mallopt(M_ARENA_MAX, kArenas);
}

void large_body_taken(std::size_t body_bytes) noexcept {
  if (body_bytes >= kLargeBodyBytes) large_in_flight.fetch_add(1, std::memory_order_relaxed);
}

void give_back_after(std::size_t body_bytes) noexcept {
  if (body_bytes < kLargeBodyBytes) return;
  const bool last = large_in_flight.fetch_sub(1, std::memory_order_acq_rel) == 1;
  const std::int64_t now = now_ms();
  std::int64_t previous = last_trim_ms.load(std::memory_order_relaxed);
  if (!last && now - previous < kTrimEvery.count()) return;
  last_trim_ms.store(now, std::memory_order_relaxed);
  malloc_trim(0);
}

}  // namespace kelto::server::net
