// What a test or benchmark program holds, read from the memory account
// (src/platform/memory_account.hpp): the heap through the counting operator
// new, which the program links as ulno_counting_new, and the pages of the
// mapped arrays. In a program without the counting operator new only the
// mapped arrays are counted.
//
// Measuring one call:
//   const ulno_test::HeapMark m = ulno_test::heap_mark();  // peak := held
//   run();
//   m.peak_bytes(), m.held_bytes(), m.allocations()        // since the mark
// Counting allocations in a hot loop without touching the peak:
//   const std::int64_t before = ulno_test::heap_allocations();
// The figures are exact for the calling thread; helper threads' counts
// reach the account a quarter of a megabyte at a time, and when they end.
#pragma once

#include <cstdint>

#include "platform/memory_account.hpp"

namespace ulno_test {

inline std::int64_t heap_allocations() noexcept {
  return ulno::platform::memory_account::allocations();
}

// The account as it stood at a mark.
struct HeapMark {
  std::int64_t live = 0;
  std::int64_t count = 0;

  // The most bytes held at once since the mark, over what was held then.
  std::int64_t peak_bytes() const { return ulno::platform::memory_account::peak() - live; }
  // The bytes held now, over what was held at the mark.
  std::int64_t held_bytes() const { return ulno::platform::memory_account::held() - live; }
  std::int64_t allocations() const { return heap_allocations() - count; }
};

// Takes a mark and restarts the peak from the bytes held.
inline HeapMark heap_mark() {
  ulno::platform::memory_account::reset_peak();
  return HeapMark{ulno::platform::memory_account::held(), heap_allocations()};
}

// Whether work that freed all it took left the account where it stood
// (`before`, read as it started). An unsized delete of a small block gives
// back the chunk the allocator holds for it, which can be 16 bytes more
// than its new counted (a chunk handed out whole because what was left of
// it was too small to split off: src/platform/counting_new.cpp). Outside the
// sanitizers the account may so end a little below where it stood, never
// above; a block kept counts at least 32 bytes. Under them it is exact.
inline bool gave_back_all(std::int64_t before, std::int64_t after) {
#if defined(__SANITIZE_ADDRESS__)
  return after == before;
#else
  constexpr std::int64_t kUnsizedDeletes = 4096;  // bytes, 256 such chunks
  return after <= before && before - after <= kUnsizedDeletes;
#endif
}

}  // namespace ulno_test
