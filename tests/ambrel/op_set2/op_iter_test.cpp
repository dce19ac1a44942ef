// Row readers and the operation record: strict reads and their errors (with
// the diagnostic lines), skips that jump runs and re-seek the value column,
// successor entries, and the questions asked of one row.
#include "ambrel/operations/op_set2/op_set/op_iter/row_batch.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "support/op_columns.hpp"

namespace ambrel::op_set2::op_set::op_iter {
namespace ambrel_op_iter_test {

using columns::Column;
using columns::Columns;
using op::Op;
using op::SuccIncCursors;
using types::OpId;
using ulno_test::op_column_bytes;

Columns load(std::initializer_list<std::pair<std::uint32_t, std::string_view>> cols,
             std::size_t actors = 2) {
  const auto in = op_column_bytes(cols);
  auto loaded = Columns::load(in.map, in.data, actors);
  EXPECT_TRUE(loaded) << loaded.error().message();
  return loaded ? std::move(*loaded) : Columns::make_default();
}

// Sixteen rows of actor 0 with counters 1..16, each setting "k" to Int(i)
// (i the row), no successors.
Columns sixteen_rows() {
  return load({{0x21, "1000"},
               {0x23, "1001"},
               {0x15, "10016b"},
               {0x80, "1000"},
               {0x42, "1001"},
               {0x56, "1014"},
               {0x57, "000102030405060708090a0b0c0d0e0f"}});
}

// "error " and the error's debug form, with the row it names if any.
std::string error_of(const ReadOpError& e) {
  return "error " + e.debug() + (e.row() ? " at row " + std::to_string(*e.row()) : "");
}

std::string read_all(OpIter it) {
  std::string out;
  for (;;) {
    auto r = it.try_next();
    if (!r) return out + error_of(r.error());
    if (!*r) return out;
    out += (*r)->id.debug() + " " + (*r)->key.debug() + " " + (*r)->value.debug() + "; ";
  }
}

// The rows of a range as RowBatchIter reads them, in read_all's form, and
// the record of every row (Op::debug) as against OpIter's.
std::string read_batched(const Columns& cols, PosRange range) {
  RowBatchIter it(cols, range);
  OpIter plain(cols, range);
  std::string out;
  Op op;
  for (;;) {
    auto r = it.try_next_into(op);
    if (!r) return out + error_of(r.error());
    if (!*r) return out;
    auto want = plain.try_next();
    EXPECT_TRUE(want && *want && (**want).debug() == op.debug()) << op.debug();
    out += op.id.debug() + " " + op.key.debug() + " " + op.value.debug() + "; ";
  }
}

TEST(OpIter, ReadsRowsWithEveryField) {
  // Row 0: make a text in the root at "t"; row 1: insert "a" after the head
  // of that text (obj 1@0); row 2: a mark begin "b" on Boolean true, expand;
  // row 3: a counter 5 with two successors, 6@0 and 7@1.
  const Columns cols = load({
      {0x21, "0400"},              // id_actor
      {0x23, "0401"},              // id_counter 1 2 3 4
      {0x01, "0001 0300"},         // obj_actor: root, then actor 0
      {0x02, "0001 0301"},         // obj_ctr: root, then 1
      {0x11, "0002 0200"},         // key_actor: -, - (the head), 0, 0
      {0x13, "0001 7d000200"},     // key_ctr: -, 0, 2, 2
      {0x15, "7f0174 0003"},       // key_str: "t", then nulls
      {0x80, "0300 7f02"},         // succ_count 0 0 0 2
      {0x81, "7e0001"},            // succ_actor
      {0x83, "7e0601"},            // succ_ctr 6 7
      {0x34, "010201"},            // insert: false, true, true, false
      {0x42, "7c04010701"},        // action MakeText Set Mark Set
      {0x56, "7c00160218"},        // value_meta: Null, Str 1, true, Counter 1
      {0x57, "6105"},              // value
      {0xA5, "0002 7f0162 0001"},  // mark_name: -, -, "b", -
      {0x94, "020101"},            // expand: false false true false
  });
  OpIter it(cols, {0, 4});
  std::vector<Op> ops;
  while (auto r = it.try_next()) {
    ASSERT_TRUE(r.has_value());
    if (!*r) break;
    ops.push_back(std::move(**r));
  }
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].debug(),
            "Op { pos: 0, conflict: false, id: OpId(1, 0), action: MakeText, obj: "
            "ObjId(OpId(0, 0)), key: Map(\"t\"), insert: false, value: Null, expand: false, "
            "mark_name: None, succ_cursors: SuccCursors { len: 0 } }");
  EXPECT_EQ(ops[1].key.debug(), "Seq(ElemId(OpId(0, 0)))");
  EXPECT_EQ(ops[1].obj, (types::ObjId{OpId(1, 0)}));
  EXPECT_TRUE(ops[1].insert);
  EXPECT_EQ(ops[1].value.debug(), "Str(\"a\")");
  EXPECT_EQ(ops[2].key.debug(), "Seq(ElemId(OpId(2, 0)))");
  EXPECT_EQ(ops[2].mark_name->view(), "b");
  EXPECT_TRUE(ops[2].expand);
  EXPECT_EQ(ops[3].pos, 3u);
  EXPECT_EQ(ops[3].value.debug(), "Counter(5)");
  EXPECT_EQ(ops[3].succ_cursors.len, 2u);
  // The last row's entries are the first two.
  EXPECT_EQ(ops[3].succ_cursors.first, 0u);
  EXPECT_EQ(it.pos(), 4u);
  EXPECT_EQ(read_all(OpIter(cols, {2, 2})), "");   // an empty range
  EXPECT_EQ(read_all(OpIter(cols, {9, 12})), "");  // beyond the rows
  EXPECT_EQ(read_all(OpIter(cols, {3, 99})), "OpId(4, 0) Seq(ElemId(OpId(2, 0))) Counter(5); ");
}

