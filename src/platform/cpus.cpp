// Processors in the affinity mask. The mask is read into a set sized for
// the kernel's processor count, doubled until the call accepts it, so that
// machines with more than CPU_SETSIZE (1024) processors count too.
#include "platform/cpus.hpp"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace ulno::platform {

namespace {

unsigned fallback() noexcept {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace

unsigned usable_cpus() noexcept {
  for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<unsigned>(size));
    if (set == nullptr) return fallback();
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<unsigned>(size));
    CPU_ZERO_S(bytes, set);
    const int rc = sched_getaffinity(0, bytes, set);
    const int err = errno;
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
    if (err != EINVAL) break;  // EINVAL: the set is smaller than the kernel's
  }
  return fallback();
}

}  // namespace ulno::platform
