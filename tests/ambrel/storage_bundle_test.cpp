// Bundle chunks: hand-built bodies and their rows, bundles written from a
// history (dependency indexes, change and operation rows), every parse and
// verification error, the load budget, actor indexes outside the bundle's
// actors, owned copies, and seeded random histories read back whole; the
// split into change chunks (dependencies inside and outside the bundle,
// changes without ops, its errors).
#include "ambrel/storage_format/storage/bundle/storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ambrel/changes/storage/bundle/to_changes.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "support/bundle_chunk.hpp"
#include "support/byte_literals.hpp"
#include "support/history_writer.hpp"
#include "support/random_history.hpp"

namespace ambrel::storage::bundle {
namespace ambrel_storage_bundle_test {

namespace history = ulno_test::history;
using history::Action;
using history::Id;
using history::Key;
using history::Scalar;
using ulno_test::hex_bytes;
using ulno_test::Vec;
using ulno_test::bundle::Column;
using Written = ulno_test::bundle::Bundle;

// Sets the column of `word` (empty bytes: removes it), keeping the list in
// stored order.
void set(std::vector<Column>& cols, std::uint32_t word, const char* hex) {
  // Dropping every entry with this word first keeps each word at most once, so a replacement never
  // leaves the old column behind.
  std::erase_if(cols, [word](const Column& c) { return c.word == word; });
  const Vec bytes = hex_bytes(hex);
  if (!bytes.empty()) cols.push_back(Column{word, bytes});
  // The parser rejects column lists that are not in normalized order (see ParseErrors), so the
  // list is re-sorted by word after each edit; a new word such as 0x60 added to one_change's
  // change columns lands after 0x53.
  std::ranges::sort(cols, {}, &Column::word);
}

// The chunk through Chunk::parse: its unverified bundle, or the failure as
// "incomplete N" or the bundle error's text.
struct Parsed {
  // Present only on success; `error` is then empty.
  std::optional<UnverifiedBundle> bundle;
  std::string error;
};
// The bundle borrows `bytes`, which must outlive it.
Parsed parse_chunk(const Vec&& bytes) = delete;
// The rvalue overload is deleted so that a temporary vector, which would die before the borrowing
// bundle, cannot be passed in.
Parsed parse_chunk(const Vec& bytes) {
  auto r = chunk::Chunk::parse(parse::Input(bytes));
  if (!r) {
    // A shortage of input reports how many more bytes the parser needed, e.g. "incomplete 30".
    if (r.error().is_incomplete())
      return {std::nullopt, "incomplete " + std::to_string(r.error().needed().count())};
    // A failure that is not a shortage of input is expected to be a bundle error, whose message
    // becomes the text.
    EXPECT_EQ(r.error().error().kind(), chunk::error::Chunk::Kind::Bundle);
    return {std::nullopt, r.error().error().bundle().message()};
  }
  // The chunk must consume every byte given; leftover input fails the test.
  EXPECT_TRUE(r->rest.is_empty());
  // Only a bundle chunk is expected here, so the parsed chunk's bundle view must be present.
  const auto* b = r->value.bundle();
  EXPECT_TRUE(b);
  return {*b, ""};
}

// Parse then verify: "ok" or the first error's text.
std::string verify_text(const Written& w) {
  // The bytes stay in scope until the bundle has been verified, since the parsed bundle borrows
  // them.
  const Vec bytes = ulno_test::bundle::bundle_chunk(w);
  Parsed p = parse_chunk(bytes);
  if (!p.bundle) return p.error;
  // verify consumes the unverified bundle, hence the move.
  auto v = std::move(*p.bundle).verify();
  return v ? "ok" : v.error().message();
}

std::vector<BundleChange> changes_of(const Bundle& b) {
  return b.changes();
}
// An operation row in the debug style of the operation set's types.
std::string debug(const op_set2::op::OpBuilder& op) {
  // The mark name prints as None, or as Some("name") with the name quoted.
  std::string mark = "None";
  if (op.mark_name) mark = "Some(\"" + std::string(op.mark_name->view()) + "\")";
  std::string preds;
  // Predecessors are joined with ", ", with no separator before the first.
  for (const types::OpId& p : op.pred) preds += (preds.empty() ? "" : ", ") + p.debug();
  return "OpBuilder { id: " + op.id.debug() + ", obj: " + op.obj.debug() +
         ", key: " + op.key.debug() + ", insert: " + (op.insert ? "true" : "false") +
         ", action: " + std::string(op_set2::types::debug_name(op.action)) +
         ", value: " + op.value.debug() + ", mark_name: " + mark +
         ", expand: " + (op.expand ? "true" : "false") + ", pred: [" + preds + "] }";
}
// Drains the operation iterator until next() yields nothing, one debug string per row in stored
// order.
std::vector<std::string> ops_of(const Bundle& b) {
  std::vector<std::string> out;
  auto it = b.ops();
  while (auto op = it.next()) out.push_back(debug(*op));
  return out;
}

// One change by actor 0 (seq 1, ops 1..1, one outside dependency) setting
// root key "k" to Int 5: the examples of the column headers.
Written one_change() {
  // Built directly from column bytes rather than from a history, so single columns can be replaced
  // or removed by `set` in the error tests.
  Written w;
  w.deps = {history::Hash{}};
  // Every byte of the single outside dependency hash is 0x11, which HandBuiltRows reads back.
  w.deps[0].fill(0x11);
  // A single actor: any actor index other than 0 lies outside the bundle's actors, which
  // ActorIndexesOutsideTheBundle and BundleSplit's errors rely on.
  w.actors = {Vec{0xaa}};
  w.change_columns = {{0x01, hex_bytes("7f00")}, {0x03, hex_bytes("7f01")},
                      {0x13, hex_bytes("7f01")}, {0x23, hex_bytes("7f01")},
                      {0x50, hex_bytes("7f01")}, {0x53, hex_bytes("7f01")}};
  w.op_columns = {{0x15, hex_bytes("7f016b")}, {0x21, hex_bytes("7f00")}, {0x23, hex_bytes("7f01")},
                  {0x42, hex_bytes("7f01")},   {0x56, hex_bytes("7f14")}, {0x57, hex_bytes("05")}};
  return w;
}

TEST(BundleChunk, EmptyBundleParsesAndVerifies) {
  // No dependencies, one actor AA, empty change and operation column lists.
  const Vec body = hex_bytes("00 01 01aa 00 00");
  // Wrapped as chunk type 3, which the test then reads back as ChunkType::Bundle.
  const Vec chunk = ulno_test::chunk(3, body);
  Parsed p = parse_chunk(chunk);
  ASSERT_TRUE(p.bundle) << p.error;
  const UnverifiedBundle& u = *p.bundle;
  EXPECT_EQ(u.header().chunk_type, chunk::ChunkType::Bundle);
  EXPECT_TRUE(u.header().checksum_valid());
  // The bundle's bytes span the whole chunk, header included.
  EXPECT_EQ(u.bytes().size(), chunk.size());
  EXPECT_TRUE(u.dependencies().empty());
  ASSERT_EQ(u.actors().size(), 1u);
  EXPECT_EQ(u.actors()[0], types::ActorId(Vec{0xaa}));
  EXPECT_TRUE(u.change_columns().empty());
  EXPECT_TRUE(u.op_columns().empty());
  // Both data ranges are empty, at the end of the body.
  EXPECT_EQ(u.change_data_range(), (parse::Range{chunk.size() - 1, chunk.size() - 1}));
  EXPECT_EQ(u.op_data_range(), (parse::Range{chunk.size(), chunk.size()}));
  // Verified from a copy, because verify consumes its bundle.
  auto v = UnverifiedBundle(u).verify();
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE(changes_of(*v).empty());
  EXPECT_TRUE(ops_of(*v).empty());
}

TEST(BundleChunk, HandBuiltRows) {
  Written w = one_change();
  // Bytes after the operation data leave the rows unchanged.
  w.trailing = hex_bytes("ffff");  // after the operation data: not read
  const Vec bytes = ulno_test::bundle::bundle_chunk(w);
  Parsed p = parse_chunk(bytes);
  ASSERT_TRUE(p.bundle) << p.error;
  ASSERT_EQ(p.bundle->dependencies().size(), 1u);
  EXPECT_EQ(p.bundle->dependencies()[0].bytes, w.deps[0]);
  auto v = std::move(*p.bundle).verify();
  ASSERT_TRUE(v) << v.error().message();
  const auto changes = changes_of(*v);
  ASSERT_EQ(changes.size(), 1u);
  const BundleChange& c = changes[0];
  EXPECT_EQ(c.actor, 0u);
  EXPECT_EQ(c.seq, 1u);
  EXPECT_EQ(c.start_op, 1u);
  EXPECT_EQ(c.max_op, 1u);
  EXPECT_EQ(c.timestamp, 0);  // no time column
  EXPECT_FALSE(c.message);    // no message column
  // Dependency indexes below the number of bundled changes name bundled changes; with one change,
  // index 1 is the first outside dependency.
  EXPECT_EQ(c.deps, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(c.extra_bytes.empty());
  EXPECT_EQ(ops_of(*v), std::vector<std::string>{
                            "OpBuilder { id: OpId(1, 0), obj: ObjId(OpId(0, 0)), key: Map(\"k\"), "
                            "insert: false, action: Set, value: Int(5), mark_name: None, expand: "
                            "false, pred: [] }"});
}

// A history of three changes by two actors, the last two written as a
// bundle: its outside dependency, its dependency indexes, and every field
// of its change and operation rows.
history::History three_changes() {
  // Wraps a C string as an owned string scalar.
  const auto str = [](const char* s) {
    return Scalar{Scalar::Str{op_set2::types::CowStr::owned(s)}};
  };
  history::History h;
  h.actors = {Vec(16, 0xaa), Vec(16, 0xbb)};
  // Change 0's operations get ids (1,0) for the text object at root key "text" and (2,0) for "a"
  // inserted at its head.
  history::Change c0{.actor = 0, .time = 10, .message = "first"};
  c0.ops = {{.key = Key::map("text"), .action = Action::MakeText},
            {.obj = Id{1, 0}, .key = Key::head(), .insert = true, .value = str("a")}};
  // Change 1 by actor 1 starts at op 3: "b" after element (2,0) gets id (3,1), the counter at "n"
  // gets (4,1).
  history::Change c1{.actor = 1, .start_op = 3, .time = 20, .deps = {0}};
  c1.ops = {{.obj = Id{1, 0}, .key = Key::elem({2, 0}), .insert = true, .value = str("b")},
            {.key = Key::map("n"), .value = Scalar{Scalar::Counter{1}}}};
  // Change 2 continues actor 0 at op 5: the delete, mark and increment take ids 5, 6 and 7, so its
  // max op is 7; it carries three extra bytes.
  history::Change c2{.actor = 0, .seq = 2, .start_op = 5, .time = 30, .deps = {1}};
  c2.extra = {1, 2, 3};
  c2.ops = {
      {.obj = Id{1, 0}, .key = Key::elem({2, 0}), .action = Action::Delete, .pred = {Id{2, 0}}},
      {.obj = Id{1, 0},
       .key = Key::elem({3, 1}),
       .insert = true,
       .action = Action::Mark,
       .value = Scalar{Scalar::Boolean{true}},
       .mark_name = "bold",
       .expand = true},
      {.key = Key::map("n"),
       .action = Action::Increment,
       .value = Scalar{Scalar::Int{2}},
       .pred = {Id{4, 1}}}};
  h.changes = {c0, c1, c2};
  return h;
}

TEST(BundleChunk, WrittenFromAHistory) {
  const history::History h = three_changes();
  const history::Written written = history::write(h);
  // Leaves the first change outside the bundle, so it becomes the bundle's single outside
  // dependency.
  const Vec bytes = ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h, 1));
  Parsed p = parse_chunk(bytes);
  ASSERT_TRUE(p.bundle) << p.error;
  ASSERT_EQ(p.bundle->dependencies().size(), 1u);
  // The outside dependency is the hash that writing the history gave change 0.
  EXPECT_EQ(p.bundle->dependencies()[0].bytes, written.hashes[0]);
  ASSERT_EQ(p.bundle->actors().size(), 2u);
  EXPECT_EQ(p.bundle->actors()[0], types::ActorId(Vec(16, 0xaa)));
  auto v = std::move(*p.bundle).verify();
  ASSERT_TRUE(v) << v.error().message();

