// MappedVector: a growable array of plain values in memory mapped for it
// alone, grown in place by the kernel (mremap) rather than copied.
//
// A std::vector that grows copies its items into a block twice as large
// and frees the old one: while it does, both blocks are held, and a load
// that fills an array of hundreds of megabytes peaks at two and a half
// times it. Here growing remaps the same pages to a larger range: nothing
// is copied, and only the pages written take memory.
//
// A small array (room for at most kHeapBytes) sits in a block of the heap
// instead: a mapping of its own costs two system calls and a page fault,
// more than the whole use of most small arrays, where a heap block reuses
// memory the process already holds. It moves to a mapping, once, when it
// grows past that.
//
// Only for trivially copyable items (they are moved by the kernel, bytes
// as they are). A heap block is counted in the memory account
// (memory_account.hpp) whole, as the heap's, the pages of a mapping as
// they are written into, as pages mapped apart; an allocation the system
// or the account's ceiling refuses throws std::bad_alloc, as a vector's
// would. Pointers into the array stay valid only until it grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "platform/memory.hpp"

namespace ulno::platform {

// The bytes that mapped vectors hold now (what they keep resident): the
// heap block of each small array, whole, and the pages of each mapping
// written into or backed ahead of the writes, less those discarded. The
// memory account (memory_account.hpp) holds the same bytes apart by kind:
// a heap block as the heap's (take, gathered with the thread's other heap
// counts), the pages of a mapping as pages mapped apart from the heap
// (take_pages, which go in at once).
std::size_t mapped_bytes() noexcept;

namespace mapped_detail {

// A fresh anonymous mapping of `bytes`, marked for huge pages when it is
// long (32 MiB or more); throws std::bad_alloc when refused.
void* map(std::size_t bytes);
// The mapping at `p` of `old_bytes` grown to `new_bytes`, moved where the
// kernel finds room; throws std::bad_alloc when refused (`p` then stays).
void* remap(void* p, std::size_t old_bytes, std::size_t new_bytes);
void unmap(void* p, std::size_t bytes) noexcept;
// `bytes` rounded up to whole pages.
std::size_t page_round(std::size_t bytes) noexcept;
// Counts `bytes` more of a mapping's pages as held (mapped_bytes and the
// memory account); false, counting nothing, when the account refuses them.
[[nodiscard]] bool counted(std::size_t bytes) noexcept;
// The same; throws std::bad_alloc when refused.
void count_held(std::size_t bytes);
// Counts `bytes` fewer.
void count_released(std::size_t bytes) noexcept;
// How far ahead of its last item an array is backed with pages.
inline constexpr std::size_t kAheadBytes = std::size_t{256} << 10;
// The most room an array takes in a heap block; past it, a mapping.
inline constexpr std::size_t kHeapBytes = std::size_t{128} << 10;
// The heap block `p` of `old_bytes` (null: none) resized to `new_bytes`,
// its first bytes kept, both counted; throws std::bad_alloc, nothing
// changed, when refused.
void* heap_resize(void* p, std::size_t old_bytes, std::size_t new_bytes);
// Frees the heap block `p` of `bytes` (null: none) and its count.
void heap_free(void* p, std::size_t bytes) noexcept;
// The first `used` bytes of the heap block `p` of `old_bytes` moved into a
// fresh mapping of `new_bytes`, whose first `held` bytes are counted and
// backed with pages first; the block freed. Throws std::bad_alloc, nothing
// changed, when refused. REQUIRES: used <= held <= new_bytes.
void* heap_to_mapping(void* p, std::size_t old_bytes, std::size_t used, std::size_t new_bytes,
                      std::size_t held);
// Gives the whole pages inside [p, p + bytes) back to the kernel (they
// read as zeros if touched again); their bytes. REQUIRES: p starts a page.
std::size_t discard(void* p, std::size_t bytes) noexcept;

}  // namespace mapped_detail

template <class T>
class MappedVector {
  static_assert(std::is_trivially_copyable_v<T>, "a mapped vector's items move as bytes");
  static_assert(alignof(T) <= alignof(std::max_align_t), "a heap block aligns its items");

 public:
  MappedVector() noexcept = default;
  MappedVector(const MappedVector&) = delete;
  MappedVector& operator=(const MappedVector&) = delete;
  MappedVector(MappedVector&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        bytes_(std::exchange(o.bytes_, 0)),
        counted_(std::exchange(o.counted_, 0)),
        discarded_(std::exchange(o.discarded_, 0)) {}
  MappedVector& operator=(MappedVector&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      bytes_ = std::exchange(o.bytes_, 0);
      counted_ = std::exchange(o.counted_, 0);
      discarded_ = std::exchange(o.discarded_, 0);
    }
    return *this;
  }
  ~MappedVector() { release(); }

