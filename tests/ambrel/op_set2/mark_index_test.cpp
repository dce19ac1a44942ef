// The mark index: the cells' packed form, slab and span weights, the marks in
// force at rows, splices, actor renumbering both ways, copies, and random
// splices against a plain vector of cells.
#include "ambrel/operations/op_set2/op_set/mark_index.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "ambrel/values/marks.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"
#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "support/byte_literals.hpp"

namespace ambrel::op_set2::op_set::mark_index {
namespace ambrel_mark_index_test {

using ambrel::types::MarkData;
using ambrel::types::OpId;
using ulno::base::to_hex;
using ulno_test::hex_bytes;
using Cell = std::optional<MarkIndexValue>;
using Entries = std::vector<std::optional<MarkIndexBuilder>>;
using Pk = tressel::pack::Pack<MarkIndexValue>;

Cell S(std::uint32_t counter, std::uint32_t actor) {
  return MarkIndexValue::start(OpId(counter, actor));
}
Cell E(std::uint32_t counter, std::uint32_t actor) {
  return MarkIndexValue::end(OpId(counter, actor));
}
const Cell N = std::nullopt;

// The data a test gives the mark `id`: its name tells the counter, its value
// the actor index.
MarkData data_of(OpId id) {
  return MarkData{"m" + std::to_string(id.counter()),
                  value::ScalarValue{value::ScalarValue::Uint{id.actor()}}};
}

Entries entries_of(const std::vector<Cell>& cells) {
  Entries out;
  for (const Cell& c : cells) {
    if (!c) {
      out.emplace_back();
    } else if (c->kind == MarkIndexValue::Kind::Start) {
      out.emplace_back(std::in_place, MarkIndexBuilder::start(c->id, data_of(c->id)));
    } else {
      out.emplace_back(std::in_place, MarkIndexBuilder::End{c->id});
    }
  }
  return out;
}

MarkIndexColumn column_of(const std::vector<Cell>& cells) {
  MarkIndexColumn col;
  Entries entries = entries_of(cells);
  col.splice(0, entries);
  return col;
}

std::vector<Cell> cells_of(const MarkIndexColumn& col) {
  std::vector<Cell> cells;
  auto it = col.column().iter();
  while (auto item = it.next()) cells.push_back(*item);
  return cells;
}

// The marks in force at row p by a walk over rows 0 to p: a Start counts one
// up, an End one down; those above 0, in id order.
std::vector<OpId> in_force(const std::vector<Cell>& cells, std::uint64_t p) {
  std::map<OpId, std::int64_t> count;
  for (std::size_t r = 0; r < cells.size() && r <= p; ++r) {
    if (cells[r]) count[cells[r]->id] += cells[r]->kind == MarkIndexValue::Kind::Start ? 1 : -1;
  }
  std::vector<OpId> ids;
  for (const auto& [id, n] : count) {
    if (n > 0) ids.push_back(id);
  }
  return ids;
}

std::vector<OpId> ids_of(const marks::RichTextQueryState& q) {
  std::vector<OpId> ids;
  for (const auto& [id, data] : q.marks) ids.push_back(id);
  return ids;
}

// An empty string when every slab's stored weight is its bytes' weight and
// the tree's cached weights agree with a recount.
std::string weight_fault(const MarkIndexColumn& col) {
  const auto& tree = col.column().slabs();
  for (std::size_t k = 0; k < tree.len(); ++k) {
    if (!(tree.get(k)->weight() == MarkIndexSpanner::weigh(*tree.get(k))))
      return "stored weight of slab " + std::to_string(k);
  }
  return tree.audit();
}

TEST(MarkIndexValue, PackedFormsAndDebugForms) {
  struct C {
    Cell v;
    const char* hex;
  };
  for (const C& c : {
           C{S(5, 1), "0a01"},
           C{E(5, 1), "0b01"},
           C{S(0, 0), "0000"},
           C{E(300, 2), "d90402"},
           C{S(0xffffffff, 0xffffffff), "feffffff1fffffffff0f"},
           C{E(0xffffffff, 0xffffffff), "ffffffff1fffffffff0f"},
       }) {
    std::vector<std::uint8_t> out;
    Pk::pack(*c.v, out);
    EXPECT_EQ(to_hex(out), c.hex) << c.v->debug();
    EXPECT_EQ(Pk::width(*c.v), out.size());
    out.push_back(0x55);  // bytes after the cell are not read
    const auto back = Pk::unpack(out);
    ASSERT_TRUE(back) << c.hex;
    EXPECT_EQ(back->len, out.size() - 1);
    EXPECT_EQ(back->value, *c.v);
    MarkIndexValue fast;
    EXPECT_EQ(Pk::decode(out.data(), out.size(), fast), out.size() - 1);
    EXPECT_EQ(fast, *c.v);
  }
  EXPECT_EQ(S(5, 1)->debug(), "Start(OpId(5, 1))");
  EXPECT_EQ(E(5, 1)->debug(), "End(OpId(5, 1))");

  // The rows Start(5, 1), two nulls, End(5, 1) as a column.
  std::vector<std::uint8_t> saved;
  column_of({S(5, 1), N, N, E(5, 1)}).column().save_to(saved);
  EXPECT_EQ(to_hex(saved), "7f0a0100027f0b01");
}

TEST(MarkIndexValue, CellsThatDoNotUnpack) {
  std::vector<std::uint8_t> wide_counter;
  ulno::base::append_uleb128(wide_counter, std::uint64_t{1} << 33);
  wide_counter.push_back(0);
  std::vector<std::uint8_t> wide_actor{0x0a};
  ulno::base::append_uleb128(wide_actor, std::uint64_t{1} << 32);
  struct C {
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  for (const C& c : {
           C{wide_counter,
             "invalid value: valid mark counter (integer up to 4294967295), unexpected integer: "
             "4294967296"},
           C{wide_actor,
             "invalid value: valid actor index (integer up to 4294967295), unexpected integer: "
             "4294967296"},
           C{hex_bytes("0a"), "failed to fill whole buffer"},
           C{hex_bytes(""), "failed to fill whole buffer"},
       }) {
    const auto r = Pk::unpack(c.bytes);
    ASSERT_FALSE(r) << to_hex(c.bytes);
    EXPECT_EQ(r.error().message(), c.message);
    MarkIndexValue v;
    EXPECT_EQ(Pk::decode(c.bytes.data(), c.bytes.size(), v), 0u);
  }
}

// One slab's weight and the union of two, each case also folded the other
// way round and against its stored slab weight.
TEST(MarkIndexSpanner, SlabWeightsAndUnions) {
  const auto weight_of = [](const std::vector<Cell>& cells) {
    const MarkIndexColumn col = column_of(cells);
    EXPECT_EQ(col.column().slabs().len(), 1u);
    const MarkSlab& slab = *col.column().slabs().get(0);
    EXPECT_EQ(slab.weight(), MarkIndexSpanner::weigh(slab));
    return slab.weight();
  };
  struct One {
    std::vector<Cell> cells;
    const char* debug;
  };
  for (const One& c : {
           One{{N, N, N}, "MarkIndexSpanner { pos: 3, start: {}, end: {} }"},
           One{{S(5, 1), N, E(5, 1)}, "MarkIndexSpanner { pos: 3, start: {}, end: {} }"},
           One{{N, S(5, 1)}, "MarkIndexSpanner { pos: 2, start: {OpId(5, 1)}, end: {} }"},
           One{{E(5, 1)}, "MarkIndexSpanner { pos: 1, start: {}, end: {OpId(5, 1)} }"},
           One{{S(9, 0), E(5, 1), S(7, 0)},
               "MarkIndexSpanner { pos: 3, start: {OpId(7, 0), OpId(9, 0)}, end: {OpId(5, 1)} }"},
           // Damaged columns: an end before its begin cancels it; a repeated
           // begin counts twice.
           One{{E(5, 1), S(5, 1)}, "MarkIndexSpanner { pos: 2, start: {}, end: {} }"},
           One{{S(5, 1), S(5, 1)},
               "MarkIndexSpanner { pos: 2, start: {OpId(5, 1), OpId(5, 1)}, end: {} }"},
       }) {
    EXPECT_EQ(weight_of(c.cells).debug(), c.debug);
  }

  struct Two {
    std::vector<Cell> a;
    std::vector<Cell> b;
    const char* debug;
  };
  for (const Two& c : {
           Two{{S(5, 1)}, {E(5, 1)}, "MarkIndexSpanner { pos: 2, start: {}, end: {} }"},
           Two{{N, N}, {S(1, 0)}, "MarkIndexSpanner { pos: 3, start: {OpId(1, 0)}, end: {} }"},
           Two{{S(5, 1), S(7, 0)},
               {E(7, 0), E(2, 3)},
               "MarkIndexSpanner { pos: 4, start: {OpId(5, 1)}, end: {OpId(2, 3)} }"},
           // More counts than are folded in place: merged.
           Two{{S(1, 0), S(2, 0), S(3, 0)},
               {E(1, 0), E(2, 0), S(4, 0), S(5, 0), E(9, 9)},
               "MarkIndexSpanner { pos: 8, start: {OpId(3, 0), OpId(4, 0), OpId(5, 0)}, end: "
               "{OpId(9, 9)} }"},
           Two{{E(4, 0), S(6, 0)},
               {E(6, 0), S(3, 0), S(8, 0)},
               "MarkIndexSpanner { pos: 5, start: {OpId(3, 0), OpId(8, 0)}, end: {OpId(4, 0)} }"},
       }) {
    MarkIndexSpanner ab = weight_of(c.a);
    ab.unite(weight_of(c.b));
    MarkIndexSpanner ba = weight_of(c.b);
    ba.unite(weight_of(c.a));
    EXPECT_EQ(ab.debug(), c.debug);
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(ab, weight_of([&] {
                auto all = c.a;
                all.insert(all.end(), c.b.begin(), c.b.end());
                return all;
              }()));
  }

  // Grouping does not matter, not even for an id begun twice.
  const MarkIndexSpanner s = weight_of({S(5, 1)});
  const MarkIndexSpanner e = weight_of({E(5, 1)});
  MarkIndexSpanner left = s;
  left.unite(s);
  left.unite(e);
  MarkIndexSpanner right = s;
  right.unite(e);
  MarkIndexSpanner outer = s;
  outer.unite(right);
  EXPECT_EQ(left, outer);
  EXPECT_EQ(left.start(), std::vector<OpId>{OpId(5, 1)});
}

// A mark begun before a run of short marks and ended after it: the rows
// 0 A, 2 end of A, 3 B, 4 C (B and C of one name), 5..84 forty short marks
// of actor 2, 85 end of B, 87 D (never ended).
std::vector<Cell> fixture() {
  std::vector<Cell> cells{S(1, 0), N, E(1, 0), S(3, 0), S(3, 1)};
  for (std::uint32_t k = 0; k < 40; ++k) {
    cells.push_back(S(10 + 2 * k, 2));
    cells.push_back(E(10 + 2 * k, 2));
  }
  cells.insert(cells.end(), {E(3, 0), N, S(200, 0), N});
  return cells;
}

TEST(MarkIndexSpanner, WeightBeforeEachSlabHoldsTheMarksOpenThere) {
  const std::vector<Cell> cells = fixture();
  const MarkIndexColumn col = column_of(cells);
  const auto& tree = col.column().slabs();
  ASSERT_GE(tree.len(), 4u);
  EXPECT_EQ(weight_fault(col), "");
  std::uint64_t first_row = 0;
  for (std::size_t k = 0; k < tree.len(); ++k) {
    const auto before = tree.get_cursor(k);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->weight.pos, first_row);
    EXPECT_EQ(before->weight.start(),
              first_row == 0 ? std::vector<OpId>{} : in_force(cells, first_row - 1))
        << "slab " << k;
    EXPECT_EQ(before->weight.end(), std::vector<OpId>{});
    first_row += tree.get(k)->len();
  }
  EXPECT_EQ(tree.weight().debug(),
            "MarkIndexSpanner { pos: 89, start: {OpId(3, 1), OpId(200, 0)}, end: {} }");
}

TEST(MarkIndexColumn, MarksInForceAtRows) {
  const std::vector<Cell> cells = fixture();
  const MarkIndexColumn col = column_of(cells);
  const OpId a(1, 0), b(3, 0), c(3, 1), d(200, 0);
  // B begins and ends in different slabs, with a whole slab between.
  const auto& tree = col.column().slabs();
  ASSERT_GE(tree.get_where_or_last(tressel::slab::tree::ByPos{85}).index,
            tree.get_where_or_last(tressel::slab::tree::ByPos{3}).index + 2);

  using Ids = std::vector<OpId>;
  struct Q {
    std::uint64_t pos;
    Ids ids;
  };
  for (const Q& q : {
           Q{0, {a}},      // at its begin row a mark is in force
           Q{1, {a}},      //
           Q{2, {}},       // at its end row it is not
           Q{3, {b}},      //
           Q{4, {b, c}},   // two marks of one name, both
           Q{50, {b, c}},  // an end row of a short mark, slabs away from B's ends
           Q{51, {b, c, OpId(56, 2)}},
           Q{85, {c}},     //
           Q{87, {c, d}},  //
           Q{88, {c, d}},  // the last row
           Q{89, {c, d}},  // past the end: what stays open after the last cell
           Q{1u << 30, {c, d}},
       }) {
    const marks::RichTextQueryState got = col.rich_text_at(q.pos);
    EXPECT_EQ(ids_of(got), q.ids) << "row " << q.pos;
    EXPECT_FALSE(got.op_id.has_value());
    for (const auto& [id, data] : got.marks) EXPECT_EQ(data, data_of(id));
  }
  for (std::uint64_t p = 0; p <= cells.size(); ++p) {
    EXPECT_EQ(ids_of(col.rich_text_at(p)), in_force(cells, p)) << "row " << p;
  }

  // A clock that does not cover B's begin (counter 3 of actor 0) leaves it out.
  const std::vector<std::uint32_t> clock{2, 3, 100};
  EXPECT_EQ(ids_of(col.rich_text_at(4, clock)), (Ids{c}));
  EXPECT_EQ(ids_of(col.rich_text_at(87, clock)), (Ids{c}));
  const std::vector<std::uint32_t> all{200, 3, 100};
  EXPECT_EQ(ids_of(col.rich_text_at(87, all)), (Ids{c, d}));
}

TEST(MarkIndexColumn, WithoutMarks) {
  const MarkIndexColumn empty;
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.column().slabs().len(), 1u);
  EXPECT_TRUE(empty.data().empty());
  EXPECT_TRUE(empty.rich_text_at(0).marks.empty());

