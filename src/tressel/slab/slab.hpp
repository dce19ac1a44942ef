// A slab: one immutable block of a column's encoded bytes, shared by
// reference count, with the counts the span tree sums over it.
//
// Copying a Slab copies its numbers and shares its bytes; the bytes are
// released with the last Slab that refers to them and never change.
// Storage: one allocation holds a reference count, its size and the bytes
// (`SlabBuffer`). A slab is a range [offset, offset + size) of a buffer:
// `make` gives each slab a buffer of its own; a column loaded at once keeps
// all its slabs in one buffer (`SlabBuffer::create`, `Slab::share`), so that
// a slab costs its record and its bytes, nothing more. A buffer's bytes are
// overwritten with zeros before it is freed: a loaded document's columns
// hold the decrypted text of a note.
// `SlabWeight` is the weight the span tree keeps for a slab or a subtree:
// item count, accumulated weight, least non-zero and greatest value weight.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/invariant.hpp"
#include "base/quote.hpp"
#include "base/secret.hpp"
#include "tressel/aggregate.hpp"

namespace tressel::slab {

using aggregate::Acc;
using aggregate::Agg;

// A reference-counted byte buffer in one allocation: the header, then the
// bytes. Written only by whoever created it, before it is shared.
class SlabBuffer {
 public:
  // A buffer of `size` bytes (uninitialised) with one reference, owned by
  // the caller until passed to `release`. REQUIRES: size > 0.
  static SlabBuffer* create(std::size_t size) {
    ULNO_ASSERT(size > 0 && size <= std::numeric_limits<std::size_t>::max() - sizeof(SlabBuffer),
                "slab buffer size out of range");
    void* mem = ::operator new(sizeof(SlabBuffer) + size);
    return ::new (mem) SlabBuffer(size);
  }

  std::uint8_t* data() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* data() const noexcept {
    return reinterpret_cast<const std::uint8_t*>(this + 1);
  }
  std::size_t size() const noexcept { return size_; }

  void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; with the last, zeroes the bytes and frees the
  // buffer.
  static void release(SlabBuffer* b) noexcept {
    if (b != nullptr && b->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      ulno::base::secure_wipe(b->data(), b->size_);
      b->~SlabBuffer();
      ::operator delete(static_cast<void*>(b));
    }
  }

 private:
  explicit SlabBuffer(std::size_t size) noexcept : size_(size) {}

  std::atomic<std::size_t> refs_{1};
  std::size_t size_;
};

class Slab {
 public:
  // The empty slab: no bytes, every field 0.
  Slab() = default;

  Slab(const Slab& o) noexcept
      : buf_(o.buf_),
        offset_(o.offset_),
        size_(o.size_),
        len_(o.len_),
        acc_(o.acc_),
        min_(o.min_),
        max_(o.max_),
        abs_(o.abs_) {
    if (buf_ != nullptr) buf_->retain();
  }
  Slab(Slab&& o) noexcept
      : buf_(std::exchange(o.buf_, nullptr)),
        offset_(o.offset_),
        size_(o.size_),
        len_(o.len_),
        acc_(o.acc_),
        min_(o.min_),
        max_(o.max_),
        abs_(o.abs_) {
    o.offset_ = 0;
    o.size_ = 0;
  }
  Slab& operator=(const Slab& o) noexcept {
    Slab copy(o);
    swap(copy);
    return *this;
  }
  Slab& operator=(Slab&& o) noexcept {
    Slab moved(std::move(o));
    swap(moved);
    return *this;
  }
  ~Slab() { SlabBuffer::release(buf_); }

  // Takes the bytes (copied into a buffer of their own); min and max start
  // at 0 (compute_min_max fills them).
  static Slab make(const std::vector<std::uint8_t>& data, std::uint64_t len, Acc acc,
                   std::int64_t abs) {
    return copy_of(data, len, acc, abs);
  }
  static Slab copy_of(std::span<const std::uint8_t> data, std::uint64_t len, Acc acc,
                      std::int64_t abs) {
    Slab s;
    if (!data.empty()) {
      SlabBuffer* b = SlabBuffer::create(data.size());
      std::memcpy(b->data(), data.data(), data.size());
      s.buf_ = b;
      s.offset_ = 0;
      s.size_ = data.size() < kWhole ? static_cast<std::uint32_t>(data.size()) : kWhole;
    }
    s.len_ = len;
    s.acc_ = acc;
    s.abs_ = abs;
    return s;
  }

  // A slab viewing bytes [offset, offset + size) of buf, taking a new
  // reference to it; min and max start at 0. REQUIRES: size > 0, the range
  // lies in buf, and offset and size are below 2^32 - 1.
  static Slab share(SlabBuffer* buf, std::size_t offset, std::size_t size, std::uint64_t len,
                    Acc acc, std::int64_t abs) {
    ULNO_ASSERT(buf != nullptr && size > 0 && offset < kWhole && size < kWhole &&
                    offset <= buf->size() && size <= buf->size() - offset,
                "shared slab range out of bounds");
    Slab s;
    buf->retain();
    s.buf_ = buf;
    s.offset_ = static_cast<std::uint32_t>(offset);
    s.size_ = static_cast<std::uint32_t>(size);
    s.len_ = len;
    s.acc_ = acc;
    s.abs_ = abs;
    return s;
  }

  // The largest offset and size `share` takes.
  static constexpr std::size_t kMaxShared = std::numeric_limits<std::uint32_t>::max() - 1;

