// An in-memory sequence with insertion at any position: a B-tree ordered by
// position, each node knowing how many elements its subtree holds, so that
// reaching the element at an index, or inserting before it, visits one node
// per level. It holds materialised text (one unit per element), the
// elements of hydrated lists and the values of a patch's insertion.
//
// Shape: a node holds at most 31 elements (minimum degree 16) and an inner
// node one child more than it has elements. A subtree's order is
//   children[0], elements[0], children[1], ..., elements[k-1], children[k].
// A full node splits around its element 15: the first 15 elements stay, the
// last 15 move to a new sibling and the middle one goes up to the parent.
// There is no removal, so every node but the root holds at least 15
// elements once it has been split off. Appending 32 elements to an empty
// tree gives a root holding element 15 over two leaves of 15 elements, the
// 32nd element at the end of the second leaf.
//
// Debug form: SequenceTree(1, 2, ) (each element followed by ", ").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/invariant.hpp"

namespace ambrel::sequence_tree {

std::string char_debug(char32_t c);
std::string string_debug(const std::string& s);

// Debug forms of the element types the engine keeps in sequence trees: a
// number (a byte, a UTF-16 unit) as itself, a character as 'c', a string
// quoted, anything else by its own debug().
template <class T>
std::string element_debug(const T& e) {
  if constexpr (std::is_same_v<T, char32_t>) {
    return char_debug(e);
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(e);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return string_debug(e);
  } else {
    return e.debug();
  }
}

inline constexpr std::size_t kMinDegree = 16;
inline constexpr std::size_t kMaxElements = 2 * kMinDegree - 1;

template <class T>
struct SequenceTreeNode {
  std::vector<T> elements;
  std::vector<SequenceTreeNode> children;
  std::size_t length = 0;

  bool is_leaf() const noexcept { return children.empty(); }
  bool is_full() const noexcept { return elements.size() >= kMaxElements; }

  // Inserts `element` so that it lands at position `index` of this subtree.
  // An index at the end of a child goes into that child, never into this
  // node's elements, so repeated appends fill the rightmost leaf.
  // REQUIRES: !is_full(), index <= length.
  void insert_into_non_full_node(std::size_t index, T element) {
    if (is_leaf()) {
      ULNO_ASSERT(index <= elements.size(), "index not found in node");
      elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
      length += 1;
      return;
    }
    auto found = find_child(index);
    if (children[found.first].is_full()) {
      split_child(found.first);
      found = find_child(index);
    }
    children[found.first].insert_into_non_full_node(index - found.second, std::move(element));
    length += 1;
  }

  // Splits the full child at `i`: its last 15 elements (and 16 children)
  // move to a new sibling at i + 1, its element 15 moves up to this node's
  // elements at i. REQUIRES: children[i] is full.
  void split_child(std::size_t i) {
    const std::size_t node_len = length;
    SequenceTreeNode& full = children[i];
    const std::size_t full_len = full.length;
    ULNO_ASSERT(full.is_full(), "assertion failed: full_child.is_full()");

    SequenceTreeNode sibling;
    sibling.elements.assign(std::make_move_iterator(full.elements.begin() + kMinDegree),
                            std::make_move_iterator(full.elements.end()));
    full.elements.erase(full.elements.begin() + kMinDegree, full.elements.end());
    if (!full.is_leaf()) {
      sibling.children.assign(std::make_move_iterator(full.children.begin() + kMinDegree),
                              std::make_move_iterator(full.children.end()));
      full.children.erase(full.children.begin() + kMinDegree, full.children.end());
    }
    T middle = std::move(full.elements.back());
    full.elements.pop_back();
    full.recount();
    sibling.recount();
    ULNO_ASSERT(full.length + 1 + sibling.length == full_len,
                "assertion failed: full_child_len + 1 + successor_len == original_len");

    children.insert(children.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(sibling));
    elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(i), std::move(middle));
    ULNO_ASSERT(length == node_len, "assertion failed: self.len() == original_len");
  }

