// Change chunks: hand-built chunks from an empty change to one with every
// operation column, their pinned hashes, compressed chunks, owning copies,
// operation reading through the columns, and every parse and verification
// error.
#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "support/change_chunk.hpp"
#include "support/raw_deflate.hpp"

namespace ambrel::storage::change {
namespace ambrel_storage_change_test {

using change_op_columns::ChangeOpRecord;
using types::ElemId;
using types::ObjId;
using types::OpId;
using ulno::base::to_hex;
using ulno_test::ChangeBody;
using ulno_test::hex_bytes;
using ulno_test::Vec;
using V = value::ScalarValue;
using Key = columnar::column_range::key::Key;

std::vector<ChangeOpRecord> ops_of(const Change& c) {
  std::vector<ChangeOpRecord> out;
  auto it = c.ops_meta().iter(c.ops_data());
  for (;;) {
    auto op = it.next();
    EXPECT_TRUE(op) << op.error().message();
    if (!op || !*op) break;
    out.push_back(std::move(**op));
  }
  return out;
}

// Parse then verify; the error text of whichever fails, or "ok".
std::string verify_text(const Vec& chunk) {
  auto c = Change::parse(parse::Input(chunk));
  if (!c) return c.error().message();
  std::uint64_t n = 0;
  auto v = std::move(c->value).verify_ops(n);
  return v ? "ok" : v.error().message();
}

// Every operation column: four ops by the author (actor 0) and one other
// actor (1).
//   op 1  root       "text"      make text
//   op 2  (1, 0)     head        insert, set "a"
//   op 3  (1, 0)     (2, 0)      mark "bold" true, expand, pred (2, 0)
//   op 4  root       "n"         increment by Uint 3, pred (4, 1)
ChangeBody full_change() {
  ChangeBody b;
  b.deps.push_back({});
  b.deps[0].fill(0x11);
  b.seq = 2;
  b.time = 1'700'000'000;
  b.message = "hello";
  b.other_actors.push_back(Vec(16, 0xbb));
  b.columns = {
      {0x01, hex_bytes("0001 0200 0001")},            // obj actor: -, 0, 0, -
      {0x02, hex_bytes("0001 0201 0001")},            // obj counter: -, 1, 1, -
      {0x11, hex_bytes("0002 7f00 0001")},            // key actor: -, -, 0, -
      {0x13, hex_bytes("0001 7e0002 0001")},          // key counter: -, 0, 2, -
      {0x15, hex_bytes("7f0474657874 0002 7f016e")},  // key string: "text", -, -, "n"
      {0x34, hex_bytes("010102")},                    // insert: F, T, F, F
      {0x42, hex_bytes("7c04010705")},                // action: 4 1 7 5
      {0x56, hex_bytes("7c00160213")},                // value meta
      {0x57, hex_bytes("6103")},                      // "a", 3
      {0x70, hex_bytes("0200 0201")},                 // pred counts: 0 0 1 1
      {0x71, hex_bytes("7e0001")},                    // pred actor: 0, 1
      {0x73, hex_bytes("0202")},                      // pred counter: 2, 4
      {0x94, hex_bytes("020101")},                    // expand: F F T F
      {0xa5, hex_bytes("0002 7f04626f6c64 0001")},    // mark name: -, -, "bold", -
  };
  return b;
}

TEST(ChangeChunk, EmptyChangeAndPinnedHash) {
  // 85 6F 4A 83, checksum, type 1, length 24, then the body: no deps, a
  // 16-byte actor, seq 1, start op 1, time 0, no message, no other actors,
  // no columns.
  // Hash: printf 0118 0010 aa(x16) 010100000000 | xxd -r -p | sha256sum
  const std::string hash = "e745328956969ef9c94dfe03f7630c31ab1172c61ffe8e42ccedd71f1334088b";
  const Vec chunk = hex_bytes("856f4a83" + hash.substr(0, 8) +
                              "0118"
                              "0010aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                              "010100000000");
  EXPECT_EQ(chunk, ulno_test::change_chunk(ChangeBody{}));
  auto r = Change::parse(parse::Input(chunk));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->rest.is_empty());
  const Change& c = r->value;
  EXPECT_EQ(c.hash().to_hex(), hash);
  EXPECT_TRUE(c.header().checksum_valid());
  EXPECT_EQ(c.header().header_size, 10u);
  EXPECT_TRUE(c.dependencies().empty());
  EXPECT_EQ(c.actor().to_hex(), std::string(32, 'a'));
  EXPECT_EQ(c.seq(), 1u);
  EXPECT_EQ(c.start_op(), 1u);
  EXPECT_EQ(c.timestamp(), 0);
  EXPECT_EQ(c.message(), std::nullopt);
  EXPECT_TRUE(c.other_actors().empty());
  EXPECT_TRUE(c.ops_meta().raw_columns().empty());
  EXPECT_EQ(c.bytes().size(), chunk.size());
  EXPECT_FALSE(c.verified());
  std::uint64_t n = 0;
  auto v = Change(c).verify_ops(n);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->verified());
  EXPECT_EQ(v->num_ops(), 0u);
  EXPECT_EQ(n, 0u);
}

TEST(ChangeChunk, EveryOpColumnPresent) {
  // Hash: the hashed bytes (01, uleb body length, body) of this chunk written
  // to full.bin by an independent script, then `sha256sum full.bin`.
  const Vec chunk = ulno_test::change_chunk(full_change());
  auto r = Change::parse(parse::Input(chunk));
  ASSERT_TRUE(r) << r.error().message();
  Change c = std::move(r->value);
  EXPECT_EQ(c.hash().to_hex(), "006404cd50123d466e17ed4e9038c4d65f582b12060001ef54f3ebe691674b05");
  ASSERT_EQ(c.dependencies().size(), 1u);
  EXPECT_EQ(c.dependencies()[0].to_hex(), std::string(64, '1'));
  EXPECT_EQ(c.seq(), 2u);
  EXPECT_EQ(c.timestamp(), 1'700'000'000);
  EXPECT_EQ(c.message(), "hello");
  ASSERT_EQ(c.other_actors().size(), 1u);
  EXPECT_EQ(c.other_actors()[0].to_hex(), std::string(32, 'b'));
  EXPECT_TRUE(c.extra_bytes().empty());

  std::vector<std::uint32_t> words;
  for (const auto& [w, range] : c.ops_meta().raw_columns()) words.push_back(w);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0x01, 0x02, 0x11, 0x13, 0x15, 0x34, 0x42, 0x56, 0x57,
                                               0x70, 0x71, 0x73, 0x94, 0xa5}));

  const auto ops = ops_of(c);
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].obj, ObjId::root());
  EXPECT_EQ(ops[0].key, (Key{Key::Prop{"text"}}));
  EXPECT_EQ(ops[0].action, 4u);
  EXPECT_EQ(ops[0].value, V{});
  EXPECT_TRUE(ops[0].pred.empty());
  EXPECT_EQ(ops[1].obj, (ObjId{OpId(1, 0)}));
  EXPECT_EQ(ops[1].key, (Key{Key::Elem{ElemId::head()}}));
  EXPECT_TRUE(ops[1].insert);
  EXPECT_EQ(ops[1].value, (V{V::Str{"a"}}));
  EXPECT_EQ(ops[2].key, (Key{Key::Elem{ElemId{OpId(2, 0)}}}));
  EXPECT_EQ(ops[2].action, 7u);
  EXPECT_EQ(ops[2].value, (V{V::Boolean{true}}));
  EXPECT_TRUE(ops[2].expand);
  EXPECT_EQ(ops[2].mark_name, "bold");
  EXPECT_EQ(ops[2].pred, std::vector<OpId>{OpId(2, 0)});
  EXPECT_EQ(ops[3].key, (Key{Key::Prop{"n"}}));
  EXPECT_EQ(ops[3].action, 5u);
  EXPECT_EQ(ops[3].value, (V{V::Uint{3}}));
  EXPECT_EQ(ops[3].pred, std::vector<OpId>{OpId(4, 1)});
  EXPECT_FALSE(ops[3].expand);
  EXPECT_EQ(ops[3].mark_name, std::nullopt);

  std::uint64_t n = 10;
  auto v = std::move(c).verify_ops(n);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->num_ops(), 4u);
  EXPECT_EQ(n, 14u);
}