  // Rows without marks stay one slab of nulls with an empty weight, however
  // they were spliced in.
  MarkIndexColumn col = column_of(std::vector<Cell>(1000, N));
  for (std::uint64_t at : {0u, 500u, 1000u, 3u}) {
    Entries more(50);
    col.splice(at, more);
  }
  EXPECT_EQ(col.len(), 1200u);
  EXPECT_EQ(col.column().slabs().len(), 1u);
  EXPECT_EQ(col.column().slabs().weight().debug(),
            "MarkIndexSpanner { pos: 1200, start: {}, end: {} }");
  for (std::uint64_t p : {0u, 600u, 1199u, 5000u}) EXPECT_TRUE(col.rich_text_at(p).marks.empty());
}

TEST(MarkIndexColumn, SplicesAddCellsAndData) {
  MarkIndexColumn col = column_of({N, N, N});
  Entries first = entries_of({S(4, 0), N, E(4, 0)});
  col.splice(1, first);
  EXPECT_EQ(cells_of(col), (std::vector<Cell>{N, S(4, 0), N, E(4, 0), N, N}));
  ASSERT_EQ(col.data().size(), 1u);
  EXPECT_EQ(col.data().at(OpId(4, 0)), data_of(OpId(4, 0)));
  EXPECT_EQ(ids_of(col.rich_text_at(2)), std::vector<OpId>{OpId(4, 0)});

  // New data for an id already there replaces the old.
  Entries again;
  again.push_back(MarkIndexBuilder::start(OpId(4, 0), MarkData{"bold", {}}));
  col.splice(6, again);
  EXPECT_EQ(col.data().at(OpId(4, 0)).name, "bold");
  EXPECT_EQ(col.data().size(), 1u);

  // Entries generated on the fly, into the middle.
  col.splice(3, std::views::iota(0, 3) | std::views::transform([](int k) {
                  return k == 1 ? std::optional(MarkIndexBuilder::end_of(OpId(9, 0)))
                                : std::nullopt;
                }));
  EXPECT_EQ(cells_of(col),
            (std::vector<Cell>{N, S(4, 0), N, N, E(8, 0), N, E(4, 0), N, N, S(4, 0)}));

  // Built from the marked rows alone, the rows between written as nulls.
  std::vector<MarkedRow> marked{{10, MarkIndexBuilder::start(OpId(2, 0), data_of(OpId(2, 0)))},
                                {900, MarkIndexBuilder::end_of(OpId(3, 0))}};
  const MarkIndexColumn sparse = MarkIndexColumn::from_marked_rows(1000, marked);
  EXPECT_EQ(sparse.len(), 1000u);
  EXPECT_EQ(sparse.data().at(OpId(2, 0)), data_of(OpId(2, 0)));
  EXPECT_EQ(ids_of(sparse.rich_text_at(899)), std::vector<OpId>{OpId(2, 0)});
  EXPECT_TRUE(sparse.rich_text_at(900).marks.empty());
  EXPECT_EQ(to_hex(sparse.column().slabs().get(0)->bytes()), "000a7f040000f9067f05000063");
  const MarkIndexColumn plain = MarkIndexColumn::from_marked_rows(1'000'000, {});
  EXPECT_EQ(plain.column().slabs().len(), 1u);
  EXPECT_EQ(to_hex(plain.column().slabs().get(0)->bytes()), "00c0843d");

  // A mark end names the begin of the same actor with the counter before.
  EXPECT_EQ(MarkIndexBuilder::end_of(OpId(8, 3)).cell(), *E(7, 3));
  EXPECT_EQ(MarkIndexBuilder::end_of(OpId(0, 3)).cell(), *E(0xffffffff, 3));
  EXPECT_EQ(weight_fault(col), "");
}

// A splice of thousands of cells (thousands of slabs into the tree at
// once), most of them marks left open, at the start, inside and at the end
// of a column that has marks open already: the cells, every stored and
// cached weight, and the marks in force at rows across the column.
TEST(MarkIndexColumn, ALongSpliceKeepsEveryWeight) {
  std::vector<Cell> before;
  for (std::uint32_t k = 0; k < 300; ++k) before.push_back(k % 3 == 0 ? S(k + 1, 0) : N);
  before.push_back(E(1, 0));
  std::vector<Cell> added;
  for (std::uint32_t k = 0; k < 3000; ++k) {
    added.push_back(k % 5 == 4 ? E(10'000 + k - 4, 1) : k % 5 == 3 ? N : S(10'000 + k, 1));
  }
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{150}, before.size()}) {
    SCOPED_TRACE(::testing::Message() << "at row " << at);
    MarkIndexColumn col = column_of(before);
    Entries entries = entries_of(added);
    col.splice(at, entries);
    std::vector<Cell> want = before;
    want.insert(want.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    EXPECT_EQ(cells_of(col), want);
    EXPECT_EQ(weight_fault(col), "");
    for (std::uint64_t p = 0; p <= want.size(); p += 97) {
      ASSERT_EQ(ids_of(col.rich_text_at(p)), in_force(want, p)) << "row " << p;
    }
  }
}

