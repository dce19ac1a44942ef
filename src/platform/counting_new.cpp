// The program's global operator new and operator delete: malloc and free
// (aligned_alloc for the aligned forms), each block counted in the memory
// account (memory_account.hpp) by what the allocator holds for it, so that
// a ceiling in force refuses a block that would pass it (std::bad_alloc, or
// null from the nothrow forms) as the system refuses one it cannot give.
//
// Built alone as the object library ulno_counting_new, never into a static
// library: a program replaces operator new at most once, so it has this one
// exactly when it links that library (the tool, the engine's tests, the
// benchmarks that report memory, the fuzzers).
//
// What a block counts, and how both sides agree. Asking the allocator for a
// block's size costs a call on every new and every delete, so a small block
// (below kAskFrom, with no alignment asked) counts block_bytes(n) of the
// size asked: the chunk the C library's allocator takes for n (n and its
// 8-byte size field, rounded up to 16, at least 32 bytes). The sized
// delete, which gets the n that new was asked for, gives back the same.
// Every other block (large, aligned) counts block_bytes of the usable size
// the allocator reports, on both sides. An unsized delete of a small block
// (a delete[] of items without destructors) gives back block_bytes of the
// usable size, which is the same chunk (usable size = chunk - 8, and
// block_bytes rounds it back up), unless the allocator handed out a chunk
// 16 bytes larger than asked (a free chunk whose rest was too small to
// split off), which then counts 16 bytes fewer than the truth. Under a
// sanitizer the usable size is the size asked, and both sides agree
// exactly.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "platform/memory_account.hpp"

// GCC sees the free() below inlined into callers of new and takes it for a
// mismatch; here malloc and free are the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

namespace account = ulno::platform::memory_account;

// Below this size a block with no alignment asked is counted from the size
// asked; from it on (where the allocator may map a block apart, in pages),
// from the usable size it reports.
constexpr std::size_t kAskFrom = std::size_t{64} << 10;

constexpr std::size_t block_bytes(std::size_t n) noexcept {
  const std::size_t chunk = (n + 8 + 15) & ~std::size_t{15};
  return chunk < 32 ? 32 : chunk;
}

// The count of a block whose size is asked of the allocator.
std::size_t asked_bytes(void* p) noexcept {
  return block_bytes(malloc_usable_size(p));
}

// A block of at least `n` bytes, aligned to `align` (0: the default), or
// null when the system or the ceiling refuses it. A large block is checked
// against the ceiling before it is taken, a small one after.
void* counted_alloc_asked(std::size_t n, std::size_t align) noexcept {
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
  const std::size_t counted = asked_bytes(p);
  if (large) {
    // What the allocator gave beyond what was checked, and the block in the
    // count of allocations.
    account::take_anyway(counted - n);
    (void)account::take_block(0);
    return p;
  }
  if (account::take_block(counted)) return p;
  std::free(p);
  return nullptr;
}

void* counted_alloc(std::size_t n, std::size_t align) noexcept {
  if (align != 0 || n >= kAskFrom) return counted_alloc_asked(n == 0 ? 1 : n, align);
  // A block of 0 bytes is a chunk of the least size, block_bytes(0), as
  // the allocator gives for malloc(0) or malloc(1).
  void* p = std::malloc(n);
  if (p == nullptr) [[unlikely]] {
    if (n != 0 || (p = std::malloc(1)) == nullptr) return nullptr;
  }
  if (account::take_block(block_bytes(n))) [[likely]]
    return p;
  std::free(p);
  return nullptr;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  account::give_back(asked_bytes(p));
  std::free(p);
}

void counted_free_sized(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  if (n >= kAskFrom) {
    counted_free(p);
    return;
  }
  account::give_back_block(block_bytes(n));
  std::free(p);
}

void* counted_or_throw(std::size_t n, std::size_t align) {
  if (void* p = counted_alloc(n, align)) [[likely]]
    return p;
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
void operator delete(void* p, std::size_t n) noexcept {
  counted_free_sized(p, n);
}
void operator delete[](void* p, std::size_t n) noexcept {
  counted_free_sized(p, n);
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
