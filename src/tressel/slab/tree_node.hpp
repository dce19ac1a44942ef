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

#include <algorithm>
#include <concepts>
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

// Prints a value's debug form (its `debug()`), else the value when it has
// an output operator, else a placeholder; the tree's debug form uses it for
// elements and weights.
template <class T>
void debug_value(std::ostream& os, const T& v) {
  if constexpr (requires { os << v.debug(); }) {
    os << v.debug();
  } else if constexpr (requires { os << v; }) {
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
  // (with kWeigh) weight; this node's length and weight do not change.
  // REQUIRES: !is_full(), i < children.size(), children[i].is_full().
  template <bool kWeigh = true>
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
    full_child.recount<kWeigh>();
    right.recount<kWeigh>();
    if (full_child.length + right.length + 1 != child_length) [[unlikely]]
      fail("split_child: halves do not add up to the child", *this);

    children.insert(children.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(right));
    elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(i), std::move(median));
    if (length != old_length) [[unlikely]]
      fail("split_child: the node's length changed", *this);
  }

  // Inserts the element so that its index inside this subtree becomes
  // `index`, splitting a full child before going down into it. Without
  // kWeigh no weight is touched (the caller recounts them afterwards).
  // With kWeigh but not kUnite the halves of a split are recounted but the
  // nodes on the way down are not given the element's weight: every node
  // whose weight is then out of date holds the element (the caller
  // recounts those, recompute_weights_over).
  // REQUIRES: !is_full(), index <= length.
  template <bool kWeigh = true, bool kUnite = kWeigh>
  void insert_into_non_full_node(std::size_t index, E element) {
    ULNO_ASSERT(!is_full(), "assertion failed: !self.is_full()");
    W element_weight{};
    if constexpr (kUnite) element_weight = W::alloc(element);
    if (is_leaf()) {
      ULNO_ASSERT(index <= elements.size(), "insertion position past the end of a leaf");
      elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
      length += 1;
      if constexpr (kUnite) weight.unite(element_weight);
      return;
    }
    std::size_t start = 0;
    std::size_t i = child_for_insert(index, start);
    if (i == children.size()) [[unlikely]]
      fail("index not found in node", *this);
    if (children[i].is_full()) {
      split_child<kWeigh>(i);
      i = child_for_insert(index, start);
    }
    children[i].template insert_into_non_full_node<kWeigh, kUnite>(index - start,
                                                                   std::move(element));
    length += 1;
    if constexpr (kUnite) weight.unite(element_weight);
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

  // Takes out the element with index `index` inside this subtree and
  // returns it. On the way down every child entered can spare an element
  // (it borrows from a sibling or merges with one first), so no node but the
  // root drops below kMinDegree - 1 elements. `length` and `weight` stay
  // exact on every node of the path. REQUIRES: index < length.
  E remove(std::size_t index) {
    const std::size_t before = length;
    if (is_leaf()) {
      if (index >= elements.size()) [[unlikely]]
        not_found(index, elements.size());
      E removed = std::move(elements[index]);
      elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(index));
      length -= 1;
      subtract_weight(W::alloc(removed));
      if (before != length + 1) [[unlikely]]
        fail("remove: the length did not drop by one", *this);
      return removed;
    }
    std::size_t s = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      const std::size_t e = s + children[i].length;
      if (e < index) {
        s = e + 1;
        continue;
      }
      if (e > index) {
        E removed = remove_from_internal_child(index, i);
        if (before != length + 1) [[unlikely]]
          fail("remove: the length did not drop by one", *this);
        return removed;
      }
      if (i == elements.size()) break;  // index == length: past the end
      E removed = remove_separator(index, i, s);
      length -= 1;
      subtract_weight(W::alloc(removed));
      if (before != length + 1) [[unlikely]]
        fail("remove: the length did not drop by one", *this);
      return removed;
    }
    not_found(index, s);
  }

  // Puts `element` in place of the element with index `index` inside this
  // subtree and returns the old one; the length does not change. The new
  // weight is united before the old one is taken away, so an in-place
  // subtraction sees the new bounds. REQUIRES: index < length.
  E replace(std::size_t index, E element) {
    const std::size_t before = length;
    if (is_leaf()) {
      if (index >= elements.size()) [[unlikely]]
        not_found(index, elements.size());
      weight.unite(W::alloc(element));
      std::swap(elements[index], element);
      subtract_weight(W::alloc(element));
      return element;
    }
    std::size_t s = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      const std::size_t e = s + children[i].length;
      if (e < index) {
        s = e + 1;
        continue;
      }
      if (e == index && i == elements.size()) break;
      weight.unite(W::alloc(element));
      if (e > index) {
        element = children[i].replace(index - s, std::move(element));
      } else {
        std::swap(elements[i], element);
      }
      subtract_weight(W::alloc(element));
      if (before != length) [[unlikely]]
        fail("replace: the length changed", *this);
      return element;
    }
    not_found(index, s);
  }

  // Appends `middle` and then the whole of `successor` (the sibling that
  // follows this node, `middle` their separator). Two nodes of 15 elements
  // and the middle make a full node.
  void merge(E middle, TreeNode successor) {
    length += successor.length + 1;
    weight.unite(successor.weight);
    weight.unite(W::alloc(middle));
    elements.push_back(std::move(middle));
    elements.insert(elements.end(), std::make_move_iterator(successor.elements.begin()),
                    std::make_move_iterator(successor.elements.end()));
    children.insert(children.end(), std::make_move_iterator(successor.children.begin()),
                    std::make_move_iterator(successor.children.end()));
    ULNO_ASSERT(is_full(), "assertion failed: self.is_full()");
  }

  // Takes `removed` (a weight still counted in `weight`) away after it left
  // the subtree: in place when the weight type can tell that the bounds are
  // unaffected (`try_subtract`), else by a recount.
  void subtract_weight(const W& removed) {
    if constexpr (requires {
                    { weight.try_subtract(removed) } -> std::same_as<bool>;
                  }) {
      if (weight.try_subtract(removed)) return;
    }
    recompute_weight();
  }

  // Recounts `weight` on every node of this subtree, children first: each
  // node's weight from its elements' and children's weights, once.
  void recompute_weights() {
    for (TreeNode& c : children) c.recompute_weights();
    recompute_weight();
  }

  // Recounts `weight` on every node of this subtree that holds an element
  // with index in [from, to) inside it, children first; the other nodes
  // keep theirs. Time: the weights of the nodes recounted, a few more than
  // (to - from) / kMinDegree and two a level.
  void recompute_weights_over(std::size_t from, std::size_t to) {
    std::size_t s = 0;
    for (TreeNode& c : children) {
      const std::size_t e = s + c.length;  // the child holds [s, e)
      if (s < to && from < e)
        c.recompute_weights_over(from > s ? from - s : 0, std::min(to, e) - s);
      s = e + 1;
    }
    recompute_weight();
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
  // Elements the child at position i may hold before it must be topped up
  // ahead of a removal inside it.
  static constexpr std::size_t kCanSpare = kMinDegree;

  // Items before child k inside this node: the sum of children[j].length + 1
  // over j < k.
  std::size_t cum(std::size_t k) const {
    std::size_t s = 0;
    for (std::size_t j = 0; j < k; ++j) s += children[j].length + 1;
    return s;
  }

  // Removes this node's element k, whose index is `index` (s is cum(k)):
  // replaced by its predecessor or successor when the child on that side can
  // spare one, else the two children merge around it and it is removed from
  // the merged child. The caller settles this node's length and weight.
  E remove_separator(std::size_t index, std::size_t k, std::size_t s) {
    if (children[k].elements.size() >= kCanSpare) {
      E pred = children[k].remove(index - s - 1);
      std::swap(elements[k], pred);
      return pred;
    }
    if (children[k + 1].elements.size() >= kCanSpare) {
      E succ = children[k + 1].remove(0);
      std::swap(elements[k], succ);
      return succ;
    }
    E middle = std::move(elements[k]);
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(k));
    TreeNode taken = std::move(children[k + 1]);
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    children[k].merge(std::move(middle), std::move(taken));
    return children[k].remove(index - s);
  }

  // Removes the element with index `index`, which lies inside child c,
  // after making sure the child can spare one: borrow from the left
  // sibling, else from the right one, else merge (with the right sibling
  // for the first child, with the left one otherwise).
  E remove_from_internal_child(std::size_t index, std::size_t c) {
    TreeNode& child = children[c];
    if (child.elements.size() < kCanSpare) {
      if (c > 0 && children[c - 1].elements.size() >= kCanSpare) {
        borrow_from_left(c);
      } else if (c + 1 < children.size() && children[c + 1].elements.size() >= kCanSpare) {
        borrow_from_right(c);
      } else if (c == 0) {
        E middle = std::move(elements[0]);
        elements.erase(elements.begin());
        TreeNode taken = std::move(children[1]);
        children.erase(children.begin() + 1);
        children[0].merge(std::move(middle), std::move(taken));
      } else {
        E middle = std::move(elements[c - 1]);
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(c) - 1);
        TreeNode taken = std::move(children[c]);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(c));
        children[c - 1].merge(std::move(middle), std::move(taken));
        c -= 1;
      }
    }
    E removed = children[c].remove(index - cum(c));
    length -= 1;
    subtract_weight(W::alloc(removed));
    return removed;
  }

  // Rotates one element right: the left sibling's last element becomes the
  // separator, the old separator the child's first element, and the
  // sibling's last child (if any) the child's first child.
  void borrow_from_left(std::size_t c) {
    TreeNode& left = children[c - 1];
    TreeNode& child = children[c];
    E taken = std::move(left.elements.back());
    left.elements.pop_back();
    left.length -= 1;
    left.subtract_weight(W::alloc(taken));
    std::swap(elements[c - 1], taken);
    child.weight.unite(W::alloc(taken));
    child.elements.insert(child.elements.begin(), std::move(taken));
    child.length += 1;
    if (!left.is_leaf()) {
      TreeNode moved = std::move(left.children.back());
      left.children.pop_back();
      left.length -= moved.length;
      left.subtract_weight(moved.weight);
      child.length += moved.length;
      child.weight.unite(moved.weight);
      child.children.insert(child.children.begin(), std::move(moved));
    }
  }

  // Rotates one element left, the mirror of borrow_from_left.
  void borrow_from_right(std::size_t c) {
    TreeNode& right = children[c + 1];
    TreeNode& child = children[c];
    E taken = std::move(right.elements.front());
    right.elements.erase(right.elements.begin());
    right.length -= 1;
    right.subtract_weight(W::alloc(taken));
    ULNO_ASSERT(!right.elements.empty(),
                "assertion failed: !self.children[child_index + 1].elements.is_empty()");
    std::swap(elements[c], taken);
    child.weight.unite(W::alloc(taken));
    child.elements.push_back(std::move(taken));
    child.length += 1;
    if (!right.is_leaf()) {
      TreeNode moved = std::move(right.children.front());
      right.children.erase(right.children.begin());
      right.length -= moved.length;
      right.subtract_weight(moved.weight);
      child.length += moved.length;
      child.weight.unite(moved.weight);
      child.children.push_back(std::move(moved));
    }
  }

  [[noreturn]] void not_found(std::size_t index, std::size_t reached) const {
    std::ostringstream os;
    os << "index not found to remove " << index << " " << reached << " " << length << " "
       << check();
    ulno::base::invariant_failure(os.str());
  }

  template <bool kWeigh = true>
  void recount() {
    length = elements.size();
    for (const TreeNode& c : children) length += c.length;
    if constexpr (kWeigh) recompute_weight();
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