// Cells and data with every actor index at or above i moved up by one.
std::vector<Cell> shifted(std::vector<Cell> cells, std::uint32_t i) {
  for (Cell& c : cells) {
    if (c && c->id.actor() >= i) c->id = OpId(c->id.counter(), c->id.actor() + 1);
  }
  return cells;
}

TEST(MarkIndexColumn, ActorInsertAndRemoveRenumber) {
  const std::vector<Cell> cells = fixture();  // actors 0, 1 and 2
  const MarkIndexColumn original = column_of(cells);
  for (std::uint32_t i : {0u, 1u, 2u, 3u}) {
    MarkIndexColumn col = original;
    col.rewrite_with_new_actor(i);
    const std::vector<Cell> moved = shifted(cells, i);
    EXPECT_EQ(cells_of(col), moved) << "i = " << i;
    for (const auto& [id, data] : original.data()) {
      const OpId now = id.actor() >= i ? OpId(id.counter(), id.actor() + 1) : id;
      ASSERT_TRUE(col.data().contains(now)) << now.debug();
      EXPECT_EQ(col.data().at(now), data);
    }
    EXPECT_EQ(col.data().size(), original.data().size());
    for (std::uint64_t p = 0; p <= cells.size(); ++p) {
      EXPECT_EQ(ids_of(col.rich_text_at(p)), in_force(moved, p)) << "row " << p;
    }
    EXPECT_EQ(weight_fault(col), "");

    // A transaction that inserted its own actor and rolls back removes it
    // again: every id is back where it was.
    col.rewrite_without_actor(i);
    EXPECT_EQ(cells_of(col), cells) << "i = " << i;
    EXPECT_EQ(col.data(), original.data());
    EXPECT_EQ(col.column().slabs().weight(), original.column().slabs().weight());
    for (std::uint64_t p = 0; p <= cells.size(); ++p) {
      EXPECT_EQ(col.rich_text_at(p), original.rich_text_at(p)) << "row " << p;
    }
  }
}