TEST(OpIter, StrictReadErrors) {
  // Each case replaces one column of the sixteen rows with the bytes given
  // (the loader would refuse most of these).
  struct C {
    const char* what;
    void (*edit)(Columns&);
    const char* want;
  };
  const C cases[] = {
      {"id_counter one row short",
       [](Columns& c) {
         c.id_counter = Column<DeltaCursor>::load_with(ulno_test::hex_bytes("0f01")).value();
       },
       "error MissingValue(\"id_counter\")"},
      {"a negative counter",
       [](Columns& c) {
         c.id_counter = Column<DeltaCursor>::load_with(ulno_test::hex_bytes("107f")).value();
       },
       "error InvalidOpId(\"negative counter\")"},
      {"a counter of 2^32",
       [](Columns& c) {
         c.id_counter =
             Column<DeltaCursor>::load_with(ulno_test::hex_bytes("7e 8080808008 8080808008"))
                 .value();
       },
       "error InvalidOpId(\"counter too large\")"},
      {"a null action", [](Columns& c) { c.action = Column<ActionCursor>::init_empty(16); },
       "error MissingValue(\"action\")"},
      {"a null value_meta", [](Columns& c) { c.value_meta = Column<MetaCursor>::init_empty(16); },
       "error MissingValue(\"value_meta\")"},
      {"value bytes past the value column",
       [](Columns& c) {
         c.value = Column<columns::RawCursor>::load_with(ulno_test::hex_bytes("00")).value();
       },
       "error ReadValue(EndOfData)"},
      {"no value column at all",
       [](Columns& c) { c.value = Column<columns::RawCursor>::init_empty(0); },
       "error ReadValue(CrossBoundary)"},
      {"a value that does not decode",
       [](Columns& c) {
         c.value_meta = Column<MetaCursor>::load_with(ulno_test::hex_bytes("1016")).value();
         c.value = Column<columns::RawCursor>::load_with(
                       ulno_test::hex_bytes("ff0102030405060708090a0b0c0d0e0f"))
                       .value();
       },
       "error InvalidValue(Str)"},
      {"succ_count one row short",
       [](Columns& c) {
         c.succ_count = Column<UintCursor>::load_with(ulno_test::hex_bytes("0f00")).value();
       },
       "error MissingValue(\"succ_count\")"},
      {"an object actor without its counter",
       [](Columns& c) {
         c.obj_actor = Column<ActorCursor>::load_with(ulno_test::hex_bytes("1000")).value();
       },
       "error InvalidOpId(\"missing actor or counter\")"},
  };
  for (const C& c : cases) {
    Columns cols = sixteen_rows();
    c.edit(cols);
    testing::internal::CaptureStdout();
    const std::string got = read_all(OpIter(cols, {0, 16}));
    EXPECT_EQ(got.substr(got.find("error") == std::string::npos ? 0 : got.find("error")), c.want)
        << c.what;
    // Read a batch at a time: the same rows and error; nothing written.
    EXPECT_EQ(read_batched(cols, {0, 16}), got) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
  }
}

