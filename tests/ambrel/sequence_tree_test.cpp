// The sequence tree: its shape at the split, inserts at either end and at
// random against a vector, deep copies, debug forms and the broken invariant
// of an index past the end.
#include "ambrel/values/sequence_tree.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/concat.hpp"

namespace ambrel {
namespace ambrel_sequence_tree_test {

using sequence_tree::SequenceTree;
using sequence_tree::SequenceTreeNode;
using ulno::base::concat;

std::vector<int> elements_of(const SequenceTree<int>& t) {
  std::vector<int> out;
  t.for_each([&out](int x) { out.push_back(x); });
  return out;
}

SequenceTree<int> appended(int n) {
  SequenceTree<int> t;
  for (int i = 0; i < n; ++i) t.push(i);
  return t;
}

// Every node's length is its own; no node holds more than 31 elements, no
// node below the root fewer than 15; an inner node has one child more than
// elements. Returns the subtree's length.
std::size_t check_node(const SequenceTreeNode<int>& n, bool root) {
  EXPECT_LE(n.elements.size(), 31u);
  if (!root) {
    EXPECT_GE(n.elements.size(), 15u);
  }
  std::size_t len = n.elements.size();
  if (!n.is_leaf()) {
    EXPECT_EQ(n.children.size(), n.elements.size() + 1);
    for (const auto& c : n.children) len += check_node(c, false);
  }
  EXPECT_EQ(n.length, len);
  return len;
}

TEST(SequenceTree, ThirtyOneAppendsFillOneLeaf) {
  const auto t = appended(31);
  ASSERT_TRUE(t.root());
  EXPECT_TRUE(t.root()->is_leaf());
  EXPECT_TRUE(t.root()->is_full());
  EXPECT_EQ(t.len(), 31u);
}

// The 32nd append splits the root around its element 15 and lands at the
// end of the second leaf.
TEST(SequenceTree, ThirtySecondAppendSplitsTheRoot) {
  const auto t = appended(32);
  const auto& root = *t.root();
  ASSERT_EQ(root.elements, std::vector<int>{15});
  ASSERT_EQ(root.children.size(), 2u);
  std::vector<int> left(15), right(16);
  for (int i = 0; i < 15; ++i) left[i] = i;
  for (int i = 0; i < 16; ++i) right[i] = 16 + i;
  EXPECT_EQ(root.children[0].elements, left);
  EXPECT_EQ(root.children[1].elements, right);
  EXPECT_EQ(root.children[0].length, 15u);
  EXPECT_EQ(root.children[1].length, 16u);
  EXPECT_EQ(root.length, 32u);
}

// Appends keep filling the rightmost leaf: an index equal to a child's end
// goes into that child, never into the parent's elements.
TEST(SequenceTree, AppendsFillTheRightmostLeaf) {
  const auto t = appended(47);
  const auto& root = *t.root();
  ASSERT_EQ(root.elements, std::vector<int>{15});
  EXPECT_EQ(root.children[1].elements.size(), 31u);
  const auto more = appended(48);
  EXPECT_EQ(more.root()->elements, (std::vector<int>{15, 31}));
  EXPECT_EQ(more.root()->children.size(), 3u);
}

// A tree's shape: a leaf as its number of elements, an inner node as its
// children's shapes in brackets.
std::string shape(const SequenceTreeNode<int>& n) {
  if (n.is_leaf()) return std::to_string(n.elements.size());
  std::string out = "[";
  for (const auto& c : n.children) {
    if (out.size() > 1) out += ' ';
    out += shape(c);
  }
  out += ']';
  return out;
}

// `n` leaves of `size` elements, as shape() writes them.
std::string leaves(int n, int size) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += std::to_string(size);
  }
  return out;
}

