// The mappings under MappedVector.
#include "platform/mapped_vector.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace ulno::platform::mapped_detail {

void* map(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Where the kernel has huge pages, one fault backs 2 MiB of a long array.
  (void)::madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void* remap(void* p, std::size_t old_bytes, std::size_t new_bytes) {
  void* q = ::mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (q == MAP_FAILED) throw std::bad_alloc();
  (void)::madvise(q, new_bytes, MADV_HUGEPAGE);
  return q;
}

void unmap(void* p, std::size_t bytes) noexcept {
  (void)::munmap(p, bytes);
}

std::size_t page_round(std::size_t bytes) noexcept {
  static const std::size_t page = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
  }();
  return (bytes + page - 1) / page * page;
}

}  // namespace ulno::platform::mapped_detail
