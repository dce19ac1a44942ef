#include "platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ulno::platform {

void prefault(const void* p, std::size_t n) noexcept {
#ifdef MADV_POPULATE_WRITE
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0 || n == 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto from = reinterpret_cast<std::uintptr_t>(p);
  if (from > UINTPTR_MAX - n) return;
  // Only whole pages: a page the range shares with other memory may hold
  // anything, and is faulted in by its first write as before.
  const std::uintptr_t begin = (from + page - 1) / page * page;
  const std::uintptr_t end = (from + n) / page * page;
  if (begin >= end) return;
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace ulno::platform
