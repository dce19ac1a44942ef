// Counts the allocations of a program: replaces the global operator new and
// operator delete with malloc and free and counts each call of new. Include
// it in exactly one file of a test or benchmark program (it defines the
// replacements); read the count with `ulno_test::allocations()`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace ulno_test {

inline std::atomic<std::size_t> g_allocations{0};

inline std::size_t allocations() noexcept {
  return g_allocations.load(std::memory_order_relaxed);
}

}  // namespace ulno_test

// GCC sees the free() below inlined into callers of new and takes it for a
// mismatch; here malloc and free are the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ulno_test::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
