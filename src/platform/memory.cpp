// Memory services: the heap settings of the tool's process, and pages
// backed ahead of their first writes.
#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/cancel.hpp"
#include "platform/memory_account.hpp"

namespace ulno::platform {

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// The room the heap takes at once at start-up, and the size of a huge page.
constexpr std::size_t kFirstRoom = 64 * kMiB;
constexpr std::uintptr_t kHugePage = 2 * kMiB;
// The most memory backed in one request between two looks at the cancel
// flag.
constexpr std::uintptr_t kPrefaultSlice = 8 * kMiB;

}  // namespace

void tune_heap() noexcept {
  // A page fault costs more than the work a load does on most of its
  // pages, and a note's load holds its memory only for a moment. So:
  // - one arena for every thread: the helper threads of a load draw on the
  //   pages the calling thread has already faulted in, and leave theirs to
  //   it;
  // - blocks below 32 MiB come from the heap (the default moves the
  //   boundary about, and a freed block above it is unmapped, to come back
  //   as fresh pages);
  // - freed heap is not given back by free() (the process ends after the
  //   export; every secret is wiped before its block is freed), only where
  //   a memory ceiling would otherwise be passed (memory_account.hpp) or a
  //   large note ends;
  // - the heap grows 64 MiB at once, now, and that room is marked for huge
  //   pages: one fault then backs 2 MiB where the kernel has them.
  (void)mallopt(M_ARENA_MAX, 1);
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(32 * kMiB));
  (void)mallopt(M_TRIM_THRESHOLD, INT_MAX);
  if (mallopt(M_TOP_PAD, static_cast<int>(kFirstRoom)) == 0) return;
  // A block the heap's top cannot hold makes the break grow by the block
  // and the pad; freed, it goes back to that room, the span the break moved
  // by.
  const auto from = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* grown = std::malloc(kMiB);
  const bool got = grown != nullptr;
  const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::free(grown);
  (void)mallopt(M_TOP_PAD, static_cast<int>(2 * kMiB));
  // Only when the break did move, by about the room asked for (the heap may
  // have taken mapped memory instead, when the break could not move).
  if (!got || from == UINTPTR_MAX || to == UINTPTR_MAX) return;
  if (from >= to || to - from > kFirstRoom + 4 * kMiB) return;
  const std::uintptr_t begin = (from + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t stop = to / kHugePage * kHugePage;
  if (begin < stop) (void)madvise(reinterpret_cast<void*>(begin), stop - begin, MADV_HUGEPAGE);
}

void release_free_heap() noexcept {
  memory_account::give_back_free_heap();
}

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
  // In slices, each a few milliseconds of the kernel's page clearing, so
  // that a cancel request is seen between them: backing the pages only
  // saves faults, and a run that stops needs none.
  for (std::uintptr_t at = begin; at < end;) {
    if (cancel_requested()) return;
    const std::uintptr_t len = std::min(kPrefaultSlice, end - at);
    (void)madvise(reinterpret_cast<void*>(at), len, MADV_POPULATE_WRITE);
    at += len;
  }
#else
  (void)p;
  (void)n;
#endif
}

void prefault_huge(const void* p, std::size_t n) noexcept {
  const auto from = reinterpret_cast<std::uintptr_t>(p);
  if (n == 0 || from > UINTPTR_MAX - n) return;
  const std::uintptr_t begin = (from + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t stop = (from + n) / kHugePage * kHugePage;
  if (begin < stop) (void)madvise(reinterpret_cast<void*>(begin), stop - begin, MADV_HUGEPAGE);
  prefault(p, n);
}

}  // namespace ulno::platform