  // With n = 2 changes, dependency 2 is the outside change, 0 the first of
  // the bundle.
  const auto changes = changes_of(*v);
  ASSERT_EQ(changes.size(), 2u);
  struct Want {
    std::uint32_t actor;
    std::uint64_t seq, start_op, max_op;
    std::int64_t time;
    std::vector<std::uint64_t> deps;
    Vec extra;
  };
  // Change 1 depends on change 0, now outside, which is index 2 with two bundled changes; change 2
  // depends on change 1, the bundle's first, at index 0. Max ops follow as start op plus op count
  // minus 1: 3+2-1 = 4 and 5+3-1 = 7.
  const Want want[] = {{1, 1, 3, 4, 20, {2}, {}}, {0, 2, 5, 7, 30, {0}, {1, 2, 3}}};
  for (std::size_t i = 0; i < 2; ++i) {
    const BundleChange& c = changes[i];
    EXPECT_EQ(c.actor, want[i].actor) << i;
    EXPECT_EQ(c.seq, want[i].seq) << i;
    EXPECT_EQ(c.start_op, want[i].start_op) << i;
    EXPECT_EQ(c.max_op, want[i].max_op) << i;
    EXPECT_EQ(c.timestamp, want[i].time) << i;
    EXPECT_FALSE(c.message) << i;
    EXPECT_EQ(c.deps, want[i].deps) << i;
    EXPECT_EQ(Vec(c.extra_bytes.begin(), c.extra_bytes.end()), want[i].extra) << i;
  }
  // The collector's record borrows the same fields.
  const auto meta = changes[1].to_change_meta();
  EXPECT_EQ(meta.actor, 0u);
  EXPECT_EQ(meta.seq, 2u);
  EXPECT_EQ(meta.start_op, 5u);
  EXPECT_EQ(meta.max_op, 7u);
  EXPECT_EQ(meta.timestamp, 30);
  EXPECT_EQ(std::vector<std::size_t>(meta.deps.begin(), meta.deps.end()),
            std::vector<std::size_t>{0});
  EXPECT_EQ(Vec(meta.extra_bytes.view().begin(), meta.extra_bytes.view().end()), Vec({1, 2, 3}));
  EXPECT_FALSE(meta.message);

