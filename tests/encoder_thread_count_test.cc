// The encoder's thread count comes from the processors the process may run
// on (its affinity mask), not from the processors the machine has.
#include <gtest/gtest.h>
#include <sched.h>

#include "platform/processors.h"

namespace kx7 {
namespace {

// The mask is per thread; the test narrows its own and puts it back.
TEST(UsableProcessors, FollowTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&original)));

  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_processors(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

}  // namespace
}  // namespace kx7
