// Peak heap bytes for a benchmark program: replaces the global operator new
// and delete to keep the live byte count (malloc's usable sizes) and its
// peak. Include from one file per program only.
//
// Use: store live() into peak, run the code, and peak - that live count is
// the most it held at once.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ulno_bench::heap {
inline std::atomic<std::int64_t> live{0};
inline std::atomic<std::int64_t> peak{0};
}  // namespace ulno_bench::heap

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t now = ulno_bench::heap::live.fetch_add(size) + size;
  std::int64_t peak = ulno_bench::heap::peak.load();
  while (now > peak && !ulno_bench::heap::peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr)
    ulno_bench::heap::live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