// Batches of rows over 150 rows (each setting "k" to Int(0)): faults past
// the first batch come out at their row, as OpIter reads them, and a range
// that starts inside the rows reads from there.
TEST(RowBatchIter, FaultsInLaterBatches) {
  const std::string zeros(300, '0');
  const auto rows = [&] {
    return load({{0x21, "960100"},
                 {0x23, "960101"},
                 {0x15, "9601016b"},
                 {0x80, "960100"},
                 {0x42, "960101"},
                 {0x56, "960114"},
                 {0x57, zeros}});
  };
  struct C {
    const char* what;
    void (*edit)(Columns&);
    std::size_t rows_before;  // rows read before the error
    const char* want;
  };
  const C cases[] = {
      {"no fault", [](Columns&) {}, 150, ""},
      {"null actions from row 100",
       [](Columns& c) {
         c.action = Column<ActionCursor>::load_with(ulno_test::hex_bytes("e40001 0032")).value();
       },
       100, "error MissingValue(\"action\")"},
      {"id_counter ending at row 130",
       [](Columns& c) {
         c.id_counter = Column<DeltaCursor>::load_with(ulno_test::hex_bytes("820101")).value();
       },
       130, "error MissingValue(\"id_counter\")"},
      {"no key at row 70",
       [](Columns& c) {
         c.key_str =
             Column<StrCursor>::load_with(ulno_test::hex_bytes("c600016b 0001 cf00016b")).value();
       },
       70, "error MissingKey at row 70"},
  };
  for (const C& c : cases) {
    Columns cols = rows();
    c.edit(cols);
    testing::internal::CaptureStdout();
    const std::string want = read_all(OpIter(cols, {0, 150}));
    const std::string got = read_batched(cols, {0, 150});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_EQ(got, want) << c.what;
    std::size_t read = 0;
    for (std::size_t at = got.find("; "); at != std::string::npos; at = got.find("; ", at + 1))
      ++read;
    EXPECT_EQ(read, c.rows_before) << c.what;
    EXPECT_EQ(got.substr(got.find("error") == std::string::npos ? got.size() : got.find("error")),
              c.want)
        << c.what;
    EXPECT_EQ(read_batched(cols, {90, 140}), read_all(OpIter(cols, {90, 140}))) << c.what;
  }
}

// A key that does not read is an error that names its row, whichever way
// the row is reached (a step, a skip, a batch), and nothing is written to
// standard output: the cells may hold a note's own words.
TEST(OpIter, ABadKeyNamesItsRowAndWritesNothing) {
  struct C {
    const char* what;
    void (*edit)(Columns&);
    std::uint64_t row;
    const char* want;
  };
  const C cases[] = {
      {"no key cell at row 2",
       [](Columns& c) {
         c.key_str =
             Column<StrCursor>::load_with(ulno_test::hex_bytes("02016b 0001 0d016b")).value();
       },
       2, "missing key at row 2"},
      // Rows 0 to 4 map keys, then a string and a counter at row 5.
      {"a key string and a counter at row 5",
       [](Columns& c) {
         c.key_ctr = Column<DeltaCursor>::load_with(ulno_test::hex_bytes("0005 7f01 000a")).value();
       },
       5, "invalid key at row 5"},
  };
  for (const C& c : cases) {
    Columns cols = sixteen_rows();
    c.edit(cols);
    testing::internal::CaptureStdout();
    OpIter step(cols, {0, 16});
    for (std::uint64_t i = 0; i < c.row; ++i) EXPECT_TRUE(step.try_next()) << c.what;
    const auto stepped = step.try_next();
    OpIter skip(cols, {0, 16});
    const auto skipped = skip.try_nth(c.row);
    RowBatchIter batch(cols, {0, 16});
    Op op;
    std::expected<bool, ReadOpError> batched = true;
    while (batched && *batched) batched = batch.try_next_into(op);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    ASSERT_FALSE(stepped) << c.what;
    ASSERT_FALSE(skipped) << c.what;
    ASSERT_FALSE(batched) << c.what;
    EXPECT_EQ(stepped.error().message(), c.want) << c.what;
    EXPECT_EQ(skipped.error().message(), c.want) << c.what;
    EXPECT_EQ(batched.error().message(), c.want) << c.what;
    EXPECT_EQ(stepped.error().row(), c.row) << c.what;
  }
}

