// SpanTree: the weighted order-statistic B-tree that holds a column's slabs.
//
// The tree keeps its elements in column order and answers two questions
// without visiting the elements: which element holds item number n, and in
// which element the accumulated weight passes a target. Every node caches
// the number of elements below it and their combined weight (tree_node.hpp);
// a search goes down from the root adding cached weights.
//
// Shape: at most 31 elements a node; every node but the root holds at least
// 15; all leaves lie at one depth. Insertion splits a full node before it
// goes down into it (15 elements, a median that moves up, 15 elements), so
// appending fills the rightmost path and leaves every other node with 15.
// Removal tops up a child of 15 before it goes down into it: it borrows one
// element from a sibling of 16 or more (left first), else merges the child
// with a sibling and their separator into a node of 31. A root left without
// elements gives way to its only child. `splice` replaces a range of
// elements, overwriting in place first, so one slab replaced by one never
// changes the shape.
//
// E is the element (a slab), held by value and moved, never copied, by the
// tree's own operations. W is its weight (span_weight.hpp). The tree owns its
// nodes; elements handed out by searches and iterators are borrowed and stay
// valid until the tree changes. A broken invariant ends the process.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <ostream>
#include <source_location>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/invariant.hpp"
#include "tressel/slab/span_weight.hpp"
#include "tressel/slab/tree_iter.hpp"
#include "tressel/slab/tree_node.hpp"

namespace tressel::slab::tree {

template <class E, class W>
requires SpanWeight<W, E>
class SpanTree {
 public:
  using Node = TreeNode<E, W>;
  using Cursor = SubCursor<E, W>;

  // The empty tree.
  SpanTree() = default;

  // A tree of the given elements, element k at index k, shaped as appending
  // them one by one would; the weights are worked out once, bottom-up,
  // after the elements are in place. With no elements it holds one default
  // element (for a slab: no bytes, no items, no weight), so a loaded tree is
  // never empty.
  static SpanTree load(std::vector<E> elements) requires std::default_initializable<E> {
    SpanTree tree;
    for (E& e : elements) tree.insert_at<false>(tree.len(), std::move(e));
    if (tree.is_empty()) {
      tree.insert(0, E{});
    } else {
      tree.root_node_->recompute_weights();
    }
    return tree;
  }
  static SpanTree load(E element) {
    SpanTree tree;
    tree.insert(0, std::move(element));
    return tree;
  }

  // Inserts the element so that its element index becomes `index`.
  // REQUIRES: index <= len().
  void insert(std::size_t index, E element) { insert_at<true>(index, std::move(element)); }

  // Takes out the element with element index `index` and returns it. The
  // tree loses a level when its root is left without elements but with a
  // child; it becomes empty with its last element. REQUIRES: index < len().
  E remove(std::size_t index) {
    if (!root_node_) [[unlikely]]
      ulno::base::invariant_failure("remove from empty tree");
    E removed = root_node_->remove(index);
    if (root_node_->elements.empty()) {
      if (!root_node_->is_leaf()) {
        Node child = std::move(root_node_->children.front());
        *root_node_ = std::move(child);
      } else {
        root_node_.reset();
      }
    }
    return removed;
  }

  // Puts `element` in place of the element with element index `index` and
  // returns the old one. REQUIRES: index < len().
  E replace(std::size_t index, E element) {
    if (!root_node_) [[unlikely]]
      ulno::base::invariant_failure("remove from empty tree");
    return root_node_->replace(index, std::move(element));
  }

  // Replaces the elements with indexes [start, end) by `values`, in order:
  // old elements are overwritten first, surplus old ones removed, surplus
  // new ones inserted after. An end past len() counts as len(); one element
  // replaced by one never changes the tree's shape. Many new elements are
  // inserted with the weights above them left for one recount of each node
  // that holds them, after the last: a weight that holds much (a mark
  // index's, which holds every mark left open) is then recounted once per
  // node rather than once per element.
  // REQUIRES: start <= min(end, len()).
  void splice(std::size_t start, std::size_t end, std::vector<E> values) {
    const std::size_t stop = end < len() ? end : len();
    ULNO_ASSERT(start <= stop, "span tree splice starts past its end");
    std::size_t pos = start;
    auto next = values.begin();
    for (std::size_t k = start; k < stop; ++k) {
      if (next != values.end()) {
        replace(pos, std::move(*next));
        ++next;
        ++pos;
      } else {
        remove(pos);
      }
    }
    if (values.end() - next < static_cast<std::ptrdiff_t>(kBulkInsert)) {
      for (; next != values.end(); ++next) insert(pos++, std::move(*next));
      return;
    }
    const std::size_t first = pos;
    for (; next != values.end(); ++next) insert_at<true, false>(pos++, std::move(*next));
    root_node_->recompute_weights_over(first, pos);
  }