  std::span<const std::uint8_t> bytes() const noexcept {
    if (buf_ == nullptr) return {};
    return {buf_->data() + offset_, byte_len()};
  }
  std::size_t byte_len() const noexcept {
    if (buf_ == nullptr) return 0;
    return size_ != kWhole ? size_ : buf_->size();
  }
  std::uint64_t len() const noexcept { return len_; }
  Acc acc() const noexcept { return acc_; }
  Agg min() const noexcept { return min_; }
  Agg max() const noexcept { return max_; }
  std::int64_t abs() const noexcept { return abs_; }

  // The buffer holding the bytes (none for the empty slab); slabs that share
  // one give the same pointer. For accounting of memory held.
  const SlabBuffer* buffer() const noexcept { return buf_; }

  // Set once, for freshly built slabs, before they are shared.
  void set_min_max(Agg min, Agg max) noexcept {
    min_ = min;
    max_ = max;
  }

  // Debug form: Slab { data: [0, 3], len: 3, acc: Acc(0), min: Agg(None),
  // max: Agg(None), abs: 0 }.
  std::string debug() const {
    return "Slab { data: " + ulno::base::byte_list(bytes()) + ", len: " + std::to_string(len_) +
           ", acc: " + aggregate::debug_acc(acc_) + ", min: " + aggregate::debug_agg(min_) +
           ", max: " + aggregate::debug_agg(max_) + ", abs: " + std::to_string(abs_) + " }";
  }

  // Bytes [start, end). REQUIRES: start <= end <= byte_len().
  std::span<const std::uint8_t> range(std::size_t start, std::size_t end) const {
    ULNO_ASSERT(start <= end && end <= byte_len(), "slab byte range out of bounds");
    return bytes().subspan(start, end - start);
  }

 private:
  // size_ of a slab that views the whole of its own buffer, however large.
  static constexpr std::uint32_t kWhole = std::numeric_limits<std::uint32_t>::max();

  void swap(Slab& o) noexcept {
    std::swap(buf_, o.buf_);
    std::swap(offset_, o.offset_);
    std::swap(size_, o.size_);
    std::swap(len_, o.len_);
    std::swap(acc_, o.acc_);
    std::swap(min_, o.min_);
    std::swap(max_, o.max_);
    std::swap(abs_, o.abs_);
  }

  SlabBuffer* buf_ = nullptr;
  std::uint32_t offset_ = 0;
  std::uint32_t size_ = 0;
  std::uint64_t len_ = 0;
  Acc acc_ = 0;
  Agg min_ = 0;
  Agg max_ = 0;
  std::int64_t abs_ = 0;
};

struct SlabWeight {
  std::uint64_t pos = 0;
  Acc acc = 0;
  Agg min = 0;
  Agg max = 0;

  static SlabWeight alloc(const Slab& s) noexcept { return {s.len(), s.acc(), s.min(), s.max()}; }

  // Folds `other` into this weight: counts add, 0 never wins the min.
  void unite(const SlabWeight& other) noexcept {
    pos += other.pos;
    acc += other.acc;
    min = aggregate::fold_min(min, other.min);
    max = aggregate::fold_max(max, other.max);
  }

  // Takes `removed` (a part of this weight) away in place when it cannot have
  // held this weight's least or greatest bound: counts subtract, the acc
  // floored at 0. False, changing nothing, when the bounds need a recount.
  bool try_subtract(const SlabWeight& removed) noexcept {
    const bool max_stays = removed.max == 0 || max > removed.max;
    const bool min_stays = removed.min == 0 || (min != 0 && min < removed.min);
    if (!max_stays || !min_stays) return false;
    pos -= removed.pos;
    acc = acc >= removed.acc ? acc - removed.acc : 0;
    return true;
  }

  // Debug form: SlabWeight { pos: 3, acc: Acc(6), min: Agg(Some(1)), max: Agg(Some(5)) }.
  std::string debug() const {
    return "SlabWeight { pos: " + std::to_string(pos) + ", acc: " + aggregate::debug_acc(acc) +
           ", min: " + aggregate::debug_agg(min) + ", max: " + aggregate::debug_agg(max) + " }";
  }

  friend bool operator==(const SlabWeight&, const SlabWeight&) = default;
};

// Moves the bytes of consecutive slabs into shared buffers, one per run of
// slabs whose bytes fit `Slab::share`; numbers and bytes stay as they were.
// A slab too large to share keeps its own buffer.
inline void pool_bytes(std::span<Slab> slabs) {
  std::size_t i = 0;
  while (i < slabs.size()) {
    std::size_t total = 0;
    std::size_t j = i;
    while (j < slabs.size() && slabs[j].byte_len() > 0 &&
           slabs[j].byte_len() <= Slab::kMaxShared - total) {
      total += slabs[j].byte_len();
      ++j;
    }
    if (j - i < 2) {
      i = j == i ? i + 1 : j;
      continue;
    }
    SlabBuffer* buf = SlabBuffer::create(total);
    std::size_t at = 0;
    for (std::size_t k = i; k < j; ++k) {
      const auto b = slabs[k].bytes();
      std::memcpy(buf->data() + at, b.data(), b.size());
      Slab s = Slab::share(buf, at, b.size(), slabs[k].len(), slabs[k].acc(), slabs[k].abs());
      s.set_min_max(slabs[k].min(), slabs[k].max());
      slabs[k] = std::move(s);
      at += b.size();
    }
    SlabBuffer::release(buf);
    i = j;
  }
}

}  // namespace tressel::slab
