#include <sched.h>

#include <gtest/gtest.h>

#include "kelto/server/server.hpp"

namespace {

// The worker count follows the affinity mask, as taskset or a container's
// cpuset narrows it, not the machine's core count.
TEST(UsableCores, FollowTheAffinityMask) {
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
  EXPECT_EQ(kelto::server::usable_cores(), static_cast<unsigned>(CPU_COUNT(&original)));

  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const unsigned narrowed = kelto::server::usable_cores();
  ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
  EXPECT_EQ(narrowed, 1U);
}

}  // namespace
