// A slab: one immutable block of a column's encoded bytes, shared by
// reference count, with the counts the span tree sums over it.
//
// Copying a Slab copies its numbers and shares its bytes; the bytes are
// released with the last Slab that refers to them and never change.
// `SlabWeight` is the weight the span tree keeps for a slab or a subtree:
// item count, accumulated weight, least non-zero and greatest value weight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/invariant.hpp"
#include "tressel/aggregate.hpp"

namespace tressel::slab {

using aggregate::Acc;
using aggregate::Agg;

class Slab {
 public:
  // The empty slab: no bytes, every field 0.
  Slab() = default;

  // Takes the bytes; min and max start at 0 (compute_min_max fills them).
  static Slab make(std::vector<std::uint8_t> data, std::uint64_t len, Acc acc, std::int64_t abs) {
    Slab s;
    if (!data.empty()) s.data_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
    s.len_ = len;
    s.acc_ = acc;
    s.abs_ = abs;
    return s;
  }

  std::span<const std::uint8_t> bytes() const noexcept {
    if (!data_) return {};
    return {data_->data(), data_->size()};
  }
  std::size_t byte_len() const noexcept { return data_ ? data_->size() : 0; }
  std::uint64_t len() const noexcept { return len_; }
  Acc acc() const noexcept { return acc_; }
  Agg min() const noexcept { return min_; }
  Agg max() const noexcept { return max_; }
  std::int64_t abs() const noexcept { return abs_; }

  // Set once, for freshly built slabs, before they are shared.
  void set_min_max(Agg min, Agg max) noexcept {
    min_ = min;
    max_ = max;
  }

  // Bytes [start, end). REQUIRES: start <= end <= byte_len().
  std::span<const std::uint8_t> range(std::size_t start, std::size_t end) const {
    ULNO_ASSERT(start <= end && end <= byte_len(), "slab byte range out of bounds");
    return bytes().subspan(start, end - start);
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> data_;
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

  friend bool operator==(const SlabWeight&, const SlabWeight&) = default;
};

}  // namespace tressel::slab
