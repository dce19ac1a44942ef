// The heap counter of a test or benchmark program. heap_counter.cpp replaces
// the global operator new and operator delete with malloc and free and keeps,
// for every block, the count of allocations, the live bytes (malloc's usable
// size of each block) and their peak. It is built as the object library
// ulno_heap_counter: a program gets the replacement by linking that library,
// and only then, since a global operator new may be replaced once per
// program. The counters are defined there too, so a program that includes
// this header without linking it does not link.
//
// Measuring one call:
//   const ulno_test::HeapMark m = ulno_test::heap_mark();  // peak := live
//   run();
//   m.peak_bytes(), m.held_bytes(), m.allocations()        // since the mark
// Counting allocations in a hot loop without touching the peak:
//   const std::int64_t before = ulno_test::heap_allocations();
#pragma once

#include <atomic>
#include <cstdint>

namespace ulno_test {

namespace heap {
extern std::atomic<std::int64_t> live;         // bytes held now
extern std::atomic<std::int64_t> peak;         // most bytes held since the last mark
extern std::atomic<std::int64_t> allocations;  // calls of operator new so far
}  // namespace heap

inline std::int64_t heap_allocations() noexcept {
  return heap::allocations.load(std::memory_order_relaxed);
}

// The heap as it stood at a mark.
struct HeapMark {
  std::int64_t live = 0;
  std::int64_t count = 0;

  // The most bytes held at once since the mark, over what was live then.
  std::int64_t peak_bytes() const { return heap::peak.load() - live; }
  // The bytes held now, over what was live at the mark.
  std::int64_t held_bytes() const { return heap::live.load() - live; }
  std::int64_t allocations() const { return heap_allocations() - count; }
};

// Takes a mark and restarts the peak from the live bytes.
inline HeapMark heap_mark() {
  const HeapMark m{heap::live.load(), heap_allocations()};
  heap::peak.store(m.live);
  return m;
}

}  // namespace ulno_test
