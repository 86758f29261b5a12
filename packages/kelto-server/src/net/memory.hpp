#pragma once

// Memory a large request used is given back to the system once it is
// handled. The allocator keeps what a request freed in the arena of the
// thread that freed it, for that thread to use again; with one arena per
// thread the leftovers of a few large bodies add up to gigabytes that no
// other thread can use.

#include <cstddef>

namespace kelto::server::net {

// Lets the allocator use at most a few arenas however many threads serve:
// what a large request leaves in an arena then stays bounded by their number,
// not by the cores', and is used again by the next. Called once, at start.
void bound_allocator_arenas() noexcept;

// A body at least this large is worth giving back the memory it used.
inline constexpr std::size_t kLargeBodyBytes = 1'048'576;

// Called when a request with a body of `body_bytes` goes to its handler.
void large_body_taken(std::size_t body_bytes) noexcept;

// Called once that request has been handled and its body freed: after a
// large one, returns the free memory of every arena to the system, at most a
// few times a second while large bodies keep coming, and always after the
// last one in flight.
void give_back_after(std::size_t body_bytes) noexcept;

}  // namespace kelto::server::net