  // The ending shared by operations with no mark name, no expand and no predecessors.
  const std::string tail = ", mark_name: None, expand: false, pred: [] }";
  EXPECT_EQ(ops_of(*v),
            (std::vector<std::string>{
                "OpBuilder { id: OpId(3, 1), obj: ObjId(OpId(1, 0)), key: Seq(ElemId(OpId(2, 0))), "
                "insert: true, action: Set, value: Str(\"b\")" +
                    tail,
                "OpBuilder { id: OpId(4, 1), obj: ObjId(OpId(0, 0)), key: Map(\"n\"), insert: "
                "false, action: Set, value: Counter(1)" +
                    tail,
                "OpBuilder { id: OpId(5, 0), obj: ObjId(OpId(1, 0)), key: Seq(ElemId(OpId(2, 0))), "
                "insert: false, action: Delete, value: Null, mark_name: None, expand: false, pred: "
                "[OpId(2, 0)] }",
                "OpBuilder { id: OpId(6, 0), obj: ObjId(OpId(1, 0)), key: Seq(ElemId(OpId(3, 1))), "
                "insert: true, action: Mark, value: Boolean(true), mark_name: Some(\"bold\"), "
                "expand: true, pred: [] }",
                "OpBuilder { id: OpId(7, 0), obj: ObjId(OpId(0, 0)), key: Map(\"n\"), insert: "
                "false, action: Increment, value: Int(2), mark_name: None, expand: false, pred: "
                "[OpId(4, 1)] }"}));
}

TEST(BundleChunk, ParseErrors) {
  struct C {
    const char* name;
    Vec body;
    const char* want;  // the bundle error's text, or "incomplete N"
  };
  // The needed counts follow from what is present: one dependency hash with 2 of its bytes needs
  // 30 more, so hashes are 32 bytes; an actor id of length 3 with one byte present needs 2 more; a
  // body of only the dependency count needs 1 byte for the actor count.
  const C cases[] = {
      {"a short dependency hash", hex_bytes("01 1111"), "incomplete 30"},
      {"no actor count", hex_bytes("00"), "incomplete 1"},
      {"a short actor id", hex_bytes("00 01 03aa"), "incomplete 2"},
      {"an overlong count", hex_bytes("8000"), "leb128 was improperly encoded"},
      {"change columns out of order", hex_bytes("00 00 02 0300 0100 00"),
       "columns were not in normalized order"},
      {"an unknown change column", hex_bytes("00 00 01 0200 00"),
       "invalid change cols: invalid change column"},
      {"a deflated change column", hex_bytes("00 00 01 0901 00 00"),
       "compression error in change columns"},
      // The change data is checked for length first, then for compression.
      {"a deflated change column cut short", hex_bytes("00 00 01 0902"), "incomplete 2"},
      {"change data cut short", hex_bytes("00 00 01 0103 7f"), "incomplete 2"},
      {"an unknown op column (0, 2)", hex_bytes("00 00 00 01 0200"),
       "invalid change cols: invalid op column"},
      {"an op column of id 16", hex_bytes("00 00 00 01 810100"),
       "invalid change cols: invalid op column"},
      {"a deflated op column", hex_bytes("00 00 00 01 2901 00"), "compression error in op columns"},
      // The operation data is checked for compression first, then for length.
      {"a deflated op column cut short", hex_bytes("00 00 00 01 2905"),
       "compression error in op columns"},
      {"op data cut short", hex_bytes("00 00 00 01 2103 7f"), "incomplete 2"},
      {"no op column list", hex_bytes("00 00 00"), "incomplete 1"},
  };
  for (const C& c : cases) {
    // Each body is wrapped as chunk type 3, the bundle type, so the bundle parser sees it.
    const Vec bytes = ulno_test::chunk(3, c.body);
    Parsed p = parse_chunk(bytes);
    EXPECT_FALSE(p.bundle) << c.name;
    EXPECT_EQ(p.error, c.want) << c.name;
  }
  // Through the chunk parser, the bundle error is the chunk error's Bundle.
  auto r = chunk::Chunk::parse(parse::Input(ulno_test::chunk(3, hex_bytes("00 00 01 0200 00"))));
  ASSERT_FALSE(r);
  // At chunk level the message gains the prefix "failed to parse bundle: ", and the debug form
  // nests the bundle error, 2 being the unknown change column's word.
  EXPECT_EQ(r.error().message(),
            "failed to parse bundle: invalid change cols: invalid change column");
  EXPECT_EQ(r.error().debug(), "Error(Bundle(InvalidColumns(InvalidChangeColumn(2))))");
}

TEST(BundleChunk, RowErrors) {
  struct C {
    const char* name;
    std::vector<std::pair<std::uint32_t, const char*>> change_cols, op_cols;
    const char* want;
  };
  // Each case edits one_change's columns through `set`, where an empty hex string removes the
  // column; "the base bundle" shows the unedited chunk verifies. The two extra-bytes cases differ
  // only in the length the 0x60 column claims, so a length longer than the two bytes in 0x67 fails
  // while one that fits passes.
  const C cases[] = {
      {"the base bundle", {}, {}, "ok"},
      // Change rows.
      {"two authors over one seq", {{0x01, "0200"}}, {}, "missing value: seq"},
      {"no start op", {{0x13, ""}}, {}, "missing value: start_op"},
      {"a null max op", {{0x23, "0001"}}, {}, "missing value: max_op"},
      {"two dependencies, one stored", {{0x50, "7f02"}}, {}, "missing value: dep"},
      {"extra bytes past their column",
       {{0x60, "7f03"}, {0x67, "0102"}},
       {},
       "missing value: extra_bytes"},
      {"extra bytes within their column", {{0x60, "7f02"}, {0x67, "0102"}}, {}, "ok"},
      {"a message that is not UTF-8", {{0x45, "7f01ff"}}, {}, "invalid utf8"},
      {"an author index past 32 bits",
       {{0x01, "7f8080808010"}},
       {},
       "invalid value: valid actor index (integer up to 4294967295), unexpected integer: "
       "4294967296"},
      {"a seq column that does not decode", {{0x03, "7f"}}, {}, "malformed leb encoding"},
      // Operation rows.
      {"no action", {}, {{0x42, ""}}, "missing value: action"},
      {"action 8",
       {},
       {{0x42, "7f08"}},
       "invalid value: valid action (integer between 0 and 7), unexpected integer: 8"},
      {"no value metadata", {}, {{0x56, ""}}, "missing value: value_meta"},
      {"a value past its column", {}, {{0x56, "7f24"}}, "missing value: value"},
      {"a float of 7 bytes",
       {},
       {{0x56, "7f75"}, {0x57, "01020304050607"}},
       "missing value: value"},
      {"a key string and counter", {}, {{0x13, "7f01"}}, "invalid key"},
      {"no key at all", {}, {{0x15, ""}}, "missing key"},
      {"an object actor without counter",
       {},
       {{0x01, "7f00"}},
       "invalid OpId: missing actor or counter"},
      {"a predecessor without counter",
       {},
       {{0x70, "7f01"}, {0x71, "7f00"}},
       "invalid OpId: missing actor or counter"},
      {"a negative predecessor counter",
       {},
       {{0x70, "7f01"}, {0x71, "7f00"}, {0x73, "7f7f"}},
       "invalid OpId: negative counter"},
      {"a mark name that is not UTF-8", {}, {{0xa5, "7f01ff"}}, "invalid utf8"},
      // An element key of counter 0 by another actor names nothing.
      {"a key of counter 0 with an actor",
       {},
       {{0x11, "7f00"}, {0x13, "7f00"}, {0x15, ""}, {0x34, "0001"}},
       "invalid key"},
      // The id columns end first: the operations end there, unchecked.
      {"ids end before the other columns", {}, {{0x42, "0201 7f08"}}, "ok"},
      {"an id counter past 32 bits ends them", {}, {{0x23, "7f8080808010"}, {0x42, "7f08"}}, "ok"},
  };
  for (const C& c : cases) {
    Written w = one_change();
    // Change and operation column words overlap (0x01, 0x13 and 0x23 appear in both lists), so
    // each edit goes to its own list.
    for (const auto& [word, hex] : c.change_cols) set(w.change_columns, word, hex);
    for (const auto& [word, hex] : c.op_cols) set(w.op_columns, word, hex);
    // Verification reports the first error only, as its text.
    EXPECT_EQ(verify_text(w), c.want) << c.name;
  }

  // The change reader reads the first change and fails on the second; after
  // an error it yields nothing more.
  Written w = one_change();
  set(w.change_columns, 0x01, "0200");
  // The two-author edit from the table, read row by row instead of through verify.
  const Vec bytes = ulno_test::bundle::bundle_chunk(w);
  Parsed p = parse_chunk(bytes);
  ASSERT_TRUE(p.bundle) << p.error;
  // Iterates the change rows of the unverified bundle; each next() is a result holding an optional
  // change.
  auto it = p.bundle->change_iter();
  auto first = it.next();
  // The first row reads: a success that holds a change.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->seq, 1u);
  auto second = it.next();
  // The second row has no seq to go with its author, so next() returns the error.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().debug(), "ReadOp(MissingValue(\"seq\"))");
  auto after = it.next();
  // After the error, next() succeeds but holds no change: the reader stays ended.
  EXPECT_TRUE(after && !*after);
}

// Every actor index of an operation must name one of the bundle's actors:
// its id's, its object's (the root aside), its key element's (the head
// aside) and each predecessor's.
TEST(BundleChunk, ActorIndexesOutsideTheBundle) {
  struct C {
    const char* name;
    std::vector<std::pair<std::uint32_t, const char*>> op_cols;
    const char* want;
  };
  // The object's root (counter 0) is exempt whatever its actor index, as the case with actor 5
  // shows; an index too large for 32 bits is refused as an invalid value before any range check.
  const C cases[] = {
      {"op id",
       {{0x21, "7f01"}},
       "invalid operation: op id actor index outside the bundle's actors"},
      {"object",
       {{0x01, "7f01"}, {0x03, "7f02"}},
       "invalid operation: actor index outside the bundle's actors"},
      {"object in range", {{0x01, "7f00"}, {0x03, "7f02"}}, "ok"},
      {"the root, whatever its actor", {{0x01, "7f05"}, {0x03, "7f00"}}, "ok"},
      {"key element",
       {{0x11, "7f01"}, {0x13, "7f02"}, {0x15, ""}},
       "invalid operation: actor index outside the bundle's actors"},
      {"key element in range", {{0x11, "7f00"}, {0x13, "7f02"}, {0x15, ""}}, "ok"},
      {"predecessor",
       {{0x70, "7f02"}, {0x71, "7e0001"}, {0x73, "7e0101"}},
       "invalid operation: actor index outside the bundle's actors"},
      {"predecessors in range", {{0x70, "7f02"}, {0x71, "0200"}, {0x73, "7e0101"}}, "ok"},
      {"an index past 32 bits",
       {{0x71, "7f8080808010"}, {0x70, "7f01"}, {0x73, "7f01"}},
       "invalid value: valid actor index (integer up to 4294967295), unexpected integer: "
       "4294967296"},
  };
  for (const C& c : cases) {
    Written w = one_change();  // one actor
    // Only operation columns change; the single actor makes index 0 the only one in range.
    for (const auto& [word, hex] : c.op_cols) set(w.op_columns, word, hex);
    EXPECT_EQ(verify_text(w), c.want) << c.name;
  }
}

// Columns that claim more rows or list entries than a note's load could
// ever hold are refused before a row is read.
TEST(BundleChunk, ClaimsOverTheLoadBudget) {
  // Operations that all decode, by repeat runs.
  const auto ops = [](const char* count) {
    // A bundle with no changes whose five operation columns each start with the same count prefix,
    // so that prefix sets the claimed number of operations.
    Written w;
    w.actors = {Vec{0xaa}};
    const std::string n = count;
    w.op_columns = {{0x15, hex_bytes(n + "016b")},
                    {0x21, hex_bytes(n + "00")},
                    {0x23, hex_bytes(n + "01")},
                    {0x42, hex_bytes(n + "01")},
                    {0x56, hex_bytes(n + "00")}};
    return w;
  };
  // 32,768 operations are within the budget and verify.
  EXPECT_EQ(verify_text(ops("808002")), "ok");  // 32,768
  // 2^25 operations at 40 bytes each are more than 1 GiB.
  EXPECT_EQ(
      verify_text(ops("80808010")),
      "bundle claims 33554432 rows and 0 list entries in 52 bytes, more than a load may hold");

  // A few bytes claiming 2^32 operations, and 2^62 dependencies.
  Written huge = ops("8080808010");
  // The claim is caught at verification, not at parsing, which still succeeds.
  const Vec bytes = ulno_test::bundle::bundle_chunk(huge);
  Parsed p = parse_chunk(bytes);
  ASSERT_TRUE(p.bundle);
  auto v = std::move(*p.bundle).verify();
  ASSERT_FALSE(v);
  // Each of the five columns carries one more count byte than in the 2^25 case, hence 52 + 5 = 57
  // bytes.
  EXPECT_EQ(v.error().debug(), "TooManyRows { rows: 4294967296, entries: 0, bytes: 57 }");
  // The dependency columns of one_change are replaced by counts near 2^62; the two rows reported
  // are its one change and one operation, and the list entries come from the dependency claim.
  Written deps = one_change();
  set(deps.change_columns, 0x50, "7f808080808080808040");
  set(deps.change_columns, 0x53, "8080808080808080c000 00");
  EXPECT_EQ(verify_text(deps),
            "bundle claims 2 rows and 4611686018427387904 list entries in 113 bytes, more than a "
            "load may hold");
}

TEST(BundleChunk, ErrorTextsAndDebugForms) {
  using error::ParseError;
  using op_set2::op_set::op_iter::ReadOpError;
  struct C {
    ParseError e;
    const char* message;
    const char* debug;
  };
  // The invalid change column prints its word in decimal (0x99 as 153) only in the debug form; an
  // invalid op column is still reported under the text "invalid change cols:".
  const C cases[] = {
      {ParseError::needed(), "invalid end of input", "Needed"},
      {ParseError::compressed_change_cols(), "compression error in change columns",
       "CompressedChangeCols"},
      {ParseError::compressed_op_cols(), "compression error in op columns", "CompressedOpCols"},
      {ParseError::invalid_columns(ParseError::invalid_op_column(2)),
       "invalid change cols: invalid op column", "InvalidColumns(InvalidOpColumn(2))"},
      {ParseError(chunk::error::Header::invalid_magic_bytes()),
       "failed to parse header: Invalid magic bytes", "Header(InvalidMagicBytes)"},
      {ParseError::invalid_change_column(0x99), "invalid change column",
       "InvalidChangeColumn(153)"},
      {ParseError(columns::raw_column::ParseError::not_in_normal_order()),
       "columns were not in normalized order", "ParseColumns(NotInNormalOrder)"},
      {ParseError(parse::leb128::Error::Leb128Overlong), "leb128 was improperly encoded",
       "Leb128(Leb128Overlong)"},
      {ParseError(ReadOpError::missing_value("seq")), "missing value: seq",
       "ReadOp(MissingValue(\"seq\"))"},
      {ParseError(tressel::pack::PackError::bad_format()), "malformed leb encoding",
       "Pack(BadFormat)"},
      {ParseError(ulno::platform::IoError::of_kind(ulno::platform::IoKind::InvalidData,
                                                   "corrupt deflate stream")),
       "corrupt deflate stream", "Deflate(corrupt deflate stream)"},
      {ParseError(load::change_collector::Error::missing_actor()),
       "failed to unbundle: a change referenced an actor index we couldn't find",
       "Unbundle(MissingActor)"},
      {ParseError::too_many_rows(9, 1, 40),
       "bundle claims 9 rows and 1 list entries in 40 bytes, more than a load may hold",
       "TooManyRows { rows: 9, entries: 1, bytes: 40 }"},
  };
  for (const C& c : cases) {
    // A message mismatch is tagged with the debug form, to tell the cases apart.
    EXPECT_EQ(c.e.message(), c.message) << c.debug;
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}

TEST(BundleChunk, OwnedCopyOutlivesItsInput) {
  const history::History h = three_changes();
  // Held in a unique_ptr so the buffer can be overwritten and freed while the owned copy lives on.
  auto chunk_bytes =
      std::make_unique<Vec>(ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h)));
  Parsed p = parse_chunk(*chunk_bytes);
  ASSERT_TRUE(p.bundle) << p.error;
  // The reference rows, read while the input bytes are still alive.
  const std::vector<std::string> borrowed_ops = [&] {
    auto v = UnverifiedBundle(*p.bundle).verify();
    EXPECT_TRUE(v);
    return ops_of(*v);
  }();
  // The owned copy must no longer refer to the input buffer, which the next two steps overwrite
  // with 0xee and free.
  UnverifiedBundle owned = std::move(*p.bundle).into_owned();
  std::fill(chunk_bytes->begin(), chunk_bytes->end(), 0xee);
  chunk_bytes.reset();
  auto v = std::move(owned).verify();
  ASSERT_TRUE(v) << v.error().message();
  // Rows read from the owned copy match those read while the input was borrowed.
  EXPECT_EQ(ops_of(*v), borrowed_ops);
  EXPECT_EQ(changes_of(*v).size(), 3u);
  // The owned bytes still carry a valid checksum, so they were taken before the overwrite.
  EXPECT_TRUE(v->header().checksum_valid());
}

