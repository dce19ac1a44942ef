// Processors the process may use: the affinity mask, not the machine's
// processor count.
#include "platform/cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

namespace ulno::platform {
namespace platform_cpus_test {

TEST(UsableCpus, CountsTheAffinityMask) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &saved)) allowed.push_back(c);
  }
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(usable_cpus(), allowed.size());

  // What `taskset -c` does to a process: one, then two processors (where
  // the machine has two), whatever the machine's count.
  for (std::size_t want = 1; want <= 2 && want <= allowed.size(); ++want) {
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (std::size_t i = 0; i < want; ++i) CPU_SET(allowed[i], &narrow);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    EXPECT_EQ(usable_cpus(), want);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace platform_cpus_test
}  // namespace ulno::platform
