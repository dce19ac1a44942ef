// Iterators over a span tree's elements in order (tree.hpp).
//
// SpanTreeIter hands out every element from a position on and keeps the
// running weight of what lies before its next element. It stores no path:
// each `next` goes down from the root again (a few levels of up to 31 steps).
//
// SpanTreeFnIter is the weighted walk: it hands out, in order, the elements
// that pass a test, and passes over whole subtrees whose cached weight fails
// it. The test is any callable test(before, own) -> bool, where `before` is
// the weight of everything in order before the candidate (a subtree or one
// element) and `own` the candidate's weight. Each SubCursor it hands out
// carries the weight of all elements before it, including those in subtrees
// it passed over. A tree's first find is SpanTree::get_where_or_last.
//
// Both iterators borrow the tree: it must outlive them and must not change
// while they are in use. Neither allocates: the walk's frame stack has a
// fixed depth, which no tree that fits in memory can reach.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "base/invariant.hpp"
#include "tressel/slab/span_weight.hpp"
#include "tressel/slab/tree_node.hpp"

namespace tressel::slab::tree {

template <class E, class W>
requires SpanWeight<W, E>
class SpanTree;

// Bound on the tree's depth: below a root of two children every node has 16
// or more, so a tree of 17 levels would hold at least 2^65 elements.
inline constexpr std::size_t kMaxDepth = 24;

// One frame of the weighted walk: the node, the next child and the next
// element to visit, the element index the walk has reached in the node, and
// the weight of everything in order before that point.
template <class E, class W>
struct NodeWalker {
  const TreeNode<E, W>* node = nullptr;
  std::size_t next_child = 0;
  std::size_t next_element = 0;
  std::size_t index = 0;
  W weight{};
};

template <class E, class W, class Test>
requires SpanWeight<W, E> && SpanTest<Test, W>
class SpanTreeFnIter {
 public:
  using Cursor = SubCursor<E, W>;

  // A walk over `tree` (may be null: the walk hands out nothing).
  SpanTreeFnIter(const SpanTree<E, W>* tree, Test test) : test_(std::move(test)) {
    if (tree != nullptr && tree->root_node())
      push(NodeWalker<E, W>{&*tree->root_node(), 0, 0, 0, W{}});
  }

  // The next element in order that passes the test, or absent when the walk
  // is over; it stays over.
  std::optional<Cursor> next() {
    while (depth_ != 0) {
      child_step();
      if (std::optional<Cursor> found = pop_cursor()) return found;
    }
    return std::nullopt;
  }

  // The element step: drops the exhausted frames, then takes and tests the
  // next element of the top frame. Absent when it failed the test or the
  // walk is over.
  std::optional<Cursor> pop_cursor() {
    while (depth_ != 0 && top().next_element == top().node->elements.size()) pop();
    if (depth_ == 0) return std::nullopt;
    NodeWalker<E, W>& f = top();
    const E& element = f.node->elements[f.next_element++];
    const std::size_t index = f.index;
    W before = f.weight;
    const auto& own = W::alloc(element);
    f.index += 1;
    f.weight.unite(own);
    if (!test_(before, own)) return std::nullopt;
    return Cursor{&element, index, std::move(before)};
  }

 private:
  // Takes the top frame's next child, if any, and goes down while each
  // child taken passes the test.
  void child_step() {
    for (;;) {
      NodeWalker<E, W>& f = top();
      if (f.next_child == f.node->children.size()) return;
      const TreeNode<E, W>& child = f.node->children[f.next_child++];
      const std::size_t index = f.index;
      W before = f.weight;
      f.index += child.length;
      f.weight.unite(child.weight);
      if (!test_(before, child.weight)) return;
      push(NodeWalker<E, W>{&child, 0, 0, index, std::move(before)});
    }
  }

  NodeWalker<E, W>& top() { return *frames_[depth_ - 1]; }
  void push(NodeWalker<E, W> frame) {
    ULNO_ASSERT(depth_ < kMaxDepth, "span tree deeper than the walk's frame stack");
    frames_[depth_++].emplace(std::move(frame));
  }
  void pop() { frames_[--depth_].reset(); }

  Test test_;
  std::array<std::optional<NodeWalker<E, W>>, kMaxDepth> frames_;
  std::size_t depth_ = 0;
};

template <class E, class W>
requires SpanWeight<W, E>
class SpanTreeIter {
 public:
  // An iterator without a tree: hands out nothing.
  SpanTreeIter() = default;

  // Positioned just after the cursor's element: the next element handed out
  // is the one at cursor.index + 1, and weight() already includes the
  // cursor's element. REQUIRES: the cursor came from a search of `tree`.
  SpanTreeIter(const SpanTree<E, W>* tree, const SubCursor<E, W>& cursor)
      : tree_(tree), index_(cursor.index + 1), weight_(cursor.weight) {
    weight_.unite(W::alloc(*cursor.element));
  }

  // The next element (borrowed from the tree), or null at the end.
  const E* next() {
    if (tree_ == nullptr || !tree_->root_node()) return nullptr;
    const E* element = tree_->root_node()->element_at(index_);
    if (element == nullptr) return nullptr;
    index_ += 1;
    weight_.unite(W::alloc(*element));
    return element;
  }

  // The element index of the next element to hand out.
  std::size_t index() const { return index_; }
  // The union of the weights of every element before index().
  const W& weight() const { return weight_; }

 private:
  const SpanTree<E, W>* tree_ = nullptr;
  std::size_t index_ = 0;
  W weight_{};
};

}  // namespace tressel::slab::tree
