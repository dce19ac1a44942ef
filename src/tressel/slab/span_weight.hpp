// What the span tree asks of its weight type, and the search tests it runs.
//
// A span tree (tree.hpp) caches, in every node, the combined weight of the
// elements below it. The weight type says how one element weighs (`alloc`)
// and how two weights combine (`unite`, the union of two weights); the tree
// never looks inside a weight otherwise. The searches look inside through
// the tests below, which each need only the fields they read.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace tressel::slab::tree {

// A weight W over elements E.
//   W{}               the weight of nothing; a new node holds it.
//   W::alloc(e)       the weight of one element (a W, or a reference to one
//                     the element keeps, valid while the element lives).
//   w.unite(o)        folds o into w. The tree relies on W{} being neutral
//                     and on union being associative; it keeps in-order
//                     order when it unites, so a weight may also depend on
//                     order.
//   w == o            used by the tree's own check against a recount.
template <class W, class E>
concept SpanWeight = std::default_initializable<W> && std::copyable<W> &&
    std::equality_comparable<W> && requires(W& w, const W& o, const E& e) {
  { W::alloc(e) } -> std::convertible_to<const W&>;
  w.unite(o);
};

// A weight that counts the items of the elements it covers in `pos`.
template <class W>
concept PositionWeight = requires(const W& w) {
  { w.pos } -> std::convertible_to<std::size_t>;
};

// A weight with an accumulated weight `acc` and the bounds `min` and `max`
// of the values it covers (0 meaning none).
template <class W>
concept BoundedWeight = requires(const W& w) {
  { w.acc } -> std::convertible_to<std::uint64_t>;
  { w.min } -> std::convertible_to<std::uint32_t>;
  { w.max } -> std::convertible_to<std::uint32_t>;
};

// Search tests. The walk hands each test the weight of everything before a
// candidate (a subtree or one element) and the candidate's own weight, and
// enters a subtree or takes an element when the test holds.
template <class T, class W>
concept SpanTest = std::predicate<T&, const W&, const W&>;

// Finds the element that holds item number `target`: the first whose running
// item count passes it. Elements without items never pass.
struct ByPos {
  std::size_t target;
  template <PositionWeight W>
  bool operator()(const W& before, const W& own) const {
    return target < static_cast<std::size_t>(before.pos) + static_cast<std::size_t>(own.pos);
  }
};

// Finds the element in which the accumulated weight passes `target`.
struct ByAcc {
  std::uint64_t target;
  template <BoundedWeight W>
  bool operator()(const W& before, const W& own) const {
    return target < static_cast<std::uint64_t>(before.acc) + static_cast<std::uint64_t>(own.acc);
  }
};

// Passes every subtree and element whose bounds can hold the value weight
// `target`. A candidate without bounds (`min` 0) never passes, not even for
// target 0.
struct InValueRange {
  std::uint32_t target;
  template <BoundedWeight W>
  bool operator()(const W& /*before*/, const W& own) const {
    return own.min != 0 && own.min <= target && target <= own.max;
  }
};

}  // namespace tressel::slab::tree