  // The element at position i of this subtree; none when i >= length.
  const T* get(std::size_t i) const noexcept {
    const SequenceTreeNode* node = this;
    for (;;) {
      if (node->is_leaf()) return i < node->elements.size() ? &node->elements[i] : nullptr;
      std::size_t offset = 0;
      const SequenceTreeNode* down = nullptr;
      for (std::size_t j = 0; j < node->children.size(); ++j) {
        const std::size_t end = offset + node->children[j].length;
        if (end < i) {
          offset = end + 1;
        } else if (end == i) {
          return j < node->elements.size() ? &node->elements[j] : nullptr;
        } else {
          down = &node->children[j];
          break;
        }
      }
      if (down == nullptr) return nullptr;
      i -= offset;
      node = down;
    }
  }

  // SequenceTreeNode { elements: [..], children: [..], length: n }.
  std::string debug() const {
    std::string out = "SequenceTreeNode { elements: [";
    for (std::size_t k = 0; k < elements.size(); ++k) {
      if (k > 0) out += ", ";
      out += element_debug(elements[k]);
    }
    out += "], children: [";
    for (std::size_t k = 0; k < children.size(); ++k) {
      if (k > 0) out += ", ";
      out += children[k].debug();
    }
    return out + "], length: " + std::to_string(length) + " }";
  }

 private:
  // The child that position `index` falls into, with the position its
  // subtree starts at. REQUIRES: an inner node.
  std::pair<std::size_t, std::size_t> find_child(std::size_t index) const {
    std::size_t offset = 0;
    for (std::size_t j = 0; j < children.size(); ++j) {
      if (offset + children[j].length < index) {
        offset += children[j].length + 1;
      } else {
        return {j, offset};
      }
    }
    ULNO_UNREACHABLE("index not found in node");
  }

  void recount() noexcept {
    length = elements.size();
    for (const SequenceTreeNode& c : children) length += c.length;
  }
};

template <class T>
class SequenceTreeInternal {
 public:
  using Node = SequenceTreeNode<T>;

  std::size_t len() const noexcept { return root_ ? root_->length : 0; }
  bool is_empty() const noexcept { return len() == 0; }

  // Inserts `element` at position `index`; the elements from there on move
  // up one place. REQUIRES: index <= len() (a broken invariant otherwise).
  void insert(std::size_t index, T element) {
    const std::size_t old_len = len();
    ULNO_ASSERT(index <= old_len, "assertion failed: index <= self.len()");
    if (!root_) {
      root_.emplace();
      root_->elements.push_back(std::move(element));
      root_->length = 1;
      return;
    }
    if (root_->is_full()) {
      Node top;
      top.length = old_len;
      top.children.push_back(std::move(*root_));
      top.split_child(0);
      std::size_t child = 0;
      if (top.children[0].length < index) {
        index -= top.children[0].length + 1;
        child = 1;
      }
      top.length = old_len + 1;
      top.children[child].insert_into_non_full_node(index, std::move(element));
      *root_ = std::move(top);
    } else {
      root_->insert_into_non_full_node(index, std::move(element));
    }
    if (len() != old_len + 1) {
      ulno::base::invariant_failure("tree length after insert is wrong: " + debug());
    }
  }

  // Appends at the end.
  void push(T element) { insert(len(), std::move(element)); }

  // The element at position i; none when i >= len().
  const T* get(std::size_t i) const noexcept { return root_ ? root_->get(i) : nullptr; }

  // Calls f with each element in order (reads positions 0, 1, 2, ... until
  // a read finds none).
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0;; ++i) {
      const T* e = get(i);
      if (e == nullptr) return;
      f(*e);
    }
  }

  const std::optional<Node>& root() const noexcept { return root_; }

  // SequenceTree(a, b, ).
  std::string debug() const {
    std::string out = "SequenceTree(";
    for_each([&out](const T& e) { out += element_debug(e) + ", "; });
    return out + ")";
  }

  // Same length and equal elements in order, whatever the nodes' shapes.
  friend bool operator==(const SequenceTreeInternal& a, const SequenceTreeInternal& b) {
    if (a.len() != b.len()) return false;
    for (std::size_t i = 0; i < a.len(); ++i) {
      if (!(*a.get(i) == *b.get(i))) return false;
    }
    return true;
  }

 private:
  std::optional<Node> root_;
};

template <class T>
using SequenceTree = SequenceTreeInternal<T>;

}  // namespace ambrel::sequence_tree
