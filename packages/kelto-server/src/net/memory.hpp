#pragma once

// Memory a large request used is given back to the system once it is
// handled. The allocator keeps what a request freed in the arena of the
// thread that freed it, for that thread to use again; with one arena per
// thread the leftovers of a few large bodies add up to gigabytes that no
// other thread can use.

#include <cstddef>
#include <optional>
#include <utility>

namespace kelto::server::net {

// Lets the allocator use at most a few arenas however many threads serve:
// what a large request leaves in an arena then stays bounded by their number,
// not by the cores', and is used again by the next. Called once, at start.
void bound_allocator_arenas() noexcept;

// A body at least this large is worth giving back the memory it used.
inline constexpr std::size_t kLargeBodyBytes = 1'048'576;

// The bytes of large bodies (past the 2 MiB any route takes: trace and log
// exports, hook calls) held at once across every connection, from the moment
// one is read until it is answered, are bounded by kLargeBodiesBytes: a body
// that would go past it is refused before it is read (503, to be sent again).
inline constexpr std::size_t kLargeBodiesBytes = 128 * 1'048'576;

// A share of that bound, given back when it goes.
class LargeBodyShare {
 public:
  // The share for a body of `bytes`, or none while the others hold too much.
  static std::optional<LargeBodyShare> take(std::size_t bytes) noexcept;
  LargeBodyShare(LargeBodyShare&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
  LargeBodyShare& operator=(LargeBodyShare&& other) noexcept {
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~LargeBodyShare();

 private:
  explicit LargeBodyShare(std::size_t bytes) noexcept : bytes_(bytes) {}
  std::size_t bytes_;
};

// Called when a request with a body of `body_bytes` goes to its handler.
void large_body_taken(std::size_t body_bytes) noexcept;

// Called once that request has been handled and its body freed: after a
// large one, returns the free memory of every arena to the system, at most a
// few times a second while large bodies keep coming, and always after the
// last one in flight.
void give_back_after(std::size_t body_bytes) noexcept;

}  // namespace kelto::server::net
