// The heap blocks and mappings under MappedVector.
#include "platform/mapped_vector.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/memory_account.hpp"

namespace ulno::platform {

namespace {

std::atomic<std::size_t> g_mapped{0};

// A small array's heap block is counted as the heap's (its memory stays
// with the heap when freed), a mapping's pages as pages mapped apart.
void heap_counted(std::size_t bytes) {
  if (!memory_account::take(bytes)) throw std::bad_alloc();
  g_mapped.fetch_add(bytes, std::memory_order_relaxed);
}

void heap_released(std::size_t bytes) noexcept {
  memory_account::give_back(bytes);
  g_mapped.fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace

bool mapped_detail::counted(std::size_t bytes) noexcept {
  if (bytes == 0) return true;
  if (!memory_account::take_pages(bytes)) return false;
  g_mapped.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void mapped_detail::count_held(std::size_t bytes) {
  if (!counted(bytes)) throw std::bad_alloc();
}

void mapped_detail::count_released(std::size_t bytes) noexcept {
  if (bytes == 0) return;
  memory_account::give_back_pages(bytes);
  g_mapped.fetch_sub(bytes, std::memory_order_relaxed);
}

std::size_t mapped_bytes() noexcept {
  return g_mapped.load(std::memory_order_relaxed);
}

}  // namespace ulno::platform

namespace ulno::platform::mapped_detail {

namespace {

// From this size on an array is backed by huge pages where the kernel has
// them: one fault then backs 2 MiB of it. Below it a huge page would mostly
// stand empty (an array's last page is its padding).
constexpr std::size_t kHugeFrom = std::size_t{32} << 20;

void* huge_if_long(void* p, std::size_t bytes) noexcept {
  if (bytes >= kHugeFrom) (void)::madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

}  // namespace

void* map(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return huge_if_long(p, bytes);
}

void* remap(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  void* q = ::mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (q == MAP_FAILED) throw std::bad_alloc();
  return huge_if_long(q, new_bytes);
}

void* heap_resize(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  heap_counted(new_bytes);
  void* q = std::realloc(p, new_bytes);
  if (q == nullptr) {
    heap_released(new_bytes);
    throw std::bad_alloc();
  }
  heap_released(old_bytes);
  return q;
}

void heap_free(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  std::free(p);
  heap_released(bytes);
}

void* heap_to_mapping(void* p, std::size_t old_bytes, std::size_t used, std::size_t new_bytes,
                      std::size_t held) {
  void* q = map(new_bytes);
  if (!counted(held)) {
    unmap(q, new_bytes);
    throw std::bad_alloc();
  }
  prefault(q, held);
  __builtin_memcpy(q, p, used);
  heap_free(p, old_bytes);
  return q;
}

void unmap(void* p, std::size_t bytes) noexcept {
  (void)::munmap(p, bytes);
}

std::size_t discard(void* p, std::size_t bytes) noexcept {
  // Only whole pages: the mapping starts on one, and the last page holds
  // items still wanted.
  const std::size_t page = page_round(1);
  const std::size_t whole = bytes / page * page;
  if (whole > 0) (void)::madvise(p, whole, MADV_DONTNEED);
  return whole;
}

std::size_t page_round(std::size_t bytes) noexcept {
  static const std::size_t page = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
  }();
  return (bytes + page - 1) / page * page;
}

}  // namespace ulno::platform::mapped_detail