TEST(MarkIndexColumnDeathTest, RemovingAnActorThatAMarkNamesIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MarkIndexColumn col = column_of({S(3, 0), S(4, 1), E(4, 1)});
  EXPECT_EXIT(col.rewrite_without_actor(1), testing::ExitedWithCode(101),
              "cant rewrite - actor is present");
  std::vector<MarkedRow> backwards{{5, MarkIndexBuilder::end_of(OpId(4, 0))},
                                   {2, MarkIndexBuilder::end_of(OpId(6, 0))}};
  EXPECT_EXIT(MarkIndexColumn::from_marked_rows(10, backwards), testing::ExitedWithCode(101),
              "marked rows out of order");
}

TEST(MarkIndexColumn, CopiesAreIndependent) {
  const std::vector<Cell> cells = fixture();
  const MarkIndexColumn original = column_of(cells);
  MarkIndexColumn copy = original;
  const auto& from = original.column().slabs();
  for (std::size_t k = 0; k < from.len(); ++k) {
    EXPECT_EQ(copy.column().slabs().get(k)->buffer(), from.get(k)->buffer());  // bytes shared
  }

  Entries more = entries_of({S(500, 1), N});
  copy.splice(4, more);
  copy.rewrite_with_new_actor(0);
  EXPECT_NE(cells_of(copy), cells);
  EXPECT_EQ(copy.data().size(), original.data().size() + 1);

  EXPECT_EQ(cells_of(original), cells);
  EXPECT_EQ(original.data().size(), 44u);
  EXPECT_FALSE(original.data().contains(OpId(500, 1)));
  EXPECT_EQ(weight_fault(original), "");
  for (std::uint64_t p = 0; p <= cells.size(); ++p) {
    EXPECT_EQ(ids_of(original.rich_text_at(p)), in_force(cells, p)) << "row " << p;
  }
}