TEST(OpIter, SkipsMatchSteps) {
  const Columns cols = sixteen_rows();
  OpIter a(cols, {0, 16});
  auto first = a.nth(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value.debug(), "Int(0)");
  OpIter b(cols, {10, 16});
  auto r14 = b.nth(4);
  ASSERT_TRUE(r14);
  EXPECT_EQ(r14->pos, 14u);
  EXPECT_EQ(r14->id, OpId(15, 0));
  EXPECT_EQ(r14->value.debug(), "Int(14)");
  auto r15 = b.next();
  ASSERT_TRUE(r15);
  EXPECT_EQ(r15->pos, 15u);
  EXPECT_EQ(r15->value.debug(), "Int(15)");
  EXPECT_FALSE(b.next());
  EXPECT_FALSE(OpIter(cols, {0, 16}).nth(16));

  // try_nth of k gives what k + 1 reads give, for the value reader alone.
  for (std::uint64_t k = 0; k < 16; ++k) {
    ValueIter skip(reader(cols.value_meta, {0, 16}), cols.value.slabs(), 0);
    ValueIter step(reader(cols.value_meta, {0, 16}), cols.value.slabs(), 0);
    auto want = step.try_next();
    for (std::uint64_t i = 0; i < k; ++i) want = step.try_next();
    EXPECT_EQ(skip.try_nth(k).value(), want.value()) << k;
  }
}

TEST(OpIterDeath, PlainReadOfABadRowDumpsTheKeyColumns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Columns cols = sixteen_rows();
  cols.key_str = Column<StrCursor>::init_empty(16);
  EXPECT_EXIT(
      {
        OpIter it(cols, {0, 16});
        it.next();
      },
      testing::ExitedWithCode(101), "MissingKey");
}

TEST(SuccIterIter, EntriesOfRows) {
  // succ_count 2 0 3 1 with entry counters 1..6 (actor 0).
  const Columns cols = load({{0x21, "0400"},
                             {0x23, "0401"},
                             {0x15, "04016b"},
                             {0x80, "7c02000301"},
                             {0x81, "0600"},
                             {0x83, "0601"},
                             {0x56, "0400"}});
  const auto entries = [&] { return SuccIterIter(cols, reader(cols.succ_count, {0, 4})); };
  const auto first_ctr = [](SuccCursors c) {
    auto ctr = c.ctr();
    auto v = ctr.next();
    return v && *v ? **v : -1;
  };
  auto it = entries();
  auto r0 = it.try_next();
  ASSERT_TRUE(r0);
  EXPECT_EQ(r0->len, 2u);
  EXPECT_EQ(first_ctr(*r0), 1);
  auto r1 = it.try_next();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->len, 0u);
  EXPECT_EQ(r1->first, 2u);  // where the next row's entries start
  // Skipping the rows of 2 and 3 entries moves the readers by 5.
  auto skip = entries();
  auto r3 = skip.try_nth(3);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->len, 1u);
  EXPECT_EQ(r3->first, 5u);
  EXPECT_EQ(first_ctr(*r3), 6);
  auto shifted = entries();
  auto at2 = shifted.shift_next({2, 4});
  ASSERT_TRUE(at2);
  EXPECT_EQ(first_ctr(*at2), 3);
  EXPECT_FALSE(entries().try_nth(4));
}