// Seeded random histories written as bundles read back whole: one change
// row per change with its fields, one operation row per operation.
TEST(BundleChunk, RandomHistoriesReadBack) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const history::History h =
        history::sorted_actors(ulno_test::random_history::generate({.seed = seed, .changes = 40}));
    // Seeds 1 to 4 leave 1, 2, 0 and 1 leading changes outside the bundle.
    const std::size_t first = seed % 3;  // some outside dependencies
    const Vec bytes = ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h, first));
    Parsed p = parse_chunk(bytes);
    ASSERT_TRUE(p.bundle) << p.error;
    auto v = std::move(*p.bundle).verify();
    ASSERT_TRUE(v) << seed << ": " << v.error().message();
    const auto changes = changes_of(*v);
    ASSERT_EQ(changes.size(), h.changes.size() - first);
    std::size_t op_count = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const history::Change& want = h.changes[first + i];
      EXPECT_EQ(changes[i].actor, want.actor);
      EXPECT_EQ(changes[i].seq, want.seq);
      EXPECT_EQ(changes[i].start_op, want.start_op);
      // A change's max op is its start op plus its op count minus 1, e.g. 3 + 2 - 1 = 4.
      EXPECT_EQ(changes[i].max_op, want.start_op + want.ops.size() - 1);
      EXPECT_EQ(changes[i].timestamp, want.time);
      EXPECT_EQ(changes[i].message, want.message);
      // Dependencies are compared by count only, because the bundle renumbers them relative to the
      // bundle (history dependency 0 became index 2 above).
      EXPECT_EQ(changes[i].deps.size(), want.deps.size());
      op_count += want.ops.size();
    }
    std::size_t rows = 0;
    auto it = v->ops();
    while (auto op = it.next()) ++rows;
    // The operation rows across the bundle equal the operations of all bundled changes together.
    EXPECT_EQ(rows, op_count) << seed;
  }
}

