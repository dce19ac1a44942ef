// One node of the span tree (tree.hpp), and the search result SubCursor.
//
// A node holds up to 31 elements by value and, when internal, one child more
// than elements. In order, a node's subtree lists child 0, element 0, child 1,
// element 1, ..., the last child. Every node caches `length` (the elements of
// its whole subtree) and `weight` (their union), so that a search passes a
// subtree with one step. The element index of an element is its in-order
// position in the whole tree, from 0.
//
// Nodes are owned by their parent (the root by the tree) and never shared.
// Everything here that fails is a broken internal invariant: the tree is
// built only by its own operations, from positions it handed out itself.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <ostream>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/invariant.hpp"
#include "tressel/slab/span_weight.hpp"

namespace tressel::slab::tree {

// Minimum degree: a node other than the root holds kMinDegree - 1 to
// kMaxElements elements.
inline constexpr std::size_t kMinDegree = 16;
inline constexpr std::size_t kMaxElements = 2 * kMinDegree - 1;

// The result of a search: the element (borrowed from the tree, valid while
// the tree is unchanged), its element index, and the union of the weights of
// every element before it in order.
template <class E, class W>
struct SubCursor {
  const E* element = nullptr;
  std::size_t index = 0;
  W weight{};
};

// Prints a value when it has an output operator, else a placeholder; the
// tree's debug form uses it for elements and weights.
template <class T>
void debug_value(std::ostream& os, const T& v) {
  if constexpr (requires { os << v; }) {
    os << v;
  } else {
    os << "..";
  }
}

template <class E, class W>
requires SpanWeight<W, E>
class TreeNode {
 public:
  std::vector<E> elements;
  std::vector<TreeNode> children;
  std::size_t length = 0;
  W weight{};

  bool is_leaf() const { return children.empty(); }
  bool is_full() const { return elements.size() >= kMaxElements; }

  // Splits the full child i into two halves of kMinDegree - 1 elements; its
  // median (its element kMinDegree - 1) becomes this node's element i and
  // the right half its child i + 1. Both halves recount their length and
  // weight; this node's length and weight do not change.
  // REQUIRES: !is_full(), i < children.size(), children[i].is_full().
  void split_child(std::size_t i) {
    ULNO_ASSERT(i < children.size(), "split_child: child number past the children");
    TreeNode& full_child = children[i];
    ULNO_ASSERT(full_child.is_full(), "assertion failed: full_child.is_full()");
    const std::size_t old_length = length;
    const std::size_t child_length = full_child.length;

    TreeNode right;
    right.elements.reserve(kMaxElements);
    right.elements.assign(std::make_move_iterator(full_child.elements.begin() + kMinDegree),
                          std::make_move_iterator(full_child.elements.end()));
    full_child.elements.erase(full_child.elements.begin() + kMinDegree, full_child.elements.end());
    E median = std::move(full_child.elements.back());
    full_child.elements.pop_back();
    if (!full_child.is_leaf()) {
      right.children.reserve(kMaxElements + 1);
      right.children.assign(std::make_move_iterator(full_child.children.begin() + kMinDegree),
                            std::make_move_iterator(full_child.children.end()));
      full_child.children.erase(full_child.children.begin() + kMinDegree,
                                full_child.children.end());
    }
    full_child.recount();
    right.recount();
    if (full_child.length + right.length + 1 != child_length) [[unlikely]]
      fail("split_child: halves do not add up to the child", *this);

    children.insert(children.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(right));
    elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(i), std::move(median));
    if (length != old_length) [[unlikely]]
      fail("split_child: the node's length changed", *this);
  }

  // Inserts the element so that its index inside this subtree becomes
  // `index`, splitting a full child before going down into it.
  // REQUIRES: !is_full(), index <= length.
  void insert_into_non_full_node(std::size_t index, E element) {
    ULNO_ASSERT(!is_full(), "assertion failed: !self.is_full()");
    W element_weight = W::alloc(element);
    if (is_leaf()) {
      ULNO_ASSERT(index <= elements.size(), "insertion position past the end of a leaf");
      elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
      length += 1;
      weight.unite(element_weight);
      return;
    }
    std::size_t start = 0;
    std::size_t i = child_for_insert(index, start);
    if (i == children.size()) [[unlikely]]
      fail("index not found in node", *this);
    if (children[i].is_full()) {
      split_child(i);
      i = child_for_insert(index, start);
    }
    children[i].insert_into_non_full_node(index - start, std::move(element));
    length += 1;
    weight.unite(element_weight);
  }

