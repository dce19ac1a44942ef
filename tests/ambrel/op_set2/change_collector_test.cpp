// The change collector's parts: change-local actor numbers, the op columns
// of one change, the two op stores giving the same bytes whatever order the
// ops arrive in, routing ops to their changes, and finishing: the checks of
// each change record, the written chunk and the heads.
#include "ambrel/changes/op_set2/change/collector/change_collector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/storage_format/storage/change.hpp"
#include "platform/cancel.hpp"
#include "platform/memory_account.hpp"
#include "support/byte_literals.hpp"

namespace ambrel::op_set2::change::collector {
namespace ambrel_change_collector_test {

using ambrel::types::ElemId;
using ambrel::types::ObjId;
using ambrel::types::OpId;
using op::OpBuilder;
using types::Action;
using types::CowStr;
using types::KeyRef;
using types::ScalarValue;
using ulno_test::hex_bytes;
using Bytes = std::vector<std::uint8_t>;

std::vector<ActorId> actor_table(std::size_t n) {
  std::vector<ActorId> out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(Bytes(16, static_cast<std::uint8_t>(i + 1)));
  return out;
}

KeyRef map_key(const char* k) {
  return KeyRef{KeyRef::Map{CowStr::owned(k)}};
}
KeyRef elem(std::uint32_t ctr, std::uint32_t actor) {
  return KeyRef{KeyRef::Seq{ElemId{OpId(ctr, actor)}}};
}
ScalarValue num(std::int64_t v) {
  return ScalarValue{ScalarValue::Int{v}};
}

// ---- change-local actor numbers --------------------------------------

TEST(ActorMapper, NumbersTheAuthorThenTheOthersAscending) {
  const auto table = actor_table(4);
  ActorMapper m(table);
  struct Case {
    const char* name;
    std::size_t author;
    std::vector<std::size_t> marks;
    std::vector<std::optional<std::uint32_t>> mapping;
    std::vector<std::uint64_t> order;
  };
  const Case cases[] = {
      {"author 2, actors 3 and 0 named", 2, {3, 0}, {1, std::nullopt, 0, 2}, {0, 3}},
      {"nothing named", 1, {}, {std::nullopt, 0, std::nullopt, std::nullopt}, {}},
      {"the author named, as a pred", 0, {0, 2}, {0, std::nullopt, 1, std::nullopt}, {2}},
      {"one actor named many times", 3, {1, 1, 1}, {std::nullopt, 1, std::nullopt, 0}, {1}},
  };
  // One mapper for every case, reset between them, as the collector uses it.
  for (const Case& c : cases) {
    m.reset();
    for (const std::size_t a : c.marks) m.mark(a);
    m.build_mapping(c.author);
    EXPECT_EQ(std::vector(m.mapping().begin(), m.mapping().end()), c.mapping) << c.name;
    EXPECT_EQ(std::vector(m.order().begin(), m.order().end()), c.order) << c.name;
    std::vector<ActorId> others;
    m.other_actor_ids(others);
    ASSERT_EQ(others.size(), c.order.size()) << c.name;
    for (std::size_t i = 0; i < others.size(); ++i) EXPECT_EQ(others[i], table[c.order[i]]);
  }
}

TEST(ActorMapper, LengthPrefixedBytes) {
  // 16 bytes (held inline), 20 (held apart), none: the length, then them.
  for (const Bytes& id : {Bytes(16, 0xab), Bytes(20, 0xcd), Bytes{}}) {
    Bytes out{0xff};
    length_prefixed_bytes(ActorId(id), out);
    Bytes want{0xff, static_cast<std::uint8_t>(id.size())};
    for (const std::uint8_t b : id) want.push_back(b);
    EXPECT_EQ(out, want) << id.size();
  }
}

// ---- the op columns of one change ------------------------------------

// The columns of `ops` written by the slot road, at the end of `out`.
ChangeOpsColumns slot_columns(const std::vector<OpBuilder>& ops,
                              std::span<const std::optional<std::uint32_t>> mapping, Bytes& out) {
  Slots slots;
  slots.resize(ops.size() + 1);
  // Slot 0 stays empty: slots are written from anywhere in the list.
  for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_TRUE(slots.put(i + 1, OpBuilder(ops[i])));
  if (!ops.empty()) {
    EXPECT_FALSE(slots.put(1, OpBuilder(ops[0])));
  }
  SlotOps read;
  slots.read(1, ops.size() + 1, read);
  return read.write(mapping, out);
}

// The columns of `ops` written with actor i numbered i (a change whose
// author is actor 0 and whose others are 1, 2, ...), by the slot road or an
// op at a time: word -> bytes.
std::map<std::uint32_t, Bytes> columns_of(const std::vector<OpBuilder>& ops, bool slots) {
  const std::vector<std::optional<std::uint32_t>> identity = {0, 1, 2, 3};
  Bytes out;
  ChangeOpsColumns ranges;
  if (slots) {
    ranges = slot_columns(ops, identity, out);
  } else {
    OpColumns cols;
    for (const OpBuilder& op : ops) cols.append(op);
    ranges = cols.write(out, identity);
  }
  std::map<std::uint32_t, Bytes> words;
  for (const auto& [word, r] : ranges.raw_columns())
    words[word] = Bytes(out.begin() + static_cast<std::ptrdiff_t>(r.start),
                        out.begin() + static_cast<std::ptrdiff_t>(r.end));
  return words;
}

TEST(OpColumns, ValuesAndOmissionRules) {
  const ObjId list{OpId(1, 0)};
  struct Case {
    const char* name;
    std::vector<OpBuilder> ops;
    std::map<std::uint32_t, std::string> words;
  };
  const Case cases[] = {
      {"a root map op with a value",
       {OpBuilder{.id = OpId(1, 0), .key = map_key("a"), .value = num(1)}},
       {{0x15, "7F 01 61"},
        {0x34, "01"},
        {0x42, "7F 01"},
        {0x56, "7F 14"},
        {0x57, "01"},
        {0x70, "7F 00"}}},
      {"a null value, no preds: no value column",
       {OpBuilder{.id = OpId(1, 0), .key = map_key("a")}},
       {{0x15, "7F 01 61"}, {0x34, "01"}, {0x42, "7F 01"}, {0x56, "7F 00"}, {0x70, "7F 00"}}},
      {"inserts at a list's head: key counters 0, no key actors",
       {OpBuilder{.id = OpId(2, 0), .obj = list, .key = elem(0, 0), .insert = true},
        OpBuilder{.id = OpId(3, 0), .obj = list, .key = elem(0, 0), .insert = true}},
       {{0x01, "02 00"},
        {0x02, "02 01"},
        {0x13, "02 00"},
        {0x34, "00 02"},
        {0x42, "02 01"},
        {0x56, "02 00"},
        {0x70, "02 00"}}},
      {"element counters 5 then 3: differences 5 and -2",
       {OpBuilder{.id = OpId(6, 0), .obj = list, .key = elem(5, 1)},
        OpBuilder{.id = OpId(7, 0), .obj = list, .key = elem(3, 1)}},
       {{0x01, "02 00"},
        {0x02, "02 01"},
        {0x11, "02 01"},
        {0x13, "7E 05 7E"},
        {0x34, "02"},
        {0x42, "02 01"},
        {0x56, "02 00"},
        {0x70, "02 00"}}},
      {"three preds, then none; a delete",
       {OpBuilder{.id = OpId(9, 0),
                  .key = map_key("k"),
                  .action = Action::Delete,
                  .pred = {OpId(2, 1), OpId(4, 2), OpId(3, 0)}},
        OpBuilder{.id = OpId(10, 0), .key = map_key("k")}},
       {{0x15, "02 01 6B"},
        {0x34, "02"},
        {0x42, "7E 03 01"},
        {0x56, "02 00"},
        {0x70, "7E 03 00"},
        {0x71, "7D 01 02 00"},
        {0x73, "02 02 7F 7F"}}},
      {"one mark name and one expand flag: both columns in full",
       {OpBuilder{.id = OpId(2, 0),
                  .obj = list,
                  .key = elem(0, 0),
                  .insert = true,
                  .action = Action::Mark,
                  .value = ScalarValue{ScalarValue::Boolean{true}},
                  .mark_name = CowStr::owned("b")},
        OpBuilder{.id = OpId(3, 0),
                  .obj = list,
                  .key = elem(0, 0),
                  .insert = true,
                  .action = Action::Mark,
                  .expand = true}},
       {{0x01, "02 00"},
        {0x02, "02 01"},
        {0x13, "02 00"},
        {0x34, "00 02"},
        {0x42, "02 07"},
        {0x56, "7E 02 00"},
        {0x70, "02 00"},
        {0x94, "01 01"},
        {0xA5, "7F 01 62 00 01"}}},
      {"root and other objects: object columns with nulls",
       {OpBuilder{.id = OpId(2, 0), .key = map_key("a")},
        OpBuilder{.id = OpId(3, 0), .obj = list, .key = map_key("b")}},
       {{0x01, "00 01 7F 00"},
        {0x02, "00 01 7F 01"},
        {0x15, "7E 01 61 01 62"},
        {0x34, "02"},
        {0x42, "02 01"},
        {0x56, "02 00"},
        {0x70, "02 00"}}},
      {"no ops: no columns", {}, {}},
  };
  for (const Case& c : cases) {
    std::map<std::uint32_t, Bytes> want;
    for (const auto& [word, hex] : c.words) want[word] = hex_bytes(hex);
    EXPECT_EQ(columns_of(c.ops, false), want) << c.name;
    EXPECT_EQ(columns_of(c.ops, true), want) << c.name;
  }
}

// ---- slots and the progressive encoder give the same bytes -------------

// Six ops of one change starting at counter 10 by actor 1: map keys and
// list elements of two objects, preds of three actors, a delete, a mark.
std::vector<OpBuilder> six_ops() {
  const ObjId list{OpId(3, 2)};
  return {
      OpBuilder{.id = OpId(10, 1), .obj = list, .key = elem(0, 0), .insert = true, .value = num(7)},
      OpBuilder{.id = OpId(11, 1), .key = map_key("k"), .value = num(1), .pred = {OpId(4, 0)}},
      OpBuilder{.id = OpId(12, 1),
                .obj = list,
                .key = elem(10, 1),
                .action = Action::Delete,
                .pred = {OpId(10, 1), OpId(5, 2)}},
      OpBuilder{.id = OpId(13, 1),
                .obj = list,
                .key = elem(8, 2),
                .insert = true,
                .action = Action::Mark,
                .value = ScalarValue{ScalarValue::Str{CowStr::owned("x")}},
                .mark_name = CowStr::owned("link"),
                .expand = true},
      OpBuilder{.id = OpId(14, 1), .key = map_key("k"), .value = num(2), .pred = {OpId(11, 1)}},
      OpBuilder{.id = OpId(15, 1), .obj = list, .key = elem(13, 1), .insert = true},
  };
}

// Actor 1 is the author; 0 and 2 its others.
const std::vector<std::optional<std::uint32_t>> kMapping = {1, 0, 2};

Bytes written(OpColumns& cols) {
  Bytes out;
  cols.write(out, kMapping);
  return out;
}

// The bytes of the slot road, column after column.
Bytes slot_bytes(const std::vector<OpBuilder>& ops) {
  Bytes out{0xee};  // ranges count from where the columns start
  slot_columns(ops, kMapping, out);
  return Bytes(out.begin() + 1, out.end());
}

// A change of one op takes a road of its own through the slots: each op
// kind alone gives the progressive encoder's bytes.
TEST(ProgressiveEncoder, SameBytesAsSlotsForEachOpAlone) {
  std::vector<OpBuilder> ops = six_ops();
  ops.push_back(OpBuilder{.id = OpId(16, 1),
                          .key = map_key("big"),
                          .value = num(std::int64_t{1} << 62),
                          .pred = {OpId(14, 1)}});
  // Text owned (its bytes kept by the slots) and borrowed.
  ops.push_back(OpBuilder{.id = OpId(17, 1),
                          .key = map_key("t"),
                          .value = ScalarValue{ScalarValue::Str{CowStr::owned("hello, world")}}});
  ops.push_back(OpBuilder{.id = OpId(18, 1),
                          .key = map_key("u"),
                          .value = ScalarValue{ScalarValue::Str{CowStr::borrowed("hi")}}});
  for (std::size_t i = 0; i < ops.size(); ++i) {
    OpColumns cols;
    cols.append(ops[i]);
    EXPECT_EQ(slot_bytes({ops[i]}), written(cols)) << "op " << i;
  }
}

// A slot's record holds short text and bytes itself and long borrowed
// ones by address; owned ones it copies whatever their length (the op is
// gone when the change is written), and one op's record may outgrow a
// block of the slots' storage.
TEST(ProgressiveEncoder, SameBytesAsSlotsForLongTextAndManyPreds) {
  const std::string text(100, 'q');  // outlives the slots, so it may be borrowed
  const std::string key(40, 'k');
  const Bytes blob(70, 0xb7);
  const auto str = [](CowStr s) { return ScalarValue{ScalarValue::Str{std::move(s)}}; };
  const auto key_of = [](CowStr s) { return KeyRef{KeyRef::Map{std::move(s)}}; };
  op::PredList many;
  for (std::uint32_t i = 0; i < 20'000; ++i) many.push_back(OpId(i + 1, i % 3));
  const ObjId list{OpId(3, 2)};
  struct Case {
    const char* name;
    std::vector<OpBuilder> ops;
  };
  const Case cases[] = {
      {"long text borrowed",
       {OpBuilder{.id = OpId(10, 1),
                  .key = key_of(CowStr::borrowed(key)),
                  .value = str(CowStr::borrowed(text))}}},
      {"long text owned",
       {OpBuilder{.id = OpId(10, 1),
                  .key = key_of(CowStr::owned(key)),
                  .value = str(CowStr::owned(text))}}},
      {"text of 16 and 17 bytes",
       {OpBuilder{.id = OpId(10, 1),
                  .key = key_of(CowStr::borrowed(std::string_view(key).substr(0, 16))),
                  .value = str(CowStr::borrowed(std::string_view(text).substr(0, 17)))},
        OpBuilder{.id = OpId(11, 1),
                  .key = key_of(CowStr::borrowed(std::string_view(key).substr(0, 17))),
                  .value = str(CowStr::borrowed(std::string_view(text).substr(0, 16)))}}},
      {"long bytes and mark names",
       {OpBuilder{.id = OpId(10, 1),
                  .obj = list,
                  .key = elem(0, 0),
                  .insert = true,
                  .value = ScalarValue{ScalarValue::Bytes{types::CowBytes::borrowed(blob)}}},
        OpBuilder{.id = OpId(11, 1),
                  .obj = list,
                  .key = elem(10, 1),
                  .insert = true,
                  .value = ScalarValue{ScalarValue::Bytes{types::CowBytes::owned(blob)}}},
        OpBuilder{.id = OpId(12, 1),
                  .obj = list,
                  .key = elem(10, 1),
                  .action = Action::Mark,
                  .value = str(CowStr::owned("x")),
                  .mark_name = CowStr::borrowed(text),
                  .expand = true},
        OpBuilder{.id = OpId(13, 1),
                  .obj = list,
                  .key = elem(11, 1),
                  .action = Action::Mark,
                  .mark_name = CowStr::owned(key)}}},
      {"an op of 20,000 preds",
       {OpBuilder{.id = OpId(30'000, 1),
                  .key = key_of(CowStr::owned("k")),
                  .value = num(-5),
                  .pred = many},
        OpBuilder{.id = OpId(30'001, 1),
                  .key = key_of(CowStr::owned("k")),
                  .action = Action::Delete,
                  .pred = {OpId(30'000, 1)}}}},
      {"the widest ids",
       {OpBuilder{.id = OpId(UINT32_MAX - 1, 1),
                  .obj = ObjId{OpId(UINT32_MAX - 2, 2)},
                  .key = elem(UINT32_MAX - 3, 2),
                  .insert = true,
                  .value = num(INT64_MIN),
                  .pred = {OpId(UINT32_MAX - 4, 0)}}}},
  };
  for (const Case& c : cases) {
    OpColumns cols;
    for (const OpBuilder& op : c.ops) cols.append(op);
    EXPECT_EQ(slot_bytes(c.ops), written(cols)) << c.name;
  }
}

// Ops one after the other hold most columns at one value (or one
// difference) for long runs; an encoder holds each run back until it ends.
// Runs that end in a literal, restart after one, or meet nulls, and an
// encoder reused for a second change, give the slot road's bytes.
TEST(OpColumns, LongRunsGiveTheSlotRoadsBytes) {
  const ObjId text{OpId(2, 0)};
  const ObjId other{OpId(3, 2)};
  // `n` characters typed one after the other from counter `from`.
  const auto typing = [&text](std::uint32_t from, std::uint32_t n, std::vector<OpBuilder>& out) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t after = i == 0 ? 0 : from + i - 1;
      out.push_back(OpBuilder{
          .id = OpId(from + i, 0),
          .obj = text,
          .key = after == 0 ? KeyRef{KeyRef::Seq{ElemId::head()}} : elem(after, 0),
          .insert = true,
          .value = ScalarValue{ScalarValue::Str{CowStr::borrowed(i % 7 < 5 ? "a" : "bc")}}});
    }
  };
  const auto del = [&text](std::uint32_t id, std::uint32_t gone) {
    return OpBuilder{.id = OpId(id, 0),
                     .obj = text,
                     .key = elem(gone, 0),
                     .action = Action::Delete,
                     .pred = {OpId(gone, 0)}};
  };
  const auto set = [](std::uint32_t id, const char* key, std::int64_t v) {
    return OpBuilder{.id = OpId(id, 0), .key = map_key(key), .value = num(v)};
  };
  struct Case {
    const char* name;
    std::vector<OpBuilder> ops;
  };
  std::vector<Case> cases;
  {
    Case c{"typing", {}};
    typing(10, 40, c.ops);
    cases.push_back(std::move(c));
  }
  {
    Case c{"typing, backspaces, typing on", {}};
    typing(10, 12, c.ops);
    for (std::uint32_t i = 0; i < 3; ++i) c.ops.push_back(del(22 + i, 21 - i));
    typing(25, 9, c.ops);
    cases.push_back(std::move(c));
  }
  {
    Case c{"map keys: repeats, literals, a run again", {}};
    const char* keys[] = {"a", "a", "a", "b", "c", "d", "d", "e", "e", "e", "e", "f"};
    std::uint32_t id = 10;
    for (const char* k : keys) {
      c.ops.push_back(set(id, k, id % 3 == 0 ? 5 : id));
      ++id;
    }
    cases.push_back(std::move(c));
  }
  {
    Case c{"root, an object, the root again; nulls between values", {}};
    std::uint32_t id = 10;
    for (int i = 0; i < 4; ++i) c.ops.push_back(set(id++, "k", 1));
    for (int i = 0; i < 5; ++i)
      c.ops.push_back(OpBuilder{
          .id = OpId(id++, 0), .obj = other, .key = elem(7, 2), .insert = true, .value = num(1)});
    for (int i = 0; i < 3; ++i) c.ops.push_back(set(id++, "k", 2));
    c.ops.push_back(del(id++, 11));
    cases.push_back(std::move(c));
  }
  const std::vector<std::optional<std::uint32_t>> identity = {0, 1, 2};
  const auto slots = [&identity](const std::vector<OpBuilder>& ops) {
    Bytes out{0xee};
    slot_columns(ops, identity, out);
    return Bytes(out.begin() + 1, out.end());
  };
  // One encoder for every case, as a writer reuses it change after change.
  OpColumns reused;
  for (const Case& c : cases) {
    for (const OpBuilder& op : c.ops) reused.append(op);
    Bytes out;
    reused.write(out, identity);
    EXPECT_EQ(out, slots(c.ops)) << c.name;
  }
}

// The row of the operation set that holds `op`, its preds kept apart.
op::Op row_of(const OpBuilder& op) {
  op::Op row;
  row.id = op.id;
  row.obj = op.obj;
  row.key = op.key;
  row.insert = op.insert;
  row.action = op.action;
  row.value = op.value;
  row.mark_name = op.mark_name;
  row.expand = op.expand;
  return row;
}

// Hands ops[slot] to `p` as an op, or as a row with its preds beside it
// (the walk's road).
void give(ProgressiveEncoder& p, const OpBuilder& op, std::size_t slot, bool as_row) {
  if (!as_row) {
    p.add(OpBuilder(op), slot);
    return;
  }
  op::Op row = row_of(op);
  op::PredList preds = op.pred;
  p.add_row(row, preds, slot);
}

TEST(ProgressiveEncoder, SameBytesAsSlotsInAnyArrivalOrder) {
  const std::vector<OpBuilder> ops = six_ops();
  const Bytes want = slot_bytes(ops);
  OpColumns in_order;
  for (const OpBuilder& op : ops) in_order.append(op);
  EXPECT_EQ(written(in_order), want);

  struct Case {
    const char* name;
    std::vector<std::size_t> arrival;
    // How many ops are encoded after each arrival.
    std::vector<std::uint64_t> encoded;
  };
  const Case cases[] = {
      {"ascending: none parked", {0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}},
      {"descending: all parked until slot 0", {5, 4, 3, 2, 1, 0}, {0, 0, 0, 0, 0, 6}},
      {"by object and key", {1, 4, 0, 2, 3, 5}, {0, 0, 2, 3, 5, 6}},
      {"a gap filled last", {0, 1, 3, 4, 5, 2}, {1, 2, 2, 2, 2, 6}},
  };
  for (const bool as_row : {false, true}) {
    for (const Case& c : cases) {
      ProgressiveEncoder p(ops.size());
      for (std::size_t i = 0; i < c.arrival.size(); ++i) {
        const std::size_t slot = c.arrival[i];
        give(p, ops[slot], slot, as_row);
        EXPECT_EQ(p.columns().len(), c.encoded[i]) << c.name << " after " << i << " " << as_row;
      }
      EXPECT_TRUE(p.drain());
      EXPECT_FALSE(p.duplicate()) << c.name << " " << as_row;
      EXPECT_EQ(p.first_counter(), 10u) << c.name << " " << as_row;
      EXPECT_EQ(written(p.columns()), want) << c.name << " " << as_row;
    }

    // Slots never filled are passed over at the end: ops 0, 1 and 3 to 5
    // are the bytes of those five ops.
    ProgressiveEncoder gap(ops.size());
    std::vector<OpBuilder> five;
    for (const std::size_t slot : {5, 3, 4, 0, 1}) give(gap, ops[slot], slot, as_row);
    for (const std::size_t slot : {0, 1, 3, 4, 5}) five.push_back(ops[slot]);
    EXPECT_TRUE(gap.drain());
    EXPECT_EQ(written(gap.columns()), slot_bytes(five)) << as_row;

    // A second op for a slot, whether its first is encoded or parked.
    for (const std::size_t again : {0, 4}) {
      ProgressiveEncoder dup(ops.size());
      for (const std::size_t slot : {0, 1, 4}) give(dup, ops[slot], slot, as_row);
      give(dup, ops[again], again, as_row);
      EXPECT_TRUE(dup.drain());
      EXPECT_TRUE(dup.duplicate()) << again << " " << as_row;
    }
  }
}

// Taking a long run of parked ops polls the cancel flag: raised, the ops
// not yet taken stay parked, in order, and finishing stops too; once it is
// down the change is the same bytes.
TEST(ProgressiveEncoder, ACancelLeavesParkedOpsParked) {
  constexpr std::size_t n = 20'000;
  std::vector<OpBuilder> ops;
  for (std::size_t i = 0; i < n; ++i) {
    const auto ctr = static_cast<std::uint32_t>(i + 1);
    ops.push_back(
        OpBuilder{.id = OpId(ctr, 0), .key = map_key(i % 3 == 0 ? "a" : "b"), .value = num(ctr)});
  }
  OpColumns in_order;
  for (const OpBuilder& op : ops) in_order.append(op);
  const Bytes want = written(in_order);

  ProgressiveEncoder p(n);
  for (std::size_t slot = n; slot-- > 1;) p.add(OpBuilder(ops[slot]), slot);
  ulno::platform::request_cancel();
  p.add(OpBuilder(ops[0]), 0);
  const std::uint64_t taken = p.columns().len();
  const bool drained = p.drain();
  ulno::platform::withdraw_cancel_request();
  EXPECT_LT(taken, n);
  EXPECT_FALSE(drained);
  EXPECT_TRUE(p.drain());
  EXPECT_FALSE(p.duplicate());
  EXPECT_EQ(written(p.columns()), want);
}

// ---- set-up and routing ------------------------------------------------

BuildChangeMetadata record(std::uint64_t actor, std::uint64_t seq, std::uint64_t start_op,
                           std::uint64_t ops, std::vector<std::size_t> deps = {}) {
  BuildChangeMetadata r;
  r.actor = actor;
  r.seq = seq;
  r.start_op = start_op;
  r.max_op = start_op + ops - 1;
  for (const std::size_t d : deps) r.deps.push_back(d);
  return r;
}

ChangeCollector collector(std::vector<BuildChangeMetadata> records,
                          std::span<const ActorId> actors) {
  auto c = ChangeCollector::try_from_change_meta(std::move(records), actors);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

OpBuilder put(std::uint32_t ctr, std::uint32_t actor, const char* key = "k") {
  return OpBuilder{.id = OpId(ctr, actor), .key = map_key(key), .value = num(ctr)};
}

TEST(ChangeCollector, BuildersSortedAndOpsRouted) {
  const auto table = actor_table(3);
  // Given out of order: actor 1's changes, one of them without ops.
  ChangeCollector c = collector(
      {record(1, 2, 4, 0), record(0, 1, 1, 17), record(1, 1, 1, 3), record(1, 3, 4, 18)}, table);
  const auto builders = c.builders();
  // Each record's builder: its author and start op, at its place in the
  // (author, seq) order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> order(builders.size());
  for (const BuildChangeMetadata& r : c.records()) {
    ASSERT_LT(r.builder, builders.size());
    EXPECT_EQ(builders[r.builder].author, r.actor);
    EXPECT_EQ(builders[r.builder].start_op, r.start_op);
    order[r.builder] = {r.actor, r.seq};
  }
  EXPECT_EQ(order,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {1, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(builders[0].store, ChangeBuilder::Store::Slots);        // 17 ops
  EXPECT_EQ(builders[3].store, ChangeBuilder::Store::Progressive);  // 18 ops

  c.add(put(3, 1));   // actor 1's first change
  c.add(put(4, 1));   // its seq 3 change: the empty seq 2 change starts there too
  c.add(put(21, 1));  // the last op of actor 1's last change
  c.add(put(22, 1));  // past it: discarded
  c.add(put(1, 2));   // an actor without changes: discarded
  c.add(put(0, 0));   // below actor 0's first change: discarded
  EXPECT_EQ(c.discarded(), 3u);
  ASSERT_TRUE(c.progressive(c.builders()[3]) != nullptr);
  EXPECT_EQ(c.progressive(c.builders()[3])->columns().len(), 1u);

  // A gap between two changes of one actor (ops 4 to 9 are nobody's).
  ChangeCollector gap = collector({record(0, 1, 1, 3), record(0, 2, 10, 2)}, table);
  gap.add(put(5, 0));
  EXPECT_EQ(gap.discarded(), 1u);

  // Without changes every op is discarded.
  ChangeCollector none = collector({}, table);
  none.add(put(1, 0));
  EXPECT_EQ(none.discarded(), 1u);
  EXPECT_EQ(std::move(none).collect().error(), Error::incorrect_max_op());
}

// The builders' order is (author, seq), ties by record, whether every
// record is valid (authors interleaved, each in seq order) or some are
// not (seqs repeated or skipped, authors past the table), and each record
// names its own builder.
TEST(ChangeCollector, BuildersInAuthorSeqOrderWhateverTheRecords) {
  const auto table = actor_table(3);
  struct Case {
    const char* name;
    std::vector<BuildChangeMetadata> records;
  };
  const Case cases[] = {
      {"one author, in order", {record(0, 1, 1, 1), record(0, 2, 2, 1), record(0, 3, 3, 1)}},
      {"authors interleaved, all valid",
       {record(2, 1, 1, 1), record(0, 1, 1, 2), record(2, 2, 2, 1), record(1, 1, 1, 1),
        record(0, 2, 3, 1), record(2, 3, 3, 1)}},
      {"a repeated seq after valid records",
       {record(1, 1, 1, 1), record(0, 1, 1, 1), record(1, 2, 2, 1), record(1, 2, 5, 1),
        record(0, 1, 9, 1), record(1, 1, 7, 1)}},
      {"an author past the table first",
       {record(7, 1, 1, 1), record(1, 1, 1, 1), record(0, 3, 1, 1), record(0, 1, 2, 1),
        record(std::uint64_t{1} << 40, 1, 1, 1), record(1, 2, 2, 1)}},
  };
  for (const Case& k : cases) {
    ChangeCollector c = collector(k.records, table);
    std::vector<std::size_t> want(k.records.size());
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
    std::stable_sort(want.begin(), want.end(), [&k](std::size_t x, std::size_t y) {
      const BuildChangeMetadata& a = k.records[x];
      const BuildChangeMetadata& b = k.records[y];
      return a.actor != b.actor ? a.actor < b.actor : a.seq < b.seq;
    });
    std::vector<std::size_t> got(k.records.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::size_t at = c.records()[i].builder;
      ASSERT_LT(at, got.size()) << k.name;
      got[at] = i;
      EXPECT_EQ(c.builders()[at].start_op, k.records[i].start_op) << k.name << " record " << i;
    }
    EXPECT_EQ(got, want) << k.name;
  }
}

// A set-up whose slots the memory ceiling refuses is OutOfMemory.
TEST(ChangeCollector, SetUpPastTheBudgetIsOutOfMemory) {
  const auto table = actor_table(1);
  std::vector<BuildChangeMetadata> many;
  for (std::uint64_t i = 0; i < 4000; ++i) many.push_back(record(0, i + 1, 17 * i + 1, 17));
  {
    std::vector<BuildChangeMetadata> copy = many;
    // 68,000 slots, less than 256 KiB.
    const ulno::platform::memory_account::Ceiling ceiling(128 << 10);
    auto c = ChangeCollector::try_from_change_meta(std::move(copy), table);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().debug(), "OutOfMemory");
  }
  EXPECT_TRUE(ChangeCollector::try_from_change_meta(std::move(many), table).has_value());
}

// ---- finishing -----------------------------------------------------------

TEST(ChangeCollector, EachRecordCheckedInTurn) {
  const auto table = actor_table(2);
  struct Case {
    const char* name;
    std::vector<BuildChangeMetadata> records;
    std::vector<OpBuilder> ops;
    std::optional<Error> error;  // none: collects
  };
  const auto deps_on = [](BuildChangeMetadata r, std::vector<std::size_t> d) {
    r.deps.clear();
    for (const std::size_t x : d) r.deps.push_back(x);
    return r;
  };
  const Case cases[] = {
      {"an author outside the table", {record(2, 1, 1, 0)}, {}, Error::missing_actor()},
      {"a first change with seq 2", {record(0, 2, 1, 0)}, {}, Error::changes_out_of_order()},
      {"interleaved actors, seqs in order",
       {record(0, 1, 1, 1), record(1, 1, 1, 1), record(0, 2, 2, 0), record(1, 2, 2, 1)},
       {put(1, 0), put(1, 1, "j"), put(2, 1, "j")},
       std::nullopt},
      {"a dependency on itself",
       {deps_on(record(0, 1, 1, 0), {0})},
       {},
       Error::changes_out_of_order()},
      {"a dependency on a later change",
       {deps_on(record(0, 1, 1, 0), {1}), record(1, 1, 1, 0)},
       {},
       Error::changes_out_of_order()},
      {"a start op of 0", {record(0, 1, 0, 1)}, {}, Error::incorrect_max_op()},
      // The first change of 18 ops has none here: a progressive change
      // without ops raises nothing, so the second change decides.
      {"a max op below the author's last",
       {record(0, 1, 1, 18), record(0, 2, 1, 2)},
       {},
       Error::incorrect_max_op()},
      {"ops overlapping the author's last change",
       {record(0, 1, 1, 18), record(0, 2, 18, 2)},
       {},
       Error::incorrect_max_op()},
      {"an equal max op, without ops",
       {record(0, 1, 1, 2), record(0, 2, 3, 0)},
       {put(1, 0), put(2, 0)},
       std::nullopt},
      {"slots [op, -, op]", {record(0, 1, 1, 3)}, {put(1, 0), put(3, 0)}, Error::missing_ops()},
      {"slots [-, -]", {record(0, 1, 1, 2)}, {}, Error::missing_ops()},
      {"a slot filled twice",
       {record(0, 1, 1, 2)},
       {put(1, 0), put(2, 0), put(2, 0, "x")},
       Error::invalid_state()},
      {"a progressive slot filled twice",
       {record(0, 1, 1, 18)},
       {put(1, 0), put(1, 0, "x")},
       Error::invalid_state()},
      {"a progressive change missing ops", {record(0, 1, 1, 18)}, {put(2, 0)}, std::nullopt},
  };
  for (const Case& c : cases) {
    ChangeCollector col = collector(c.records, table);
    for (const OpBuilder& op : c.ops) col.add(OpBuilder(op));
    auto out = std::move(col).collect();
    if (c.error) {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error(), *c.error) << c.name << ": " << out.error().debug();
    } else {
      EXPECT_TRUE(out) << c.name << ": " << out.error().debug();
    }
  }
}

// The one change collected from `records` and `ops`.
storage::change::Change one_change(std::vector<BuildChangeMetadata> records,
                                   std::vector<OpBuilder> ops, std::size_t which = 0) {
  const auto table = actor_table(2);
  ChangeCollector c = collector(std::move(records), table);
  for (OpBuilder& op : ops) c.add(std::move(op));
  auto out = std::move(c).collect();
  EXPECT_TRUE(out) << out.error().debug();
  return out ? out->changes.at(which).stored() : storage::change::Change::from_written({});
}

TEST(ChangeCollector, WrittenChunksParseBackAsWritten) {
  // Slots [-, op, op]: written from the second, which gives the start op.
  BuildChangeMetadata r = record(0, 1, 1, 3);
  r.timestamp = -5;
  r.message = CowStr::borrowed("hi");
  const Bytes extra{0xee, 0xff};
  r.extra_bytes = types::CowBytes::borrowed(extra);
  const storage::change::Change c = one_change(
      {r}, {put(2, 0),
            OpBuilder{.id = OpId(3, 0), .key = map_key("b"), .pred = {OpId(2, 0), OpId(1, 1)}}});
  EXPECT_EQ(c.start_op(), 2u);
  EXPECT_EQ(c.num_ops(), 2u);
  EXPECT_TRUE(c.header().checksum_valid());
  const Bytes bytes(c.bytes().begin(), c.bytes().end());
  auto parsed = storage::change::Change::parse(storage::parse::Input(bytes));
  ASSERT_TRUE(parsed);
  const storage::change::Change& p = parsed->value;
  EXPECT_EQ(p.hash(), c.hash());
  EXPECT_EQ(p.header().checksum, c.header().checksum);
  EXPECT_EQ(p.actor(), c.actor());
  EXPECT_EQ(p.other_actors(), c.other_actors());
  ASSERT_EQ(p.other_actors().size(), 1u);  // actor 1, named by a pred
  EXPECT_EQ(p.seq(), 1u);
  EXPECT_EQ(p.start_op(), 2u);
  EXPECT_EQ(p.timestamp(), -5);
  EXPECT_EQ(p.message(), "hi");
  EXPECT_EQ(p.ops_meta().raw_columns(), c.ops_meta().raw_columns());
  EXPECT_EQ(p.ops_range(), c.ops_range());
  EXPECT_EQ(Bytes(p.extra_bytes().begin(), p.extra_bytes().end()), extra);
  std::uint64_t n = 0;
  auto verified = storage::change::Change(p).verify_ops(n);
  ASSERT_TRUE(verified);
  EXPECT_EQ(n, 2u);

  // A change without ops: start op max op + 1, no columns, the extra bytes
  // right after the column count; no message and an empty one alike.
  BuildChangeMetadata empty = record(0, 1, 5, 0);
  empty.extra_bytes = types::CowBytes::borrowed(extra);
  const storage::change::Change e = one_change({empty}, {});
  EXPECT_EQ(e.start_op(), 5u);
  const Bytes body(e.bytes().begin() + static_cast<std::ptrdiff_t>(e.header().header_size),
                   e.bytes().end());
  EXPECT_EQ(body, hex_bytes("00 10 01010101010101010101010101010101 01 05 00 00 00 00 EE FF"));
  empty.message = CowStr::borrowed("");
  const storage::change::Change e2 = one_change({empty}, {});
  EXPECT_EQ(Bytes(e2.bytes().begin(), e2.bytes().end()), Bytes(e.bytes().begin(), e.bytes().end()));

  // Header sizes: a body of 127 bytes takes 10, of 128 bytes 11.
  for (const std::size_t len : {127, 128}) {
    BuildChangeMetadata sized = record(0, 1, 5, 0);
    const Bytes filler(len - body.size() + 2, 0x11);
    sized.extra_bytes = types::CowBytes::borrowed(filler);
    const storage::change::Change s = one_change({sized}, {});
    EXPECT_EQ(s.header().data_len, len);
    EXPECT_EQ(s.header().header_size, len == 127 ? 10u : 11u);
    EXPECT_EQ(s.bytes().size(), s.header().header_size + len);
  }
}

TEST(ChangeCollector, HeadsAreTheChangesNoneDependsOn) {
  const auto table = actor_table(2);
  const auto heads_of = [&](std::vector<BuildChangeMetadata> records) {
    auto out = collector(std::move(records), table).collect();
    EXPECT_TRUE(out);
    std::vector<std::size_t> heads;
    for (std::size_t i = 0; i < out->changes.size(); ++i) {
      if (out->heads.contains(out->changes[i].hash())) heads.push_back(i);
    }
    EXPECT_EQ(out->heads.size(), heads.size());  // every head is a collected change
    return heads;
  };
  EXPECT_EQ(heads_of({}), std::vector<std::size_t>{});
  EXPECT_EQ(heads_of({record(0, 1, 1, 0), record(0, 2, 1, 0, {0}), record(0, 3, 1, 0, {1})}),
            std::vector<std::size_t>{2});
  EXPECT_EQ(heads_of({record(0, 1, 1, 0), record(0, 2, 1, 0, {0}), record(1, 1, 1, 0, {0})}),
            (std::vector<std::size_t>{1, 2}));
  // A dependency written as the hash of the change rebuilt for it.
  auto out = collector({record(0, 1, 1, 0), record(1, 1, 1, 0, {0})}, table).collect();
  ASSERT_TRUE(out);
  ASSERT_EQ(out->changes[1].deps().size(), 1u);
  EXPECT_EQ(out->changes[1].deps()[0], out->changes[0].hash());
}

// A cancel stops the writing of a long history part-way, on this thread
// alone (fewer records than the helper threads are started for) and with
// the helpers, and the writing of a bundle's changes; the same records are
// written whole once the flag is down.
TEST(ChangeCollector, ACancelStopsTheWriting) {
  const auto table = actor_table(1);
  const auto chain = [](std::size_t n) {
    std::vector<BuildChangeMetadata> records;
    for (std::size_t i = 0; i < n; ++i) {
      records.push_back(i == 0 ? record(0, 1, 1, 0) : record(0, i + 1, 1, 0, {i - 1}));
    }
    return records;
  };
  const auto written = [&](std::size_t n, bool bundle) -> std::expected<std::size_t, Error> {
    auto made = ChangeCollector::try_from_change_meta(chain(n), table);
    if (!made) return std::unexpected(Error::invalid_state());
    ChangeCollector& c = *made;
    if (bundle) {
      auto out = std::move(c).unbundle({});
      if (!out) return std::unexpected(out.error());
      return out->size();
    }
    auto out = std::move(c).collect();
    if (!out) return std::unexpected(out.error());
    return out->changes.size();
  };
  for (const std::size_t n : {std::size_t{5000}, std::size_t{20000}}) {
    for (const bool bundle : {false, true}) {
      ulno::platform::request_cancel();
      const auto stopped = written(n, bundle);
      ulno::platform::withdraw_cancel_request();
      EXPECT_EQ(stopped, std::unexpected(Error::cancelled())) << n << (bundle ? " bundle" : "");
      EXPECT_EQ(written(n, bundle), n) << n << (bundle ? " bundle" : "");
    }
  }
}

// A refusal anywhere in the writing of a long history (on this thread, on
// a helper, or while the helpers start) leaves it by std::bad_alloc with
// every helper stopped and joined, never in a wait that nothing ends; with
// nothing refused the same records are written whole.
TEST(ChangeCollector, ARefusalStopsAndJoinsTheHelpers) {
  namespace account = ulno::platform::memory_account;
  const auto table = actor_table(1);
  std::vector<BuildChangeMetadata> records;
  for (std::size_t i = 0; i < 100; ++i)
    records.push_back(i == 0 ? record(0, 1, 1, 0) : record(0, i + 1, 1, 0, {i - 1}));
  // Three helpers through batches of 8 records.
  testing::force_helpers(3, 16, 8);
  for (std::uint64_t n = 1;; ++n) {
    bool refused = false;
    std::optional<std::size_t> written;
    account::testing::refuse_nth_take(n);
    {
      const account::Ceiling ceiling(std::size_t{1} << 30);
      try {
        if (auto c = ChangeCollector::try_from_change_meta(records, table)) {
          if (auto out = std::move(*c).collect()) written = out->changes.size();
        } else {
          refused = true;  // the set-up's refusal, as its error
        }
      } catch (const std::bad_alloc&) {
        refused = true;
      }
    }
    const std::uint64_t seen = account::testing::takes_under_ceiling();
    account::testing::refuse_nth_take(0);
    EXPECT_TRUE(refused || written == records.size()) << "refused count " << n;
    if (seen < n) break;
  }
  testing::force_helpers(0, 0, 0);
}

}  // namespace ambrel_change_collector_test
}  // namespace ambrel::op_set2::change::collector