// The split of the bundle `w`: each change's hash, or the error's debug
// form.
struct Split {
  std::vector<types::ChangeHash> hashes;
  std::string error;
};
// Each stage reports failure in its own form: the parse text, the verify message, or the debug
// form of the split's error.
Split split(const Written& w) {
  const Vec bytes = ulno_test::bundle::bundle_chunk(w);
  Parsed p = parse_chunk(bytes);
  if (!p.bundle) return {{}, p.error};
  auto v = std::move(*p.bundle).verify();
  if (!v) return {{}, v.error().message()};
  auto changes = to_changes(*v);
  if (!changes) return {{}, changes.error().debug()};
  Split out;
  for (const auto& c : *changes) {
    // Each chunk reads back to itself, its checksum its hash's first bytes.
    auto again = chunk::Chunk::parse(parse::Input(c.raw_bytes()));
    EXPECT_TRUE(again && again->value.change() && again->value.checksum_valid());
    if (again && again->value.change()) {
      // The reparsed change's hash must match the hash the split reported.
      EXPECT_EQ(again->value.change()->hash(), c.hash());
    }
    out.hashes.push_back(c.hash());
  }
  return out;
}

TEST(BundleSplit, ChangesAreTheChunksTheHistoryWrites) {
  // Change 0 outside; 1 depends on it (index 2 with n = 2); 2 on 1 (index
  // 0) and has no ops; its start op is its max op + 1.
  history::History h{.actors = {Vec(16, 0xaa), Vec(16, 0xbb)}};
  h.changes = {
      history::Change{.ops = {history::Op{.key = Key::map("k"), .value = Scalar{Scalar::Int{1}}}}},
      history::Change{
          .actor = 1,
          .start_op = 2,
          .time = 9,
          .message = "m",
          .deps = {0},
          .ops = {history::Op{
              .key = Key::map("k"), .value = Scalar{Scalar::Int{2}}, .pred = {Id{1, 0}}}}},
      history::Change{.actor = 1, .seq = 2, .start_op = 3, .deps = {1}}};
  // The hashes that writing the whole history gives each change, used as the expected split
  // results.
  const history::Written hw = history::write(h);
  const Written b = ulno_test::bundle::bundle_of(h, 1);
  // Only change 0 lies outside, so exactly one outside dependency is written.
  ASSERT_EQ(b.deps.size(), 1u);
  const Split s = split(b);
  ASSERT_EQ(s.error, "");
  // The two bundled changes split into chunks with the same hashes as when the history was written
  // change by change.
  EXPECT_EQ(s.hashes, (std::vector<types::ChangeHash>{types::ChangeHash{hw.hashes[1]},
                                                      types::ChangeHash{hw.hashes[2]}}));
  // In a random history, whatever the order of the builders.
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    const history::History r = ulno_test::random_history::generate({.seed = seed, .changes = 30});
    const history::Written rw = history::write(r);
    // The seed also fixes how many leading changes stay outside: seed 3 leaves 30 - 3 = 27 bundled
    // changes.
    const Split rs = split(ulno_test::bundle::bundle_of(r, seed));
    ASSERT_EQ(rs.error, "") << seed;
    ASSERT_EQ(rs.hashes.size(), r.changes.size() - seed);
    for (std::size_t i = 0; i < rs.hashes.size(); ++i)
      EXPECT_EQ(rs.hashes[i], types::ChangeHash{rw.hashes[seed + i]}) << seed << " " << i;
  }
}

TEST(BundleSplit, Errors) {
  struct Case {
    const char* name;
    std::uint32_t word;
    const char* hex;
    std::string error;
  };
  // With one bundled change and one outside dependency, index 0 names the change itself and index
  // 2 lies past both lists; each is reported as changes out of order.
  const std::vector<Case> cases = {
      {"author past the actors", 0x01, "7f01", "Unbundle(MissingActor)"},
      {"dependency on itself", 0x53, "7f00", "Unbundle(ChangesOutOfOrder)"},
      {"dependency past the outside list", 0x53, "7f02", "Unbundle(ChangesOutOfOrder)"},
      {"start op 0", 0x13, "7f00", "Unbundle(IncorrectMaxOp)"},
  };
  for (const Case& c : cases) {
    Written w = one_change();
    set(w.change_columns, c.word, c.hex);
    // Errors from the split step arrive as debug forms, prefixed Unbundle.
    EXPECT_EQ(split(w).error, c.error) << c.name;
  }
  // The unedited bundle splits with no error.
  EXPECT_EQ(split(one_change()).error, "");
}

}  // namespace ambrel_storage_bundle_test
}  // namespace ambrel::storage::bundle