// Random splices, some of them damaged (ends without begins, begins
// repeated), and actor renumbering, against a vector of cells: after each
// step the cells, the data, every slab's weight, the tree's cached weights
// and the marks in force at a few rows.
TEST(MarkIndexColumn, RandomEditsAgainstAModel) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    std::mt19937_64 rng(seed);
    const auto below = [&](std::uint64_t n) {
      return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
    };
    MarkIndexColumn col;
    std::vector<Cell> model;
    std::map<OpId, MarkData> data;
    std::vector<OpId> begun;
    std::uint32_t next_counter = 1;
    for (int step = 0; step < 250; ++step) {
      if (below(20) == 0) {
        const auto i = static_cast<std::uint32_t>(below(4));
        col.rewrite_with_new_actor(i);
        if (below(2) == 0) {
          col.rewrite_without_actor(i);
        } else {
          model = shifted(model, i);
          std::map<OpId, MarkData> moved;
          for (auto& [id, d] : data) {
            moved.emplace(id.actor() >= i ? OpId(id.counter(), id.actor() + 1) : id, d);
          }
          data = std::move(moved);
          for (OpId& id : begun) {
            if (id.actor() >= i) id = OpId(id.counter(), id.actor() + 1);
          }
        }
      } else {
        std::vector<Cell> cells;
        for (std::uint64_t n = 1 + below(8); n > 0; --n) {
          const std::uint64_t kind = below(10);
          if (kind < 5) {
            cells.push_back(N);
          } else if (kind < 7 || begun.empty()) {
            // Now and then a begin repeated, as only a damaged document has.
            const OpId id = below(10) == 0 && !begun.empty()
                                ? begun[below(begun.size())]
                                : OpId(next_counter++, static_cast<std::uint32_t>(below(4)));
            cells.push_back(MarkIndexValue::start(id));
            begun.push_back(id);
          } else {
            cells.push_back(MarkIndexValue::end(begun[below(begun.size())]));
          }
        }
        const std::uint64_t at = below(model.size() + 1);
        Entries entries = entries_of(cells);
        col.splice(at, entries);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), cells.begin(), cells.end());
        for (const Cell& c : cells) {
          if (c && c->kind == MarkIndexValue::Kind::Start)
            data.insert_or_assign(c->id, data_of(c->id));
        }
      }
      ASSERT_EQ(cells_of(col), model) << "seed " << seed << " step " << step;
      ASSERT_EQ(col.data(), data);
      ASSERT_EQ(weight_fault(col), "") << "seed " << seed << " step " << step;
      for (int q = 0; q < 4; ++q) {
        const std::uint64_t p = below(model.size() + 2);
        const marks::RichTextQueryState got = col.rich_text_at(p);
        ASSERT_EQ(ids_of(got), in_force(model, p)) << "seed " << seed << " step " << step;
        for (const auto& [id, d] : got.marks) ASSERT_EQ(d, data.at(id));
      }
    }
    EXPECT_GT(col.column().slabs().len(), 20u);

    // Built again from its marked rows alone, the index is the same.
    std::vector<MarkedRow> marked;
    for (std::size_t r = 0; r < model.size(); ++r) {
      if (!model[r]) continue;
      const OpId id = model[r]->id;
      marked.push_back({r, model[r]->kind == MarkIndexValue::Kind::End
                               ? MarkIndexBuilder{MarkIndexBuilder::End{id}}
                               : MarkIndexBuilder::start(id, data.at(id))});
    }
    const MarkIndexColumn rebuilt = MarkIndexColumn::from_marked_rows(model.size(), marked);
    EXPECT_EQ(cells_of(rebuilt), model);
    EXPECT_EQ(rebuilt.data(), data);
    EXPECT_EQ(rebuilt.column().slabs().weight(), col.column().slabs().weight());
    EXPECT_EQ(weight_fault(rebuilt), "");
  }
}

}  // namespace ambrel_mark_index_test
}  // namespace ambrel::op_set2::op_set::mark_index