TEST(ChangeChunk, CompressedChunkGivesTheSameChange) {
  const Vec body = ulno_test::change_body(full_change());
  const Vec plain = ulno_test::change_chunk(full_change());
  const Vec packed = ulno_test::compressed_change_chunk(body);
  auto frame = chunk::parse_frame(parse::Input(packed));
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->value.header.chunk_type, chunk::ChunkType::Compressed);
  auto inflated = chunk::inflate_compressed(frame->value);
  ASSERT_TRUE(inflated);
  EXPECT_EQ(Vec(inflated->bytes().begin(), inflated->bytes().end()), plain);
  auto c = Change::parse(parse::Input(inflated->bytes()));
  ASSERT_TRUE(c);
  Change owned = std::move(c->value).into_owned();
  inflated = std::unexpected(chunk::error::Chunk::deflate());  // the owned copy does not look back
  EXPECT_EQ(owned.hash().to_hex(),
            "006404cd50123d466e17ed4e9038c4d65f582b12060001ef54f3ebe691674b05");
  EXPECT_TRUE(owned.header().checksum_valid());
  EXPECT_EQ(ops_of(owned).size(), 4u);
}

TEST(ChangeChunk, ChecksumExtraBytesAndOwnedCopies) {
  ChangeBody b = full_change();
  b.extra = {0xde, 0xad};
  const Vec good = ulno_test::change_chunk(b);
  Vec bad = good;
  bad[4] ^= 0xff;
  auto g = Change::parse(parse::Input(good));
  auto x = Change::parse(parse::Input(bad));
  ASSERT_TRUE(g && x);
  EXPECT_TRUE(g->value.header().checksum_valid());
  EXPECT_FALSE(x->value.header().checksum_valid());
  EXPECT_EQ(g->value.hash(), x->value.hash());  // the checksum is not hashed
  EXPECT_EQ(to_hex(g->value.extra_bytes()), "dead");
  EXPECT_NE(g->value.hash(), Change::parse(parse::Input(ulno_test::change_chunk(full_change())))
                                 ->value.hash());  // extra bytes are hashed

  // The same change from a frame whose header was parsed first.
  auto frame = chunk::parse_frame(parse::Input(good));
  ASSERT_TRUE(frame);
  const auto at = static_cast<std::size_t>(frame->value.header.header_size);
  auto f = Change::parse_following_header(
      parse::Input(std::span<const std::uint8_t>(good)).skip(at), frame->value.header);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->rest.is_empty());
  EXPECT_EQ(f->value.hash(), g->value.hash());
  EXPECT_EQ(f->value.bytes().size(), good.size());
  EXPECT_EQ(f->value.ops_range(), g->value.ops_range());

  // A body handed on with the bytes that follow it (the next chunk) is cut
  // to its length first: they are not its extra bytes. One handed on short
  // wants the rest.
  Vec followed = good;
  followed.insert(followed.end(), good.begin(), good.end());
  const parse::Input after_header = parse::Input(std::span<const std::uint8_t>(followed)).skip(at);
  auto cut = Change::parse_following_header(after_header, frame->value.header);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(to_hex(cut->value.extra_bytes()), "dead");
  EXPECT_EQ(cut->value.hash(), g->value.hash());
  EXPECT_EQ(cut->value.bytes().size(), good.size());
  EXPECT_EQ(cut->rest.position(), good.size());
  auto short_body = Change::parse_following_header(
      parse::Input(std::span<const std::uint8_t>(good).first(good.size() - 2)).skip(at),
      frame->value.header);
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error().debug(), "Incomplete(Size(2))");

  // Bytes after the chunk are the rest.
  Vec two = good;
  two.push_back(0x85);
  auto r = Change::parse(parse::Input(two));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rest.size(), 1u);

  auto copy = std::make_unique<Vec>(good);
  auto p = Change::parse(parse::Input(*copy));
  ASSERT_TRUE(p);
  Change owned = std::move(p->value).into_owned();
  copy.reset();
  EXPECT_EQ(owned.hash(), g->value.hash());
  EXPECT_EQ(owned.message(), "hello");
  EXPECT_EQ(to_hex(owned.extra_bytes()), "dead");
  std::uint64_t n = 0;
  EXPECT_TRUE(std::move(owned).verify_ops(n));
  EXPECT_EQ(n, 4u);
}