// The shapes that splits leave. Insert i (of value i) goes at at(i): the
// root splits at the 32nd insert around its element 15, a leaf or inner node
// that is full splits when an insert passes through it, and the insert goes
// to the side its index falls in (an index at a child's end to that child).
TEST(SequenceTree, ShapesAtTheSplit) {
  using At = std::size_t (*)(std::size_t);
  const At append = [](std::size_t i) { return i; };
  const At prepend = [](std::size_t) -> std::size_t { return 0; };
  const struct {
    const char* what;
    int n;
    At at;
    std::string shape;
    std::vector<int> root;
  } cases[] = {
      {"32 prepends: the new first element joins the left leaf", 32, prepend, "[16 15]", {15}},
      {"31 appends, then at 15: the end of the left leaf",
       32,
       [](std::size_t i) { return i < 31 ? i : std::size_t{15}; },
       "[16 15]",
       {15}},
      {"31 appends, then at 16: the start of the right leaf",
       32,
       [](std::size_t i) { return i < 31 ? i : std::size_t{16}; },
       "[15 16]",
       {15}},
      {"512 appends fill the root with 31 elements",
       512,
       append,
       concat("[", leaves(31, 15), " 16]"),
       {}},
      {"the 513th append splits the inner root",
       513,
       append,
       concat("[[", leaves(16, 15), "] [", leaves(15, 15), " 17]]"),
       {255}},
      {"the 769th append splits a full inner node below the root",
       769,
       append,
       concat("[[", leaves(16, 15), "] [", leaves(16, 15), "] [", leaves(15, 15), " 17]]"),
       {255, 511}},
      {"the 513th prepend splits the inner root",
       513,
       prepend,
       concat("[[17 ", leaves(15, 15), "] [", leaves(16, 15), "]]"),
       {255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SequenceTree<int> t;
    std::vector<int> model;
    for (int i = 0; i < c.n; ++i) {
      const auto at = c.at(static_cast<std::size_t>(i));
      t.insert(at, i);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), i);
    }
    ASSERT_TRUE(t.root());
    EXPECT_EQ(shape(*t.root()), c.shape);
    if (!c.root.empty()) {
      EXPECT_EQ(t.root()->elements, c.root);
    }
    check_node(*t.root(), true);
    EXPECT_EQ(elements_of(t), model);
  }
}

TEST(SequenceTree, InsertAtFrontAndAtEnd) {
  for (const int n : {0, 1, 31, 32, 500}) {
    SCOPED_TRACE(n);
    auto t = appended(n);
    t.insert(0, -1);
    t.insert(t.len(), -2);
    const auto got = elements_of(t);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n) + 2);
    EXPECT_EQ(got.front(), -1);
    EXPECT_EQ(got.back(), -2);
    EXPECT_EQ(t.get(t.len()), nullptr);
  }
}

TEST(SequenceTree, RandomInsertsMatchAVector) {
  std::mt19937_64 rng(7);
  for (const int round : {0, 1, 2}) {
    SCOPED_TRACE(round);
    SequenceTree<int> t;
    std::vector<int> model;
    for (int i = 0; i < 4000; ++i) {
      // Mostly anywhere, sometimes at either end, where splits cluster.
      const auto r = rng() % 10;
      const std::size_t at = r == 0 ? 0 : r == 1 ? model.size() : rng() % (model.size() + 1);
      t.insert(at, i);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), i);
    }
    ASSERT_EQ(t.len(), model.size());
    check_node(*t.root(), true);
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(*t.get(i), model[i]) << i;
    EXPECT_EQ(t.get(model.size()), nullptr);
  }
}

TEST(SequenceTree, CopiesAreDeepAndCompareByElements) {
  auto a = appended(100);
  const auto b = a;
  a.insert(50, -1);
  EXPECT_EQ(elements_of(b), elements_of(appended(100)));
  EXPECT_FALSE(a == b);
  // Same elements in differently shaped trees are equal.
  SequenceTree<int> c;
  for (int i = 99; i >= 0; --i) c.insert(0, i);
  EXPECT_EQ(c, b);
}

TEST(SequenceTree, DebugForms) {
  SequenceTree<std::uint8_t> bytes;
  EXPECT_EQ(bytes.debug(), "SequenceTree()");
  bytes.push(1);
  bytes.push(255);
  EXPECT_EQ(bytes.debug(), "SequenceTree(1, 255, )");
  EXPECT_EQ(bytes.root()->debug(),
            "SequenceTreeNode { elements: [1, 255], children: [], length: 2 }");
  SequenceTree<char32_t> chars;
  for (const char32_t c : {U'a', U'\'', U'"', U'\n', U'\u00e9'}) chars.push(c);
  EXPECT_EQ(chars.debug(), "SequenceTree('a', '\\'', '\"', '\\n', '\u00e9', )");
  SequenceTree<std::string> strings;
  strings.push("a\"b");
  EXPECT_EQ(strings.debug(), "SequenceTree(\"a\\\"b\", )");
}

TEST(SequenceTreeDeathTest, IndexPastTheEndIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto t = appended(3);
  EXPECT_EXIT(t.insert(5, 0), ::testing::ExitedWithCode(101), "index <= self.len");
}

}  // namespace ambrel_sequence_tree_test
}  // namespace ambrel
