// Heap accounting for the memory figures of a benchmark program: replaces the
// global operator new and operator delete with malloc and free, and keeps the
// live bytes (malloc's usable size of each block), their peak and the number
// of allocations. Include it in exactly one file of a benchmark program (it
// defines the replacements).
//
// Measuring the peak of one call:
//   const ulno_bench::HeapMark m = ulno_bench::heap_mark();  // peak := live
//   run();
//   m.peak_bytes(), m.held_bytes(), m.allocations()          // since the mark
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ulno_bench {

inline std::atomic<std::int64_t> g_heap_live{0};
inline std::atomic<std::int64_t> g_heap_peak{0};
inline std::atomic<std::int64_t> g_heap_count{0};

// The heap as it stood at a mark; the peak restarts from the live bytes.
struct HeapMark {
  std::int64_t live = 0;
  std::int64_t count = 0;

  std::int64_t peak_bytes() const { return g_heap_peak.load() - live; }
  std::int64_t held_bytes() const { return g_heap_live.load() - live; }
  std::int64_t allocations() const { return g_heap_count.load() - count; }
};

inline HeapMark heap_mark() {
  const HeapMark m{g_heap_live.load(), g_heap_count.load()};
  g_heap_peak.store(m.live);
  return m;
}

}  // namespace ulno_bench

// GCC sees the free() below inlined into callers of new and takes it for a
// mismatch; here malloc and free are the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  ulno_bench::g_heap_count.fetch_add(1, std::memory_order_relaxed);
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t live = ulno_bench::g_heap_live.fetch_add(size) + size;
  std::int64_t peak = ulno_bench::g_heap_peak.load();
  while (live > peak && !ulno_bench::g_heap_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  ulno_bench::g_heap_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