TEST(ChangeChunk, TruncatedInput) {
  const Vec chunk = ulno_test::change_chunk(full_change());
  for (std::size_t cut : {std::size_t{3}, std::size_t{9}, chunk.size() - 1}) {
    auto r = Change::parse(parse::Input(Vec(chunk.begin(), chunk.begin() + cut)));
    ASSERT_FALSE(r) << cut;
    EXPECT_TRUE(r.error().is_incomplete()) << cut;
    EXPECT_EQ(r.error().message(), "not enough data");
  }
  auto short_body = Change::parse(parse::Input(Vec(chunk.begin(), chunk.end() - 4)));
  EXPECT_EQ(short_body.error().needed().count(), 4u);

  // A length that covers the body, whose fields end early: Incomplete too.
  const Vec cut_field = ulno_test::chunk(1, hex_bytes("0010aaaa"));
  auto f = Change::parse(parse::Input(cut_field));
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is_incomplete());
  EXPECT_EQ(f.error().needed().count(), 14u);
}

TEST(ChangeChunk, ParseErrors) {
  const std::string head = "0010aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";  // no deps, actor
  struct C {
    std::string body;
    std::string want;  // message, or "incomplete N"
  };
  const C cases[] = {
      {head + "0100 00 00 00 00", "leb128 was zero when it was expected to be nonzero"},
      {head + "8000 01 00 00 00 00", "leb128 was improperly encoded"},
      {"02" + std::string(80, '1'), "incomplete 24"},
      {head + "01 01 00 02fffe 00 00", "invalid UTF-8"},
      {head + "01 01 00 00 00 02 1505 1605 00000000000000", "incomplete 3"},
      {head + "01 01 00 00 00 02 1700 1500",
       "failed to parse change columns: columns were not in normalized order"},
      {head + "01 01 00 00 00 01 1d00", "change contained compressed columns"},
      {head + "01 01 00 00 00 01 5700",
       "invalid change cols: raw value column without metadata column"},
      {head + "01 01 00 00 00 02 7001 7101 0000", "invalid change cols: mismatching column at 0."},
      // A layout error after a mismatching column is the error.
      {head + "01 01 00 00 00 03 7001 7101 8701 000000",
       "invalid change cols: raw value column without metadata column"},
      {head + "01 01 00 00 00 03 3400 7001 7301 0000",
       "invalid change cols: mismatching column at 1."},
      {head + "01 01 00 00 00 01 56 01 00", "ok"},  // metadata alone: a value column
      // A lone value column first, then a failure of an earlier step: the
      // list's own, the data's length, a deflated column.
      {head + "01 01 00 00 00 02 5700 1580 00",
       "failed to parse change columns: leb128 was improperly encoded"},
      {head + "01 01 00 00 00 01 5705", "incomplete 5"},
      {head + "01 01 00 00 00 02 5700 6d00", "change contained compressed columns"},
      // Counts and lengths far past the bytes: checked before anything is
      // copied or reserved.
      {"ffffffffffffffffff01", "incomplete 32"},
      {"00 ffffffff0f aa", "incomplete 4294967294"},
      {head + "01 01 00 ffffffffffffffffff01 61", "incomplete 18446744073709551614"},
      {head + "01 01 00 00 ffffffffffffffffff01", "incomplete 1"},
      {head + "01 01 00 00 00 ffffffffffffffffff01", "incomplete 1"},
      {head + "01 01 00 00 00 01 15 ffffffffffffffffff01 00", "incomplete 18446744073709551614"},
  };
  for (const C& c : cases) {
    const Vec chunk = ulno_test::chunk(1, hex_bytes(c.body));
    auto r = Change::parse(parse::Input(chunk));
    std::string got = "ok";
    if (!r) {
      got = r.error().is_incomplete() ? "incomplete " + std::to_string(r.error().needed().count())
                                      : r.error().message();
    }
    EXPECT_EQ(got, c.want) << c.body;
  }
  // The header, when the whole chunk is parsed here.
  auto h = Change::parse(parse::Input(hex_bytes("00112233445566770100")));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message(), "failed to parse header: Invalid magic bytes");
  EXPECT_EQ(h.error().debug(), "Error(Header(InvalidMagicBytes))");
}

