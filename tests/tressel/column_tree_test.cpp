// A column whose value type names its own span-tree weight: each slab is
// weighed once, when it is made, and searches, reads and edits of the tree
// use the stored weights.
#include "tressel/column_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "tressel/columndata.hpp"
#include "tressel/pack.hpp"
#include "tressel/rle.hpp"
#include "tressel/rle_splice.hpp"
#include "tressel/slab/slab.hpp"

namespace tressel_test {

// A value whose column is weighed by the greatest value of a slab.
struct Level {
  std::uint64_t v = 0;
  friend bool operator==(const Level&, const Level&) = default;
};

struct PeakWeight;

}  // namespace tressel_test

namespace tressel::pack {

template <>
struct Pack<tressel_test::Level> {
  using Level = tressel_test::Level;
  using TreeWeight = tressel_test::PeakWeight;
  static void pack(const Level& l, std::vector<std::uint8_t>& out) {
    Pack<std::uint64_t>::pack(l.v, out);
  }
  static std::expected<Unpacked<Level>, PackError> unpack(Bytes in) {
    auto r = Pack<std::uint64_t>::unpack(in);
    if (!r) return std::unexpected(r.error());
    return Unpacked<Level>{r->len, Level{r->value}};
  }
  static std::size_t width(const Level& l) { return Pack<std::uint64_t>::width(l.v); }
  static Agg agg(const Level&) { return 0; }
  static std::strong_ordering compare(const Level& a, const Level& b) { return a.v <=> b.v; }
};

}  // namespace tressel::pack

namespace tressel_test {

using Cursor = tressel::rle::RleCursor<Level, 64>;
using Col = tressel::columndata::ColumnData<Cursor>;

// Slabs weighed so far.
std::size_t weighings = 0;

struct PeakWeight {
  std::size_t pos = 0;
  std::uint64_t peak = 0;

  static PeakWeight weigh(const tressel::slab::Slab& s) {
    ++weighings;
    PeakWeight w{static_cast<std::size_t>(s.len()), 0};
    Cursor c;
    while (auto run = c.next(s.bytes())) {
      if (run->value) w.peak = std::max(w.peak, run->value->v);
    }
    return w;
  }
  static PeakWeight alloc(const tressel::column_tree::WeighedSlab<PeakWeight>& s) {
    return s.weight();
  }
  void unite(const PeakWeight& o) {
    pos += o.pos;
    peak = std::max(peak, o.peak);
  }
  friend bool operator==(const PeakWeight&, const PeakWeight&) = default;
};

namespace tressel_column_tree_test {

std::vector<std::optional<Level>> levels(std::uint64_t n) {
  std::vector<std::optional<Level>> out;
  for (std::uint64_t k = 0; k < n; ++k) {
    out.push_back(k % 5 == 0 ? std::nullopt : std::optional<Level>(Level{(k * 37) % 1000}));
  }
  return out;
}

// The stored weights against the slabs' bytes, and the tree's own check.
void expect_weights_hold(const Col& col) {
  const auto& tree = col.slabs();
  for (std::size_t k = 0; k < tree.len(); ++k) {
    EXPECT_EQ(tree.get(k)->weight(), PeakWeight::weigh(*tree.get(k))) << "slab " << k;
  }
  EXPECT_EQ(tree.audit(), "");
}

TEST(ColumnTree, OwnWeightsAreWorkedOutOnceASlab) {
  weighings = 0;
  auto values = levels(2000);
  Col col = Col::from_iter(values);
  const std::size_t slabs = col.slabs().len();
  ASSERT_GT(slabs, 40u);  // nodes above the leaves
  EXPECT_EQ(weighings, slabs);
  EXPECT_EQ(col.slabs().weight(), (PeakWeight{2000, 999}));

  // Searches and reads weigh nothing.
  for (std::uint64_t p = 0; p < 2000; p += 7) {
    const auto found = col.slabs().get_where_or_last(tressel::slab::tree::ByPos{p});
    EXPECT_LE(found.weight.pos, p);
    EXPECT_GT(found.weight.pos + found.element->len(), p);
  }
  std::size_t items = 0;
  for (auto it = col.iter(); it.next();) ++items;
  EXPECT_EQ(items, 2000u);
  EXPECT_EQ(weighings, slabs);

  // An edit weighs only the slabs it makes.
  const std::vector<std::optional<Level>> high{Level{5000}};
  col.splice(1000, 0, high);
  EXPECT_LE(weighings, slabs + 3);
  EXPECT_EQ(col.slabs().weight(), (PeakWeight{2001, 5000}));
  col.splice(500, 1000, std::vector<std::optional<Level>>{});  // across several slabs
  EXPECT_EQ(col.len(), 1001u);
  EXPECT_EQ(col.slabs().weight(), (PeakWeight{1001, 999}));  // the 5000 went with them
  expect_weights_hold(col);

  const Col copy = col;
  expect_weights_hold(copy);
  EXPECT_EQ(Col::init_empty(0).slabs().weight(), PeakWeight{});
}

}  // namespace tressel_column_tree_test
}  // namespace tressel_test