  // The first element, in order, at which test(before, own) holds (see
  // SpanTreeFnIter), or else the last element, with index len() - 1 and the
  // weight of all the others. With ByPos{n}: the element that holds item n;
  // with ByAcc{a}: the element in which the accumulated weight passes a.
  // REQUIRES: !is_empty().
  template <SpanTest<W> Test>
  Cursor get_where_or_last(Test test) const {
    if (root_node_) {
      W running{};
      if (std::optional<Cursor> found = first_find(*root_node_, 0, running, test)) {
        return *std::move(found);
      }
    }
    ULNO_ASSERT(!is_empty(), "assertion failed: !self.is_empty()");
    const Node* node = &*root_node_;
    while (!node->is_leaf()) node = &node->children.back();
    return Cursor{&node->elements.back(), len() - 1, root_node_->last_weight()};
  }

  // The element with element index `index` and the weight before it;
  // absent in the empty tree and at or past len().
  std::optional<Cursor> get_cursor(std::size_t index) const {
    if (!root_node_) return std::nullopt;
    W weight{};
    return root_node_->get_cursor(0, index, weight);
  }

  // The element with element index `index`, or null at or past len().
  const E* get(std::size_t index) const {
    return root_node_ ? root_node_->element_at(index) : nullptr;
  }

  std::size_t len() const { return root_node_ ? root_node_->length : 0; }
  bool is_empty() const { return len() == 0; }
  // The union of every element's weight.
  W weight() const { return root_node_ ? root_node_->weight : W{}; }
  const std::optional<Node>& root_node() const { return root_node_; }

  // Every element passing `test`, in order (SpanTreeFnIter). The walk
  // borrows the tree.
  template <SpanTest<W> Test>
  SpanTreeFnIter<E, W, Test> walk(Test test) const {
    return SpanTreeFnIter<E, W, Test>(this, std::move(test));
  }

  // The elements after the cursor's, in order (SpanTreeIter). REQUIRES: the
  // cursor came from this tree, unchanged since.
  SpanTreeIter<E, W> iter_after(const Cursor& cursor) const {
    return SpanTreeIter<E, W>(this, cursor);
  }

  // Counts the elements, requiring every node's cached length to match;
  // returns len().
  std::size_t check() const { return root_node_ ? root_node_->check() : 0; }

  // The tree's own full check, for tests: node sizes, child counts, leaf
  // depth, and every cached length and weight against a recount. Returns a
  // description of the first fault found, or an empty string.
  std::string audit() const {
    if (!root_node_) return {};
    std::size_t leaf_depth = 0;
    bool seen_leaf = false;
    return audit_node(*root_node_, true, 0, leaf_depth, seen_leaf);
  }

  // Debug form: SpanTree { root_node: None } or SpanTree { root_node: TreeNode {..} }.
  void debug(std::ostream& os) const {
    os << "SpanTree { root_node: ";
    if (root_node_) {
      root_node_->debug(os);
    } else {
      os << "None";
    }
    os << " }";
  }

 private:
  // From this many new elements on, splice recounts the weights above them
  // once at the end.
  static constexpr std::size_t kBulkInsert = kMinDegree;

