// A vector that holds its first N elements inline and moves them all to
// the heap only when it grows past N. Parsers use it for lists that are
// short in almost every input (column lists, dependencies), so the common
// case allocates nothing. It grows one element at a time like any vector:
// callers that fill it from input bytes push one element per item read,
// never reserve from a count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace ulno::base {

template <class T, std::size_t N>
requires(N > 0) class SmallVec {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  // User-provided, so that value-initialisation leaves the inline room
  // unwritten instead of zeroing it.
  SmallVec() noexcept {}  // NOLINT(modernize-use-equals-default)
  SmallVec(std::initializer_list<T> items) {
    for (const T& x : items) push_back(x);
  }
  SmallVec(const SmallVec& o) {
    for (const T& x : o) push_back(x);
  }
  SmallVec(SmallVec&& o) noexcept(std::is_nothrow_move_constructible_v<T>) { take(std::move(o)); }
  SmallVec& operator=(const SmallVec& o) {
    if (this != &o) {
      clear();
      for (const T& x : o) push_back(x);
    }
    return *this;
  }
  SmallVec& operator=(SmallVec&& o) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &o) {
      clear();
      take(std::move(o));
    }
    return *this;
  }
  ~SmallVec() { clear(); }

  T* data() noexcept { return spilled_ ? heap_.data() : inline_data(); }
  const T* data() const noexcept { return spilled_ ? heap_.data() : inline_data(); }
  std::size_t size() const noexcept { return spilled_ ? heap_.size() : n_; }
  bool empty() const noexcept { return size() == 0; }
  // Whether the elements live on the heap.
  bool spilled() const noexcept { return spilled_; }

  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size(); }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size(); }
  // REQUIRES: i < size().
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  // REQUIRES: !empty().
  T& back() noexcept { return data()[size() - 1]; }
  const T& back() const noexcept { return data()[size() - 1]; }

  void push_back(const T& x) { emplace_back(x); }
  void push_back(T&& x) { emplace_back(std::move(x)); }

  template <class... A>
  T& emplace_back(A&&... args) {
    if (!spilled_ && n_ < N) [[likely]] {
      T* p = ::new (static_cast<void*>(inline_data() + n_)) T(std::forward<A>(args)...);
      ++n_;
      return *p;
    }
    return emplace_back_heap(std::forward<A>(args)...);
  }

  // Inserts x before element i, moving the later elements up one place.
  // REQUIRES: i <= size().
  void insert(std::size_t i, T x) {
    emplace_back(std::move(x));
    std::rotate(begin() + i, end() - 1, end());
  }

  // Removes element i, moving the later elements down one place.
  // REQUIRES: i < size().
  void erase(std::size_t i) {
    std::move(begin() + i + 1, end(), begin() + i);
    pop_back();
  }

  // REQUIRES: !empty().
  void pop_back() noexcept {
    if (spilled_) {
      heap_.pop_back();
    } else {
      --n_;
      std::destroy_at(inline_data() + n_);
    }
  }

  void clear() noexcept {
    std::destroy_n(inline_data(), n_);
    n_ = 0;
    heap_.clear();
    spilled_ = false;
  }

  friend bool operator==(const SmallVec& a, const SmallVec& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  T* inline_data() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
  const T* inline_data() const noexcept {
    return std::launder(reinterpret_cast<const T*>(inline_));
  }

  // Past the inline room: kept out of line so the inline path stays small.
  template <class... A>
  [[gnu::noinline]] T& emplace_back_heap(A&&... args) {
    if (!spilled_) spill();
    return heap_.emplace_back(std::forward<A>(args)...);
  }

  // Moves the N inline elements to the heap, leaving room to double.
  void spill() {
    heap_.reserve(2 * N);
    for (std::size_t i = 0; i < n_; ++i) heap_.push_back(std::move(inline_data()[i]));
    std::destroy_n(inline_data(), n_);
    n_ = 0;
    spilled_ = true;
  }

  // REQUIRES: this is empty and inline.
  void take(SmallVec&& o) {
    if (o.spilled_) {
      heap_ = std::move(o.heap_);
      spilled_ = true;
    } else {
      std::uninitialized_move_n(o.inline_data(), o.n_, inline_data());
      n_ = o.n_;
    }
    o.clear();
  }

  alignas(T) std::byte inline_[N * sizeof(T)];
  std::size_t n_ = 0;  // inline elements, 0 once spilled
  bool spilled_ = false;
  std::vector<T> heap_;  // every element once spilled
};

}  // namespace ulno::base
