// The operation columns: loading from a chunk's column bytes (value checks,
// absent columns filled, every column's length against the row, successor
// and value-byte counts), the empty columns, and the splice of new rows.
#include "ambrel/operations/op_set2/columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ambrel/operations/op_set2/op_set/op_iter/rows.hpp"
#include "base/hex.hpp"
#include "support/op_columns.hpp"
#include "support/op_set_docs.hpp"

namespace ambrel::op_set2::columns {
namespace ambrel_columns_test {

using ulno_test::op_column_bytes;

// Renders each cell of a column as a string through the shared test helper; the assertions below
// expect "-" for a null cell and the decimal or debug form otherwise.
template <class C>
std::vector<std::string> cells(const Column<C>& col) {
  return ulno_test::cell_strings(col);
}

using Cells = std::vector<std::string>;

// With no column bytes and an actor count of zero, load must still succeed with zero rows, and
// make_default must agree with it.
TEST(ColumnsLoad, AllAbsentIsSixteenEmptyColumns) {
  const auto in = op_column_bytes({});
  auto cols = Columns::load(in.map, in.data, 0);
  ASSERT_TRUE(cols) << cols.error().message();
  EXPECT_EQ(cols->len(), 0u);
  EXPECT_EQ(cols->succ_actor.len(), 0u);
  EXPECT_EQ(cols->value.len(), 0u);
  EXPECT_EQ(cols->indexes.inc.len(), 0u);
  const Columns empty = Columns::make_default();
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.expand.len(), 0u);
}

// Only five columns are supplied, so load must fill every other column to the row count: flag
// columns with zeros and the rest with nulls.
TEST(ColumnsLoad, AbsentColumnsAreFilled) {
  // Three rows by actor 1, succ_count 2 0 1, and values of 3 + 1 bytes.
  const auto in = op_column_bytes({
      {0x21, "0301"},        // id_actor
      {0x23, "0301"},        // id_counter 1 2 3
      {0x80, "7d020001"},    // succ_count
      {0x56, "7d36 00 13"},  // value_meta: Str of 3, Null, Uint of 1
      {0x57, "616263 05"},   // value
  });
  // The third argument is the actor count; the error table shows an actor index equal to it being
  // rejected.
  auto cols = Columns::load(in.map, in.data, 2);
  ASSERT_TRUE(cols) << cols.error().message();
  EXPECT_EQ(cols->len(), 3u);
  EXPECT_EQ(cells(cols->insert), (Cells{"0", "0", "0"}));
  EXPECT_EQ(cells(cols->expand), (Cells{"0", "0", "0"}));
  EXPECT_EQ(cells(cols->key_str), (Cells{"-", "-", "-"}));
  EXPECT_EQ(cells(cols->obj_ctr), (Cells{"-", "-", "-"}));
  EXPECT_EQ(cells(cols->action), (Cells{"-", "-", "-"}));
  EXPECT_EQ(cells(cols->succ_actor), (Cells{"-", "-", "-"}));
  EXPECT_EQ(cells(cols->succ_ctr), (Cells{"-", "-", "-"}));
  EXPECT_EQ(cells(cols->id_counter), (Cells{"1", "2", "3"}));
  // The value column's length counts bytes, not rows, so it is 4 while the row count is 3.
  EXPECT_EQ(cols->value.len(), 4u);

  // A compressed word finds the same column.
  ColumnMap m;
  // 0x29 differs from 0x21 in a single bit and still finds the range inserted under 0x21, while
  // 0x22 finds nothing.
  m.insert(ColumnSpec(0x21), {0, 2});
  EXPECT_EQ(m.find(ColumnSpec(0x29)), (Range{0, 2}));
  EXPECT_EQ(m.find(ColumnSpec(0x22)), std::nullopt);
}

// Each malformed input must fail to load with exactly the message given, so message wording is
// part of what these cases check.
TEST(ColumnsLoad, ErrorTable) {
  struct C {
    const char* what;
    // Pairs of column spec and hex bytes, handed to op_column_bytes to build the map and data.
    std::initializer_list<std::pair<std::uint32_t, std::string_view>> cols;
    // The actor count passed to load, which bounds actor indexes in id_actor, obj_actor, key_actor
    // and succ_actor alike.
    std::size_t actors;
    const char* error;  // the PackError's message
  };
  // Two groups of cases: value checks, which cover actor indexes at or above the count, counters,
  // counts and lengths reaching 2^32, and action codes above 7; and length checks, which cover
  // each column against the row count, successor entries against the summed counts, value bytes
  // against the summed lengths, and a column cut short.
  const C cases[] = {
      {"an actor index not below the actor count",
       {{0x21, "0100"}, {0x01, "0105"}, {0x02, "0101"}},
       5,
       "invalid value: Invalid Actor 5"},
      {"id_actor's own indexes are checked", {{0x21, "0102"}}, 2, "invalid value: Invalid Actor 2"},
      {"a successor's actor",
       {{0x21, "0100"}, {0x80, "0101"}, {0x81, "0103"}},
       1,
       "invalid value: Invalid Actor 3"},
      {"a first counter difference of 2^32",
       {{0x21, "0100"}, {0x23, "01 8080808010"}},
       1,
       "invalid value: value too large : 4294967296"},
      {"an obj_ctr of 2^32",
       {{0x21, "0100"}, {0x01, "0100"}, {0x02, "01 8080808010"}},
       1,
       "invalid value: value too large : 4294967296"},
      {"a successor count of 2^32",
       {{0x21, "0100"}, {0x80, "01 8080808010"}},
       1,
       "invalid value: value too large : 4294967296"},
      {"a value length of 2^32",
       {{0x21, "0100"}, {0x56, "01 8780808080 02"}},
       1,
       "invalid value: value too large : 4294967296"},
      {"an action code of 8",
       {{0x21, "0100"}, {0x42, "0108"}},
       1,
       "invalid value: valid action (integer between 0 and 7), unexpected integer: 8"},
      {"a column one row short",
       {{0x21, "0300"}, {0x23, "0201"}},
       1,
       "invalid load length len=2, expected=3"},
      {"a column one row long",
       {{0x21, "0300"}, {0x42, "0401"}},
       1,
       "invalid load length len=4, expected=3"},
      {"a flag column of other length",
       {{0x21, "0300"}, {0x34, "0202"}},
       1,
       "invalid load length len=4, expected=3"},
      {"more successor entries than the counts",
       {{0x21, "0200"}, {0x80, "7e0100"}, {0x81, "0200"}},
       1,
       "invalid load length len=2, expected=1"},
      {"fewer successor entries than the counts",
       {{0x21, "0100"}, {0x80, "0102"}, {0x83, "0101"}},
       1,
       "invalid load length len=1, expected=2"},
      {"value bytes claimed but no value column",
       {{0x21, "0100"}, {0x56, "0126"}},
       1,
       "invalid load length len=0, expected=2"},
      {"more value bytes than claimed",
       {{0x21, "0100"}, {0x56, "0116"}, {0x57, "6162"}},
       1,
       "invalid load length len=2, expected=1"},
      {"a truncated column",
       {{0x21, "0100"}, {0x15, "7f05616263"}},
       1,
       "failed to fill whole buffer"},
  };
  // ASSERT_FALSE ends the whole test at the first case that loads, and c.what names that case in
  // the output.
  for (const C& c : cases) {
    const auto in = op_column_bytes(c.cols);
    auto cols = Columns::load(in.map, in.data, c.actors);
    ASSERT_FALSE(cols) << c.what;
    EXPECT_EQ(cols.error().message(), c.error) << c.what;
  }
}

// Counter columns hold differences, so load checks each difference alone; the first two inputs
// give counters summing past 32 bits and still load.
TEST(ColumnsLoad, CountersPastThirtyTwoBitsLoadAsDifferences) {
  // 2^31 + 2^31 = 2^32: each difference passes; the row reader rejects the
  // counter. A negative difference loads too.
  for (const char* hex : {"02 8080808008", "7e 8080808008 8080808008", "01 7f"}) {
    const auto in = op_column_bytes({{0x21, "0200"}, {0x23, hex}});
    auto cols = Columns::load(in.map, in.data, 1);
    // Two rows are declared but this input has one cell, so the length check rejects it; it is
    // tried again below with one row.
    if (std::string(hex) == "01 7f") {
      ASSERT_FALSE(cols);  // one cell in a column of two rows
      continue;
    }
    ASSERT_TRUE(cols) << hex << ": " << cols.error().message();
  }
  // With one row the same single negative difference passes, which shows load does not reject a
  // counter for going below zero.
  const auto in = op_column_bytes({{0x21, "0100"}, {0x23, "01 7f"}});
  EXPECT_TRUE(Columns::load(in.map, in.data, 1));
}

// A new operation as the splice takes it.
struct NewOp {
  // One successor of the new operation: its id, and an increment amount that fills the inc index
  // column, or a null cell when absent.
  struct Succ {
    types::OpId id;
    std::optional<std::int64_t> inc;
  };
  types::OpId id{};
  types::ObjId obj{};
  types::KeyRef key{};
  bool insert = false;
  types::Action action = types::Action::Set;
  types::ScalarValue value{};
  bool expand = false;
  std::optional<std::string> mark_name{};
  std::vector<Succ> succ{};
  // From the assertions: shadowed clears the row's top flag but leaves it visible unless a
  // successor hides it.
  bool shadowed = false;
};

using types::Action;
using types::KeyRef;
using types::OpId;
using S = types::ScalarValue;

// Used only with string literals in this file.
KeyRef map_key(const char* k) {
  return KeyRef{KeyRef::Map{types::CowStr::borrowed(k)}};
}

// Walks every row in [0, len) with OpIter and formats the id, key, value and successor count; each
// call iterates the columns afresh.
std::vector<std::string> rows_of(const Columns& cols) {
  std::vector<std::string> out;
  op_set::op_iter::OpIter it(cols, {0, cols.len()});
  while (auto op = it.next()) {
    out.push_back(op->id.debug() + " " + op->key.debug() + " " + op->value.debug() + " succ " +
                  std::to_string(op->succ_cursors.len));
  }
  return out;
}

TEST(ColumnsSplice, RowsAndIndexCells) {
  Columns cols = Columns::make_default();
  const types::ObjId text{OpId(1, 0)};
  const KeyRef head{KeyRef::Seq{types::ElemId::head()}};
  const std::vector<NewOp> ops = {
      NewOp{.id = OpId(2, 0),
            .obj = text,
            .key = head,
            .insert = true,
            .value = S{S::Str{types::CowStr::borrowed("h\xC3\xA9")}}},
      NewOp{.id = OpId(3, 0), .obj = text, .key = head, .action = Action::Delete},
      NewOp{.id = OpId(4, 0), .key = map_key("m"), .action = Action::MakeMap},
      NewOp{.id = OpId(5, 0),
            .obj = text,
            .key = head,
            .insert = true,
            .action = Action::Mark,
            .value = S{S::Boolean{true}},
            .mark_name = "b"},
      NewOp{.id = OpId(6, 0),
            .key = map_key("n"),
            .action = Action::Increment,
            .value = S{S::Int{2}}},
  };
  // Five ops go in but only 4 rows are added; the Delete produces no row, and rows_of shows no
  // OpId(3, 0).
  EXPECT_EQ(
      cols.splice(0, std::span<const NewOp>(ops), ambrel::types::TextEncoding::UnicodeCodePoint),
      4u);
  EXPECT_EQ(cols.len(), 4u);
  // With code-point encoding the two-character string counts 2, MakeMap counts 1, the Mark counts
  // 0, and the Increment, which is not visible, has a null width.
  EXPECT_EQ(cells(cols.indexes.text_width), (Cells{"2", "1", "0", "-"}));
  EXPECT_EQ(cells(cols.indexes.visible), (Cells{"1", "1", "1", "0"}));
  EXPECT_EQ(cells(cols.indexes.top), (Cells{"1", "1", "1", "0"}));
  // The Mark adds a Start cell carrying its own id in the marks column; every other row stays
  // null.
  EXPECT_EQ(cells(cols.indexes.marks.column()), (Cells{"-", "-", "Start(OpId(5, 0))", "-"}));
  // Ops in the text object store its counter 1, while ops in the default object are null; the head
  // element yields a key_ctr of 0.
  EXPECT_EQ(cells(cols.obj_ctr), (Cells{"1", "-", "1", "-"}));
  EXPECT_EQ(cells(cols.key_ctr), (Cells{"0", "-", "0", "-"}));
  EXPECT_EQ(cells(cols.key_actor), (Cells{"-", "-", "-", "-"}));
  EXPECT_EQ(rows_of(cols)[0], "OpId(2, 0) Seq(ElemId(OpId(0, 0))) Str(\"h\xC3\xA9\") succ 0");
  EXPECT_EQ(rows_of(cols)[3], "OpId(6, 0) Map(\"n\") Int(2) succ 0");

  // Successors: an increment keeps a counter visible, anything else hides.
  const std::vector<NewOp> more = {
      NewOp{.id = OpId(7, 0),
            .key = map_key("a"),
            .value = S{S::Counter{1}},
            .succ = {{OpId(8, 0), 3}}},
      NewOp{.id = OpId(9, 0),
            .key = map_key("b"),
            .value = S{S::Int{300}},
            .succ = {{OpId(10, 1), std::nullopt}},
            .shadowed = true},
      NewOp{.id = OpId(11, 0), .key = map_key("c"), .value = S{S::Int{1}}, .shadowed = true},
  };
  std::vector<const NewOp*> refs;
  for (const NewOp& o : more) refs.push_back(&o);
  // The second splice passes a span of pointers rather than values and inserts at row 2, which
  // places the new rows between OpId(4, 0) and OpId(5, 0).
  EXPECT_EQ(cols.splice(2, std::span<const NewOp* const>(refs),
                        ambrel::types::TextEncoding::UnicodeCodePoint),
            3u);
  EXPECT_EQ(rows_of(cols),
            (std::vector<std::string>{
                "OpId(2, 0) Seq(ElemId(OpId(0, 0))) Str(\"h\xC3\xA9\") succ 0",
                "OpId(4, 0) Map(\"m\") Null succ 0", "OpId(7, 0) Map(\"a\") Counter(1) succ 1",
                "OpId(9, 0) Map(\"b\") Int(300) succ 1", "OpId(11, 0) Map(\"c\") Int(1) succ 0",
                "OpId(5, 0) Seq(ElemId(OpId(0, 0))) Boolean(true) succ 0",
                "OpId(6, 0) Map(\"n\") Int(2) succ 0"}));
  // OpId(7, 0) stays visible because its only successor carries an increment; OpId(9, 0) is hidden
  // by a successor without one; OpId(11, 0) has no successors and stays visible.
  EXPECT_EQ(cells(cols.indexes.visible), (Cells{"1", "1", "1", "0", "1", "1", "0"}));
  // Both shadowed rows, OpId(9, 0) and OpId(11, 0), lose their top flag, whatever their
  // visibility.
  EXPECT_EQ(cells(cols.indexes.top), (Cells{"1", "1", "1", "0", "0", "1", "0"}));
  // OpId(9, 0) is not visible, so its width is null, like the Increment's.
  EXPECT_EQ(cells(cols.indexes.text_width), (Cells{"2", "1", "1", "-", "1", "0", "-"}));
  // The inc column has one cell per successor, not per row: 3 for OpId(8, 0) and null for OpId(10,
  // 1).
  EXPECT_EQ(cells(cols.indexes.inc), (Cells{"3", "-"}));
  // The successor columns take the counters 8 and 10 and the actors 0 and 1 from the two successor
  // ids, in row order.
  EXPECT_EQ(cells(cols.succ_ctr), (Cells{"8", "10"}));
  EXPECT_EQ(cells(cols.succ_actor), (Cells{"0", "1"}));
  // The terms run over the values that take bytes, in row order: three for the two-character
  // string, then the counter, the 300, the 1 and the 2; the Null and Boolean rows add none.
  EXPECT_EQ(cols.value.len(), 3u + 1 + 2 + 1 + 1);
}

}  // namespace ambrel_columns_test
}  // namespace ambrel::op_set2::columns
