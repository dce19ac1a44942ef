// The replacement global operator new and operator delete of the heap
// counter (heap_counter.hpp): malloc and free, with the count of allocations,
// the live bytes by malloc's usable size and their peak. Built alone as the
// object library ulno_heap_counter, never into ulno_test_support, so that a
// program has it exactly when it links that library.
#include "support/heap_counter.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace ulno_test::heap {
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> allocations{0};
}  // namespace ulno_test::heap

// GCC sees the free() below inlined into callers of new and takes it for a
// mismatch; here malloc and free are the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

void* counted_alloc(std::size_t n) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) return nullptr;
  using namespace ulno_test::heap;
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t now = live.fetch_add(size) + size;
  std::int64_t high = peak.load();
  while (now > high && !peak.compare_exchange_weak(high, now)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  ulno_test::heap::live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

// Every unaligned form is replaced, the nothrow ones too: the standard
// library takes std::stable_sort's buffer with nothrow new and gives it back
// with plain delete, and a sanitizer reports the pair when only one side is
// ours. The aligned forms stay the library's, which pairs them itself.
void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return counted_alloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return counted_alloc(n);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_free(p);
}