  // insert, with kWeigh false leaving every weight untouched (load
  // recounts them at the end), and with kUnite false leaving out of date
  // only the weights of the nodes that hold the new element
  // (TreeNode::insert_into_non_full_node).
  template <bool kWeigh, bool kUnite = kWeigh>
  void insert_at(std::size_t index, E element) {
    const std::size_t old_len = len();
    ULNO_ASSERT(index <= old_len, "span tree insertion past the end");
    if (!root_node_) {
      Node root;
      if constexpr (kUnite) root.weight = W::alloc(element);
      root.elements.reserve(kMaxElements);
      root.elements.push_back(std::move(element));
      root.length = 1;
      root_node_.emplace(std::move(root));
    } else if (root_node_->is_full()) {
      Node root;
      root.length = root_node_->length;
      if constexpr (kWeigh) root.weight.unite(root_node_->weight);
      root.children.reserve(kMaxElements + 1);
      root.children.push_back(std::move(*root_node_));
      root.template split_child<kWeigh>(0);
      if (root.length != old_len) [[unlikely]]
        Node::fail("insert: the root split changed the length", root);
      const std::size_t left = root.children[0].length;
      root.length += 1;
      if constexpr (kUnite) root.weight.unite(W::alloc(element));
      if (index <= left) {
        root.children[0].template insert_into_non_full_node<kWeigh, kUnite>(index,
                                                                            std::move(element));
      } else {
        root.children[1].template insert_into_non_full_node<kWeigh, kUnite>(index - left - 1,
                                                                            std::move(element));
      }
      *root_node_ = std::move(root);
    } else {
      root_node_->template insert_into_non_full_node<kWeigh, kUnite>(index, std::move(element));
    }
    if (len() != old_len + 1) [[unlikely]]
      fail("insert: the tree did not grow by one");
  }

  [[noreturn]] void fail(std::string_view what,
                         std::source_location where = std::source_location::current()) const {
    std::ostringstream os;
    os << what << ": ";
    debug(os);
    ulno::base::invariant_failure(os.str(), where);
  }

  // The first find of the weighted walk (SpanTreeFnIter::next), with the
  // walk's frame stack held in the recursion (one level a tree level), which
  // keeps the running weights in registers. `running` enters as the weight
  // before the node and leaves advanced past what was visited; it is copied
  // only into the cursor found.
  template <SpanTest<W> Test>
  static std::optional<Cursor> first_find(const Node& node, std::size_t index, W& running,
                                          Test& test) {
    const std::size_t elements = node.elements.size();
    const std::size_t children = node.children.size();
    for (std::size_t k = 0; k < elements || k < children; ++k) {
      if (k < children) {
        // A child entered without a find leaves `running` past all of it,
        // as the union of its cached weight would.
        const Node& child = node.children[k];
        if (test(std::as_const(running), child.weight)) {
          if (std::optional<Cursor> found = first_find(child, index, running, test)) return found;
        } else {
          running.unite(child.weight);
        }
        index += child.length;
      }
      if (k < elements) {
        const E& element = node.elements[k];
        const auto& own = W::alloc(element);
        if (test(std::as_const(running), own)) return Cursor{&element, index, running};
        running.unite(own);
        index += 1;
      }
    }
    return std::nullopt;
  }

  static std::string audit_node(const Node& n, bool is_root, std::size_t depth,
                                std::size_t& leaf_depth, bool& seen_leaf) {
    const auto where = [&](std::string_view what) {
      return std::string(what) + " at depth " + std::to_string(depth);
    };
    const std::size_t size = n.elements.size();
    if (size > kMaxElements) return where("node holds more than 31 elements");
    if (is_root && size == 0) return where("root holds no elements");
    if (!is_root && size < kMinDegree - 1) return where("node holds fewer than 15 elements");
    if (!n.is_leaf() && n.children.size() != size + 1)
      return where("internal node without one child more than elements");
    if (n.is_leaf()) {
      if (seen_leaf && depth != leaf_depth) return where("leaves at different depths");
      seen_leaf = true;
      leaf_depth = depth;
    }
    std::size_t length = size;
    W weight{};
    for (const E& e : n.elements) weight.unite(W::alloc(e));
    for (const Node& c : n.children) {
      if (std::string fault = audit_node(c, false, depth + 1, leaf_depth, seen_leaf);
          !fault.empty())
        return fault;
      length += c.length;
      weight.unite(c.weight);
    }
    if (length != n.length) return where("cached length differs from a recount");
    if (!(weight == n.weight)) return where("cached weight differs from a recount");
    return {};
  }

  std::optional<Node> root_node_;
};

}  // namespace tressel::slab::tree