  // The union of the weights of every element of this subtree but the last
  // in order. REQUIRES: the subtree holds an element.
  W last_weight() const {
    W w{};
    if (is_leaf()) {
      ULNO_ASSERT(!elements.empty(), "last_weight of a leaf without elements");
      for (std::size_t k = 0; k + 1 < elements.size(); ++k) w.unite(W::alloc(elements[k]));
      return w;
    }
    for (const E& e : elements) w.unite(W::alloc(e));
    for (std::size_t k = 0; k + 1 < children.size(); ++k) w.unite(children[k].weight);
    w.unite(children.back().last_weight());
    return w;
  }

  // Finds the element with element index `index`, where `start` is the index
  // of this subtree's first element and `weight` the weight before it;
  // `weight` is advanced in place. Absent when the index lies at or past the
  // subtree's end.
  std::optional<SubCursor<E, W>> get_cursor(std::size_t start, std::size_t index, W& weight) const {
    const TreeNode* node = this;
    for (;;) {
      if (node->is_leaf()) {
        const std::size_t k = index - start;
        if (k >= node->elements.size()) return std::nullopt;
        for (std::size_t j = 0; j < k; ++j) weight.unite(W::alloc(node->elements[j]));
        return SubCursor<E, W>{&node->elements[k], index, weight};
      }
      const TreeNode* next = nullptr;
      std::size_t s = start;
      for (std::size_t i = 0; i < node->children.size(); ++i) {
        const TreeNode& child = node->children[i];
        if (s + child.length > index) {
          next = &child;
          break;
        }
        weight.unite(child.weight);
        if (i == node->elements.size()) return std::nullopt;
        if (s + child.length == index) return SubCursor<E, W>{&node->elements[i], index, weight};
        weight.unite(W::alloc(node->elements[i]));
        s += child.length + 1;
      }
      if (next == nullptr) return std::nullopt;
      node = next;
      start = s;
    }
  }

  // The element with index `index` inside this subtree, without weights;
  // null at or past the end.
  const E* element_at(std::size_t index) const {
    const TreeNode* node = this;
    for (;;) {
      if (node->is_leaf()) return index < node->elements.size() ? &node->elements[index] : nullptr;
      std::size_t i = 0;
      for (; i < node->children.size(); ++i) {
        const std::size_t len = node->children[i].length;
        if (index < len) break;
        if (index == len) return i < node->elements.size() ? &node->elements[i] : nullptr;
        index -= len + 1;
      }
      if (i == node->children.size()) return nullptr;
      node = &node->children[i];
    }
  }

  // Counts the subtree's elements and requires every node's `length` to
  // match; returns the count.
  std::size_t check() const {
    std::size_t total = elements.size();
    for (const TreeNode& c : children) total += c.check();
    if (total != length) [[unlikely]]
      fail("check: length differs from the count of elements", *this);
    return total;
  }

  // Recounts `weight` from the own elements, then the children, in order.
  void recompute_weight() {
    W w{};
    for (const E& e : elements) w.unite(W::alloc(e));
    for (const TreeNode& c : children) w.unite(c.weight);
    weight = std::move(w);
  }

  // Debug form: TreeNode { elements: [..], children: [..], length: n, weight: w }.
  void debug(std::ostream& os) const {
    os << "TreeNode { elements: [";
    for (std::size_t k = 0; k < elements.size(); ++k) {
      if (k != 0) os << ", ";
      debug_value(os, elements[k]);
    }
    os << "], children: [";
    for (std::size_t k = 0; k < children.size(); ++k) {
      if (k != 0) os << ", ";
      children[k].debug(os);
    }
    os << "], length: " << length << ", weight: ";
    debug_value(os, weight);
    os << " }";
  }

  // Ends the process with `what` and the node's debug form.
  [[noreturn]] static void fail(std::string_view what, const TreeNode& node,
                                std::source_location where = std::source_location::current()) {
    std::ostringstream os;
    os << what << ": ";
    node.debug(os);
    ulno::base::invariant_failure(os.str(), where);
  }

 private:
  void recount() {
    length = elements.size();
    for (const TreeNode& c : children) length += c.length;
    recompute_weight();
  }

  // The first child i whose end s_i + children[i].length reaches `index`
  // (an index at a child's end goes into that child); sets `start` to s_i.
  // Returns children.size() when none does.
  std::size_t child_for_insert(std::size_t index, std::size_t& start) const {
    if (index == length) {
      // Appending: only the last child reaches the node's end.
      start = length - children.back().length;
      return children.size() - 1;
    }
    std::size_t s = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (s + children[i].length >= index) {
        start = s;
        return i;
      }
      s += children[i].length + 1;
    }
    return children.size();
  }
};

}  // namespace tressel::slab::tree