// A change of n ops at map key "k", not inserted, setting nulls with no
// predecessors; `cols` replaces columns by word (an empty column removes it).
Vec ops_chunk(std::uint8_t n, std::map<std::uint32_t, Vec> cols, std::uint64_t start = 1) {
  std::map<std::uint32_t, Vec> all = {{0x15, {n, 0x01, 0x6b}},
                                      {0x34, {n}},
                                      {0x42, {n, 0x01}},
                                      {0x56, {n, 0x00}},
                                      {0x70, {n, 0x00}}};
  for (auto& [w, bytes] : cols) all[w] = std::move(bytes);
  ChangeBody b;
  b.start_op = start;
  for (auto& [w, bytes] : all)
    if (!bytes.empty()) b.columns.emplace_back(w, std::move(bytes));
  return ulno_test::change_chunk(b);
}

TEST(ChangeChunk, VerificationErrors) {
  const Vec none;
  struct C {
    Vec chunk;
    const char* want;
  };
  const C cases[] = {
      {ops_chunk(3, {}), "ok"},
      {ops_chunk(3, {{0x15, hex_bytes("02016b")}}), "unexpected null in column key"},
      {ops_chunk(1, {{0x34, none}}), "unexpected null in column insert"},
      {ops_chunk(1, {{0x42, hex_bytes("01")}}), "invalid value in column action: bad leb128"},
      {ops_chunk(1, {{0x42, hex_bytes("0108")}}), "unrecognized action index 8"},
      {ops_chunk(1,
                 {{0x42, hex_bytes("0105")}, {0x56, hex_bytes("0116")}, {0x57, hex_bytes("61")}}),
       "non numeric argument for inc op"},
      {ops_chunk(1,
                 {{0x42, hex_bytes("0105")}, {0x56, hex_bytes("0113")}, {0x57, hex_bytes("03")}}),
       "ok"},
      {ops_chunk(1, {{0x56, none}}), "unexpected null in column value"},
      {ops_chunk(1, {{0x56, hex_bytes("0124")}, {0x57, hex_bytes("0101")}}),
       "invalid value in column value:value: extra bytes"},
      {ops_chunk(1, {{0x56, hex_bytes("0001")}}), "unexpected null in column value:meta"},
      {ops_chunk(1, {{0x70, none}}), "unexpected null in column pred"},
      {ops_chunk(1,
                 {{0x70, hex_bytes("0101")}, {0x71, hex_bytes("0001")}, {0x73, hex_bytes("0101")}}),
       "unexpected null in column pred:actor"},
      {ops_chunk(1,
                 {{0x70, hex_bytes("0101")}, {0x71, hex_bytes("0100")}, {0x73, hex_bytes("017f")}}),
       "invalid value in column pred:counter: negative value for counter"},
      {ops_chunk(1, {{0x11, hex_bytes("0101")}, {0x13, hex_bytes("0103")}}),
       "invalid value in column key:key: too many values"},
      {ops_chunk(1, {{0x15, hex_bytes("0101ff")}}),
       "invalid value in column key:string: invalid string encoding"},
      // An element key of counter 0 by another actor is refused before the op
      // can become a row; actor 0 with counter 0 is the head.
      {ops_chunk(1, {{0x11, hex_bytes("0101")}, {0x13, hex_bytes("0100")}, {0x15, none}}),
       "invalid value in column key:counter: counter 0 with an actor"},
      {ops_chunk(1, {{0x11, hex_bytes("0100")}, {0x13, hex_bytes("0100")}, {0x15, none}}), "ok"},
      {ops_chunk(1, {{0x01, hex_bytes("0101")}, {0x02, hex_bytes("0001")}}),
       "unexpected null in column obj:counter"},
      {ops_chunk(1, {{0x94, hex_bytes("ff")}}), "invalid value in column expand: bad leb128"},
      {ops_chunk(1, {{0xa5, hex_bytes("0101ff")}}),
       "invalid value in column mark_name: invalid string encoding"},
      // Only the object actor column: every op is in the root and it is not read.
      {ops_chunk(1, {{0x01, hex_bytes("ff")}}), "ok"},
      // Unknown columns are skipped.
      {ops_chunk(1, {{0x21, hex_bytes("ff")}, {0x32, hex_bytes("ff")}}), "ok"},
      // Counters: the last op's counter must fit 32 bits.
      {ops_chunk(0, {}, 4294967296), "counter too large"},
      {ops_chunk(1, {}, 4294967295), "ok"},
      {ops_chunk(2, {}, 4294967295), "counter too large"},
      {ops_chunk(1, {}, 4294967296), "counter too large"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(verify_text(cases[i].chunk), cases[i].want) << "case " << i;
}

// Column lists straight to operation fields: the lengths make the data
// area, the layout groups them, the shapes are checked against the fields.
TEST(ChangeOpsColumns, FromRawColumnList) {
  using columns::raw_column::RawColumn;
  using columns::raw_column::RawColumns;
  const auto list = [](std::vector<std::pair<std::uint32_t, std::uint64_t>> words) {
    RawColumns::List cols;
    std::uint64_t at = 0;
    for (auto [w, len] : words) {
      cols.push_back({columns::ColumnSpec(w), Range{at, at + len}});
      at += len;
    }
    return RawColumns(std::move(cols), columns::raw_column::Compression::Uncompressed);
  };
  const auto ok =
      ChangeOpsColumns::from_raw_columns(list({{0x15, 3}, {0x42, 2}, {0x56, 2}, {0x57, 4}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->key_string, (Range{0, 3}));
  EXPECT_EQ(ok->action, (Range{3, 5}));
  EXPECT_EQ(ok->val_meta, (Range{5, 7}));
  EXPECT_EQ(ok->val_raw, (Range{7, 11}));
  EXPECT_FALSE(ok->obj);

  struct C {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> words;
    std::string want;
  };
  const C cases[] = {
      {{{0x57, 1}}, "raw value column without metadata column"},
      {{{0x42, 1}, {0x15, 1}}, "out of order columns"},
      {{{0x34, 1}, {0x70, 1}, {0x73, 1}}, "mismatching column at 1."},
  };
  for (const C& c : cases) {
    const auto r = ChangeOpsColumns::from_raw_columns(list(c.words));
    ASSERT_FALSE(r);
    EXPECT_EQ(std::visit([](const auto& e) { return e.message(); }, r.error()), c.want);
  }
}

// A change's column list as the chunk writer puts it: the bytes of the same
// list written as raw columns, with no column, some, and every column with
// lengths of one to three LEB128 bytes.
TEST(ChangeOpsColumns, ColumnListAsRawColumnsWriteIt) {
  using columns::raw_column::RawColumns;
  const auto with_obj = [](ChangeOpsColumns c) {
    c.obj.emplace(Range{0, 1}, Range{1, 2});
    return c;
  };
  const ChangeOpsColumns none;
  ChangeOpsColumns some;
  some.key_string = {0, 3};
  some.action = {3, 5};
  some.val_meta = {5, 7};
  some.val_raw = {7, 135};
  ChangeOpsColumns all = with_obj({});
  std::uint64_t at = 2;
  std::size_t k = 0;
  for (Range* r : {&all.key_actor, &all.key_counter, &all.key_string, &all.insert, &all.action,
                   &all.val_meta, &all.val_raw, &all.pred_count, &all.pred_actor, &all.pred_counter,
                   &all.expand, &all.mark_name}) {
    const std::uint64_t len = std::array<std::uint64_t, 3>{1, 200, 20000}[k++ % 3];
    *r = Range{at, at + len};
    at += len;
  }
  for (const ChangeOpsColumns& c : {none, some, all}) {
    RawColumns::List list;
    for (const auto& [word, range] : c.raw_columns())
      list.push_back({columns::ColumnSpec(word), range});
    std::vector<std::uint8_t> want;
    RawColumns(std::move(list), columns::raw_column::Compression::Uncompressed).write(want);
    std::vector<std::uint8_t> got(1 + 12 * 14, 0xee);
    got.resize(static_cast<std::size_t>(c.put_column_list(got.data()) - got.data()));
    EXPECT_EQ(to_hex(got), to_hex(want));
  }
}

TEST(ChangeChunk, ErrorDebugForms) {
  using change_op_columns::ReadChangeOpError;
  EXPECT_EQ(ReadChangeOpError::unknown_action(8).debug(), "InvalidOpType(UnknownAction(8))");
  EXPECT_EQ(ReadChangeOpError::non_numeric_inc().debug(), "InvalidOpType(NonNumericInc)");
  EXPECT_EQ(ReadChangeOpError::counter_too_large().debug(), "CounterTooLarge");
  EXPECT_EQ(ParseChangeColumnsError{5}.message(), "mismatching column at 5.");
  EXPECT_EQ(ParseChangeColumnsError{5}.debug(), "MismatchingColumn { index: 5 }");
  EXPECT_EQ(ParseError::compressed_change_cols().debug(), "CompressedChangeCols");
  EXPECT_EQ(ParseError(parse::leb128::Error::UnexpectedZero).debug(), "Leb128(UnexpectedZero)");
  EXPECT_EQ(ParseError::invalid_utf8().debug(), "InvalidUtf8");
}

TEST(ChangeChunk, HugeOperationCountsFailAtOnce) {
  // About 30 bytes of columns declaring 2^62 operations (a repeat run in
  // every column): verification must not read them one by one.
  const Vec run = hex_bytes("8080808080808080c000");  // sleb 2^62
  const auto with = [&run](std::uint8_t v) {
    Vec c = run;
    c.push_back(v);
    return c;
  };
  EXPECT_EQ(verify_text(ops_chunk(1, {{0x13, with(0)},
                                      {0x15, Vec{}},
                                      {0x34, hex_bytes("ffffffffffffffff3f")},
                                      {0x42, with(1)},
                                      {0x56, with(0)},
                                      {0x70, with(0)}})),
            "counter too large");
  // A null run of 2^32 actions after one op counts as well.
  EXPECT_EQ(verify_text(ops_chunk(1, {{0x42, hex_bytes("0101 00 8080808010")}})),
            "counter too large");
  // So does a huge run followed by bytes that do not decode.
  EXPECT_EQ(verify_text(ops_chunk(1, {{0x42, hex_bytes("8080808080808080c000 01 ff")}})),
            "counter too large");
}

// Operations that all decode and all fit 32-bit counters, but more than a
// note's load could ever hold: refused before the first is read (reading
// 2^32 - 1 of them would take minutes).
TEST(ChangeChunk, OperationCountsOverTheLoadBudgetFailAtOnce) {
  const Vec run = hex_bytes("ffffffff0f");  // sleb 2^32 - 1
  const auto with = [&run](const char* rest) {
    Vec c = run;
    const Vec r = hex_bytes(rest);
    c.insert(c.end(), r.begin(), r.end());
    return c;
  };
  const std::map<std::uint32_t, Vec> every_op_decodes = {{0x15, with("016b")},
                                                         {0x34, run},
                                                         {0x42, with("01")},
                                                         {0x56, with("00")},
                                                         {0x70, with("00")}};
  const Vec chunk = ops_chunk(0, every_op_decodes);
  EXPECT_EQ(chunk.size(), 74u);
  EXPECT_EQ(verify_text(chunk),
            "change declares 4294967295 operations in 74 bytes, more than a load may hold");
  auto c = Change::parse(parse::Input(chunk));
  ASSERT_TRUE(c);
  std::uint64_t n = 0;
  auto v = std::move(c->value).verify_ops(n);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().debug(), "TooManyOps { ops: 4294967295, bytes: 74 }");
  EXPECT_EQ(n, 0u);

  // At the edge of the ceiling: 26,843,544 operations at 40 bytes and the
  // change's 64 are 1 GiB and could fit; one more could not.
  std::map<std::uint32_t, Vec> at_edge = every_op_decodes;
  at_edge[0x42] = hex_bytes("98b3e60c 01");  // sleb 26843544
  const Vec edge_chunk = ops_chunk(0, at_edge);
  auto edge = Change::parse(parse::Input(edge_chunk));
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->value.check_declared_ops(), 26'843'544u);
  at_edge[0x42] = hex_bytes("99b3e60c 01");
  EXPECT_EQ(verify_text(ops_chunk(0, at_edge)),
            "change declares 26843545 operations in 73 bytes, more than a load may hold");

  // One operation without predecessors, but a predecessor actor column
  // claiming 2^32 - 1 entries: the claim is refused, and the text says what
  // was claimed.
  const Vec preds = ops_chunk(1, {{0x71, with("00")}, {0x73, with("00")}});
  EXPECT_EQ(verify_text(preds), "change declares 1 operations and 4294967295 predecessors in " +
                                    std::to_string(preds.size()) +
                                    " bytes, more than a load may hold");
}

}  // namespace ambrel_storage_change_test
}  // namespace ambrel::storage::change
