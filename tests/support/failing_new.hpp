// Allocation failure on demand: replaces the global operator new and
// operator delete with malloc and free, and while armed makes every request
// of at least a given size throw std::bad_alloc, as an allocation past an
// address-space limit does. Include it in exactly one file of a test program
// (it defines the replacements).
//
//   { ulno_test::FailLargeAllocations armed(64 << 10);  // 64 KiB and up fail
//     ... }                                               // disarmed again
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace ulno_test {

// 0: disarmed.
inline std::atomic<std::size_t> g_failing_size{0};

class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(std::size_t from) noexcept { g_failing_size.store(from); }
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
  ~FailLargeAllocations() { g_failing_size.store(0); }
};

}  // namespace ulno_test

// GCC sees the free() below inlined into callers of new and takes it for a
// mismatch; here malloc and free are the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  const std::size_t from = ulno_test::g_failing_size.load(std::memory_order_relaxed);
  if (from != 0 && n >= from) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The nothrow form too (std::get_temporary_buffer asks with it): every
// block this program frees with free() must come from malloc().
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  const std::size_t from = ulno_test::g_failing_size.load(std::memory_order_relaxed);
  if (from != 0 && n >= from) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
