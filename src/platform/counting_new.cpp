// The program's global operator new and operator delete: malloc and free
// (aligned_alloc for the aligned forms), each block counted in the memory
// account (memory_account.hpp) by the allocator's usable size, so that a
// ceiling in force refuses a block that would pass it (std::bad_alloc, or
// null from the nothrow forms) as the system refuses one it cannot give.
//
// Built alone as the object library ulno_counting_new, never into a static
// library: a program replaces operator new at most once, so it has this one
// exactly when it links that library (the tool, the engine's tests, the
// benchmarks that report memory, the fuzzers).
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "platform/memory_account.hpp"

// GCC sees the free() below inlined into callers of new and takes it for a
// mismatch; here malloc and free are the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

namespace account = ulno::platform::memory_account;

// A block of at least `n` bytes (aligned to `align` when it is not 0), or
// null when the system or the ceiling refuses it. A large block is checked
// against the ceiling before it is taken, a small one after.
void* counted_alloc(std::size_t n, std::size_t align) noexcept {
  if (n == 0) n = 1;
  const bool large = n >= account::kGatherBytes;
  if (large && !account::take(n)) return nullptr;
  void* p = nullptr;
  if (align == 0) {
    p = std::malloc(n);
  } else if (n <= SIZE_MAX - align) {
    p = std::aligned_alloc(align, (n + align - 1) / align * align);
  }
  if (p == nullptr) {
    if (large) account::give_back(n);
    return nullptr;
  }
  const std::size_t usable = malloc_usable_size(p);
  if (large) {
    account::take_anyway(usable - n);
  } else if (!account::take(usable)) {
    std::free(p);
    return nullptr;
  }
  account::count_allocation();
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  account::give_back(malloc_usable_size(p));
  std::free(p);
}

void* counted_or_throw(std::size_t n, std::size_t align) {
  if (void* p = counted_alloc(n, align)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form is replaced, the nothrow and aligned ones too: the standard
// library takes std::stable_sort's buffer with nothrow new and gives it back
// with plain delete, and a sanitizer reports the pair when only one side is
// ours.
void* operator new(std::size_t n) {
  return counted_or_throw(n, 0);
}
void* operator new[](std::size_t n) {
  return counted_or_throw(n, 0);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return counted_alloc(n, 0);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return counted_alloc(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_alloc(n, static_cast<std::size_t>(a));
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
void operator delete(void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  counted_free(p);
}