TEST(Op, VisibilityCountersAndSuccessorPlaces) {
  // Row 0: Set Int 1, successor 3@1; row 1: Counter 5 with successors 2@0
  // (an increment of 2), 3@0 (an increment of 3); row 2: Counter 5 with an
  // increment 4@0 of 2 and a plain successor 5@1; row 3: Increment.
  Columns cols = load({{0x21, "0400"},
                       {0x23, "0401"},
                       {0x15, "04016b"},
                       {0x80, "7c01020200"},
                       {0x81, "7b0100000001"},
                       {0x83, "7b037f010101"},  // 3 2 3 4 5
                       {0x42, "7d010101 7f05"},
                       {0x56, "7f14 0218 7f14"},
                       {0x57, "01050501"}});
  cols.indexes.inc = Column<tressel::rle::IntCursor>::from_iter(
      std::vector<std::optional<std::int64_t>>{std::nullopt, 2, 3, 2, std::nullopt});
  std::vector<Op> ops;
  OpIter it(cols, {0, 4});
  while (auto op = it.next()) ops.push_back(std::move(*op));
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_FALSE(ops[0].visible());
  EXPECT_TRUE(ops[1].visible());
  EXPECT_FALSE(ops[2].visible());
  EXPECT_FALSE(ops[3].visible());

  ops[1].fix_counter(nullptr);
  EXPECT_EQ(ops[1].value.debug(), "Counter(10)");
  Op again = *OpIter(cols, {1, 2}).next();
  const clock::Clock only_first{{2, 0}};  // covers 2@0, not 3@0
  again.fix_counter(&only_first);
  EXPECT_EQ(again.value.debug(), "Counter(7)");

  SuccIncCursors succ(ops[2].succ_cursors);
  EXPECT_EQ(succ.next(), (SuccIncCursors::Item{OpId(4, 0), 2}));
  EXPECT_EQ(succ.next(), (SuccIncCursors::Item{OpId(5, 1), std::nullopt}));
  EXPECT_EQ(succ.next(), std::nullopt);

  // Row 1's successors are 2@0 and 3@0, its entries at 1 and 2.
  EXPECT_EQ(ops[1].add_succ(OpId(2, 1), 7), (op::SuccInsert{7, OpId(2, 1), 1, 2, 2}));
  EXPECT_EQ(ops[1].add_succ(OpId(9, 0), std::nullopt).succ_pos, 3u);
  EXPECT_EQ(ops[1].add_succ(OpId(1, 0), 1).succ_pos, 1u);
  EXPECT_EQ(ops[0].add_succ(OpId(9, 0), 7).inc, std::nullopt);  // not a counter
}

TEST(Op, ValuesAndExportedIds) {
  const Columns cols = load({{0x21, "0401"},
                             {0x23, "7c 00 01 01 01"},  // 0 1 2 3
                             {0x15, "04016b"},
                             {0x80, "0400"},
                             {0x42, "7c 04 01 07 07"},
                             {0x56, "7c 00 16 02 00"},
                             {0x57, "78"},
                             {0xA5, "0002 7f0162 0001"}});
  std::vector<Op> ops;
  OpIter it(cols, {0, 4});
  while (auto op = it.next()) ops.push_back(std::move(*op));
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].value_ref().debug(), "Object(Text)");
  EXPECT_EQ(ops[1].value_ref().debug(), "Scalar(Str(\"x\"))");
  EXPECT_EQ(ops[2].value_ref().debug(), "Scalar(Str(\"markBegin\"))");
  EXPECT_EQ(ops[3].value_ref().debug(), "Scalar(Str(\"markEnd\"))");
  const std::vector<ambrel::types::ActorId> actors = {
      ambrel::types::ActorId(std::vector<std::uint8_t>{0xaa}),
      ambrel::types::ActorId(std::vector<std::uint8_t>{0xbb})};
  auto [v0, id0] = ops[0].tagged_value(actors);
  EXPECT_EQ(v0.debug(), "Object(Text)");
  EXPECT_EQ(id0.debug(), "Id(0, ActorID(\"bb\"), 1)");  // counter 0, actor 1: not the root
  auto [v1, id1] = ops[1].tagged_value(actors);
  EXPECT_EQ(v1.debug(), "Scalar(Str(\"x\"))");
  EXPECT_EQ(id1.debug(), "Id(1, ActorID(\"bb\"), 1)");
}

}  // namespace ambrel_op_iter_test
}  // namespace ambrel::op_set2::op_set::op_iter