  // A new array of `n` items of zero bytes (fresh pages, backed ahead as
  // for writes), for a table filled at scattered places.
  static MappedVector zeros(std::size_t n) {
    MappedVector v;
    v.reserve(n);
    v.size_ = n;
    if (v.on_heap()) {
      if (n > 0) __builtin_memset(static_cast<void*>(v.data_), 0, n * sizeof(T));
    } else if (n > 0) {
      v.hold();
    }
    return v;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return bytes_ / sizeof(T); }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }
  operator std::span<T>() noexcept { return {data_, size_}; }              // NOLINT: a view
  operator std::span<const T>() const noexcept { return {data_, size_}; }  // NOLINT: a view

  // Room for at least `n` items.
  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const std::size_t want = n * sizeof(T);
    if (want <= mapped_detail::kHeapBytes) {
      // A heap block grows at least twofold (callers reserve a little more
      // again and again), and is counted whole as it is taken.
      const std::size_t room =
          std::max(want, std::min(2 * bytes_, mapped_detail::kHeapBytes) / sizeof(T) * sizeof(T));
      data_ = static_cast<T*>(mapped_detail::heap_resize(data_, bytes_, room));
      bytes_ = room;
      counted_ = room;
      return;
    }
    const std::size_t bytes = mapped_detail::page_round(want);
    if (on_heap() && data_ != nullptr) {
      const std::size_t used = size_ * sizeof(T);
      const std::size_t held =
          std::min(bytes, mapped_detail::page_round(used) + mapped_detail::kAheadBytes);
      data_ = static_cast<T*>(mapped_detail::heap_to_mapping(data_, bytes_, used, bytes, held));
      counted_ = held;
    } else {
      data_ = static_cast<T*>(data_ == nullptr ? mapped_detail::map(bytes)
                                               : mapped_detail::remap(data_, bytes_, bytes));
    }
    bytes_ = bytes;
  }
  void push_back(const T& v) {
    if (size_ == capacity()) reserve(size_ < kFirstItems ? kFirstItems : size_ * 2);
    data_[size_++] = v;
    if (size_ * sizeof(T) > counted_) hold();
  }
  // Appends `n` items copied from `p`.
  void append(const T* p, std::size_t n) {
    if (n > capacity() - size_) reserve(std::max(size_ + n, size_ * 2));
    if (n > 0) __builtin_memcpy(data_ + size_, p, n * sizeof(T));
    size_ += n;
    if (size_ * sizeof(T) > counted_) hold();
  }
  // Gives back the memory of the items before `n` (whole pages only),
  // which the caller will not read again: size and capacity stay, and the
  // items read as zero bytes if read. For an array read once from the
  // front, so that it holds less while something else grows.
  void discard_front(std::size_t n) noexcept {
    // A heap block is small, and its pages may be shared with other blocks.
    if (data_ == nullptr || on_heap() || n == 0) return;
    const std::size_t gone = mapped_detail::discard(data_, std::min(n, size_) * sizeof(T));
    if (gone <= discarded_) return;
    mapped_detail::count_released(gone - discarded_);
    discarded_ = gone;
  }
  // Drops the items from `n` on. REQUIRES: n <= size().
  void truncate(std::size_t n) noexcept { size_ = n; }
  void clear() noexcept { size_ = 0; }

 private:
  // The room the first item takes: a few kilobytes (a heap block).
  static constexpr std::size_t kFirstItems = sizeof(T) >= 4096 ? 1 : 4096 / sizeof(T);

  // Whether the array sits in a heap block (or has no room yet).
  bool on_heap() const noexcept { return bytes_ <= mapped_detail::kHeapBytes; }
  void release() noexcept {
    if (on_heap()) {
      mapped_detail::heap_free(data_, bytes_);
    } else {
      mapped_detail::unmap(data_, bytes_);
      mapped_detail::count_released(counted_ - discarded_);
    }
    data_ = nullptr;
    size_ = 0;
    bytes_ = 0;
    counted_ = 0;
    discarded_ = 0;
  }
  // Counts the pages written into since the last count, and backs the
  // next stretch of the array with pages in one call, ahead of the writes
  // that fill it (one fault a page costs more, many times over). A count
  // the memory account refuses throws std::bad_alloc; the items written
  // stay (the array is released whole as the exception passes).
  void hold() {
    const std::size_t to =
        std::min(bytes_, mapped_detail::page_round(size_ * sizeof(T)) + mapped_detail::kAheadBytes);
    mapped_detail::count_held(to - counted_);
    prefault(reinterpret_cast<std::uint8_t*>(data_) + counted_, to - counted_);
    counted_ = to;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t bytes_ = 0;      // mapped, or the heap block's
  std::size_t counted_ = 0;    // of which written into (a heap block: all), counted
  std::size_t discarded_ = 0;  // given back from the front (no longer counted)
};

}  // namespace ulno::platform
