// Operation-set value types: action codes, column forms of actions, actor
// indexes and value metadata, ids and keys from column cells, raw value
// forms, the conversions to and from the document's values and operation
// types, and the row-read error's texts.
#include "ambrel/values/op_set2/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ambrel/values/op_set2/meta.hpp"
#include "ambrel/values/op_set2/types/op_type.hpp"
#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/columndata.hpp"
#include "tressel/rle.hpp"
#include "tressel/slab/writer.hpp"

namespace ambrel::op_set2::types {
namespace ambrel_types_test {

using meta::ValueMeta;
using tressel::pack::Pack;
using tressel::pack::PackError;
using ulno_test::hex_bytes;
using S = ScalarValue;

// Each code must unpack to the table's action in exactly one byte and pack back to the same single
// byte, with width 1, so the mapping holds in both directions.
TEST(Action, ColumnCodesAreNotDeclarationOrder) {
  // Stored codes 0..7 in order.
  const Action by_code[] = {Action::MakeMap,  Action::Set,       Action::MakeList,  Action::Delete,
                            Action::MakeText, Action::Increment, Action::MakeTable, Action::Mark};
  for (std::uint8_t code = 0; code < 8; ++code) {
    const std::vector<std::uint8_t> in = {code};
    auto got = Pack<Action>::unpack(in);
    ASSERT_TRUE(got) << int(code);
    EXPECT_EQ(got->value, by_code[code]);
    EXPECT_EQ(got->len, 1u);
    std::vector<std::uint8_t> out;
    Pack<Action>::pack(by_code[code], out);
    EXPECT_EQ(out, in);
    EXPECT_EQ(Pack<Action>::width(by_code[code]), 1u);
  }
  EXPECT_EQ(debug_name(Action::MakeList), "MakeList");
  EXPECT_EQ(made_type(Action::MakeTable), ObjType::Table);
  EXPECT_EQ(made_type(Action::Set), std::nullopt);

  // "08" is the first code past the table and "8001" is 128 in two ULEB128 bytes. Both are
  // readable numbers outside 0..7, so they give InvalidValue rather than a number error.
  for (const char* hex : {"08", "8001"}) {
    auto bad = Pack<Action>::unpack(hex_bytes(hex));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), PackError::Kind::InvalidValue);
  }
  EXPECT_EQ(Pack<Action>::unpack(hex_bytes("08")).error().message(),
            "invalid value: valid action (integer between 0 and 7), unexpected integer: 8");
  // "80" has its continuation bit set and no byte after it, so the number itself cannot be read
  // and the kind is InvalidNumber.
  EXPECT_EQ(Pack<Action>::unpack(hex_bytes("80")).error().kind(), PackError::Kind::InvalidNumber);
}

// "ffffffff0f" is the ULEB128 form of 0xffffffff, the largest index that fits 32 bits, and it must
// load unchanged.
TEST(ActorIdx, WideIndexIsInvalidNotTruncated) {
  auto max = Pack<ActorIdx>::unpack(hex_bytes("ffffffff0f"));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->value.v, 0xffffffffu);
  EXPECT_EQ(max->value.debug(), "ActorIdx(4294967295)");

  // 2^32 + 1: keeping the low 32 bits would read as actor 1.
  auto wide = Pack<ActorIdx>::unpack(hex_bytes("8180808010"));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().kind(), PackError::Kind::InvalidValue);
  // The message gives the whole value that was read, 4294967297, not a narrowed one.
  EXPECT_EQ(wide.error().message(),
            "invalid value: valid actor index (integer up to 4294967295), unexpected integer: "
            "4294967297");
}

// Loading a whole column applies the same range check to every value, whether in repeat runs or in
// literals, and a good column saves back to exactly the bytes it was loaded from.
TEST(ActorIdx, RunLengthColumnLoadRejectsWideIndexes) {
  using Col = tressel::columndata::ColumnData<tressel::rle::RleCursor<ActorIdx, 64>>;
  // 3 x actor 2, then a literal of actors 0 and 4294967295.
  auto ok = Col::load_with(hex_bytes("0302 7e00ffffffff0f"));
  ASSERT_TRUE(ok) << ok.error().message();
  // len counts rows (3 repeated plus 2 literal values), not runs.
  EXPECT_EQ(ok->len(), 5u);
  std::vector<std::uint8_t> saved;
  ok->save_to(saved);
  EXPECT_EQ(ulno::base::to_hex(saved), "03027e00ffffffff0f");

  // Each bad column puts the wide value in a different run kind or position, so a check made only
  // on the first run or only on literals would not reject all three.
  for (const char* hex : {"028180808010",                // a repeat run of 2^32 + 1
                          "7e01 8180808010",             // in a literal
                          "0301 00 02 7f8080808010"}) {  // after other runs
    auto bad = Col::load_with(hex_bytes(hex));
    ASSERT_FALSE(bad) << hex;
    EXPECT_EQ(bad.error().kind(), PackError::Kind::InvalidValue) << hex;
  }
}

// An actor index column written through a renumbering of its indexes: the
// runs are grouped by the old indexes, and an absent entry keeps its index.
TEST(ActorIdx, SavedThroughARenumbering) {
  using Cursor = tressel::rle::RleCursor<ActorIdx, 64>;
  using Map = std::vector<std::optional<std::uint32_t>>;
  struct Case {
    std::vector<std::optional<std::uint32_t>> values;  // absent: null
    Map mapping;
    const char* hex;
  };
  // mapping[i] is the new index for old index i. For example, {0, 1, 1} with {2, absent} maps 0 to
  // 2, while 1 has an absent entry and stays 1. The result is a one-value literal 02 and then a
  // repeat of two 1s.
  const Case cases[] = {
      {{0, 1, 1}, {2, std::nullopt}, "7f020201"},
      {{0, 1}, {5, 5}, "7e0505"},  // made equal, not merged
      {{3, 3, 3, std::nullopt, 0}, {7, 1, 1, 300}, "03ac02 0001 7f07"},
      {{std::nullopt, 1, std::nullopt}, {std::nullopt, std::nullopt}, "0001 7f01 0001"},
      {{std::nullopt, std::nullopt}, {}, ""},  // only nulls: nothing
      {{}, {}, ""},
  };
  for (const Case& c : cases) {
    // The locked and unlocked encoders must write the same remapped bytes for every case.
    for (const bool locked : {true, false}) {
      tressel::encoder::Encoder<Cursor> enc(locked);
      for (const auto& v : c.values) {
        enc.append(v ? std::optional<ActorIdx>(ActorIdx{*v}) : std::nullopt);
      }
      // Ten filler bytes ahead of the output check that saving appends and that the returned range
      // starts where writing began; the empty cases return 10..10.
      std::vector<std::uint8_t> out(10, 0xee);
      const auto range = std::move(enc).save_to_and_remap_unless_empty(out, c.mapping);
      EXPECT_EQ(range.start, 10u) << c.hex;
      EXPECT_EQ(range.end, out.size()) << c.hex;
      EXPECT_EQ(ulno::base::to_hex(std::span(out).subspan(10)),
                ulno::base::to_hex(hex_bytes(c.hex)));
    }
  }

  // The writer alone: a literal of 1 and 0 with the mapping (absent, 7).
  tressel::slab::writer::SlabWriter<ActorIdx> w(64, true);
  // A literal [1, 0] under {absent, 7}: 1 becomes 7, and 0 has an absent entry and stays 0, so the
  // bytes are the literal header and then 07 00.
  const ActorIdx lit[] = {ActorIdx{1}, ActorIdx{0}};
  w.flush_lit_run(lit);
  std::vector<std::uint8_t> out;
  const Map mapping = {std::nullopt, 7};
  std::move(w).write_and_remap(out, mapping);
  EXPECT_EQ(ulno::base::to_hex(out), "7e0700");
}

// An old index with no slot in the mapping at all (here 2, against a two-entry mapping) ends the
// process with exit code 101 and the quoted text.
TEST(ActorIdxDeath, IndexOutsideTheRenumberingIsABrokenInvariant) {
  // The threadsafe style re-runs the test binary for the death test instead of forking the running
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto save = [] {
    tressel::encoder::Encoder<tressel::rle::RleCursor<ActorIdx, 64>> enc(true);
    enc.append(ActorIdx{0});
    enc.append(ActorIdx{2});
    std::vector<std::uint8_t> out;
    const std::vector<std::optional<std::uint32_t>> mapping = {4, 5};
    std::move(enc).save_to_and_remap_unless_empty(out, mapping);
  };
  EXPECT_EXIT(save(), testing::ExitedWithCode(101), "index outside the mapping");
}

// The action column runs the same range check on load: code 7 (Mark) passes, and the 8 in the
// second literal fails with the Pack<Action> message.
TEST(ColumnForms, ActionAndValueMetaColumnsLoad) {
  using ActionCol = tressel::columndata::ColumnData<tressel::rle::RleCursor<Action, 64>>;
  // 3 x Set, then a literal MakeText, Mark.
  auto actions = ActionCol::load_with(hex_bytes("0301 7e0407"));
  ASSERT_TRUE(actions) << actions.error().message();
  EXPECT_EQ(actions->len(), 5u);
  std::vector<std::uint8_t> saved;
  actions->save_to(saved);
  EXPECT_EQ(ulno::base::to_hex(saved), "03017e0407");
  auto bad = ActionCol::load_with(hex_bytes("0301 7e0408"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "invalid value: valid action (integer between 0 and 7), unexpected integer: 8");

  // A slab's weight is the byte length its values take in the value column.
  using MetaCol = tressel::columndata::ColumnData<tressel::rle::RleCursor<ValueMeta, 64>>;
  // Metas are one repeat run of two 0x36 words, one null, and a literal of 0x13 and 0x85; 0x85
  // needs two ULEB128 bytes, "8501".
  auto metas = MetaCol::load_with(hex_bytes("0236 0001 7e13 8501"));  // 3+3, null, 1, 8
  ASSERT_TRUE(metas) << metas.error().message();
  EXPECT_EQ(metas->len(), 5u);
  ASSERT_EQ(metas->slabs().len(), 1u);
  // The slab's accumulator is the sum of the value lengths, 3 + 3 + 0 + 1 + 8 = 15, so a null adds
  // nothing; all five rows fit one slab here.
  EXPECT_EQ(metas->slabs().get(0)->acc(), 15u);
}

// The column layer shows these values in their own debug forms.
TEST(ColumnForms, WriteStepsShowTheValues) {
  using tressel::slab::writer::SlabWriter;
  // The writers hold no data; debug only formats one write step, a plain value as Op(WriteOp ...)
  // and a RunAction count and value as Run(count, value).
  const SlabWriter<Action> actions(64, false);
  const SlabWriter<ActorIdx> actors(64, false);
  const SlabWriter<ValueMeta> metas(64, false);
  EXPECT_EQ(actions.debug(Action::Set), "Op(WriteOp { value: Set })");
  EXPECT_EQ(actors.debug(SlabWriter<ActorIdx>::RunAction{2, ActorIdx{5}}), "Run(2, ActorIdx(5))");
  EXPECT_EQ(metas.debug(ValueMeta(0x13)), "Op(WriteOp { value: ValueMeta(19) })");
}

// A ValueMeta word keeps the value's byte length above the low four bits and the type code in
// them, the layout the raw-form test builds as length << 4 | code.
TEST(ValueMeta, FromScalarsAndColumnForm) {
  struct C {
    S v;
    std::uint64_t word;
  };
  // Null and the booleans have no bytes, so their word is just code 0, 1 or 2. Uint 128 needs two
  // ULEB128 bytes, giving 2 << 4 | 3 = 0x23. Signed LEB128 fits 63 and -64 in one byte, while 64
  // and -65 need two. The 64-bit extremes take ten bytes (0xA3, 0xA4), and F64 takes eight bytes
  // even for NaN.
  const C cases[] = {
      {{S::Null{}}, 0x00},
      {{S::Boolean{false}}, 0x01},
      {{S::Boolean{true}}, 0x02},
      {{S::Uint{0}}, 0x13},
      {{S::Uint{127}}, 0x13},
      {{S::Uint{128}}, 0x23},
      {{S::Uint{UINT64_MAX}}, 0xA3},
      {{S::Int{0}}, 0x14},
      {{S::Int{63}}, 0x14},
      {{S::Int{-1}}, 0x14},
      {{S::Int{-64}}, 0x14},
      {{S::Int{64}}, 0x24},
      {{S::Int{-65}}, 0x24},
      {{S::Int{INT64_MIN}}, 0xA4},
      {{S::Int{INT64_MAX}}, 0xA4},
      {{S::F64{std::nan("")}}, 0x85},
      {{S::Str{CowStr::borrowed("abc")}}, 0x36},
      {{S::Bytes{CowBytes::borrowed({})}}, 0x07},
      {{S::Counter{0}}, 0x18},
      {{S::Timestamp{-1}}, 0x19},
      {{S::Unknown{12, CowBytes::owned({1, 2})}}, 0x2C},
  };
  for (const C& c : cases) EXPECT_EQ(ValueMeta::from(c.v).word(), c.word) << c.v.debug();

  // 0x36 splits into length 3 and type code 6, and debug prints the word in decimal, 54.
  const ValueMeta m(0x36);
  EXPECT_EQ(m.length(), 3u);
  EXPECT_EQ(m.type_code(), 6);
  EXPECT_EQ(m.debug(), "ValueMeta(54)");
  using P = Pack<ValueMeta>;
  // agg is a slab's weight, the byte length of the value; a length of 0xffffffff still counts in
  // full.
  EXPECT_EQ(P::agg(m), 3u);
  EXPECT_EQ(P::agg(ValueMeta(std::uint64_t{0xffffffff} << 4 | 7)), 0xffffffffu);
  EXPECT_EQ(P::agg(ValueMeta(std::uint64_t{1} << 36 | 7)), 0u);  // length 2^32: no weight
  std::vector<std::uint8_t> out;
  // A column cell holds the meta word as ULEB128, so 0x85 takes two bytes and unpacks to the same
  // word.
  P::pack(ValueMeta(0x85), out);
  EXPECT_EQ(out, hex_bytes("8501"));
  EXPECT_EQ(P::width(ValueMeta(0x85)), 2u);
  auto back = P::unpack(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, ValueMeta(0x85));
}

TEST(Ids, FromColumnCells) {
  const auto a = [](std::uint32_t v) { return std::optional<ActorIdx>(ActorIdx{v}); };
  // Object ids.
  EXPECT_EQ(obj_id::try_load(std::nullopt, std::nullopt).value(), ObjId::root());
  // For an object id, counter 0 means the root whatever the actor cell holds, and so do two absent
  // cells.
  EXPECT_EQ(obj_id::try_load(a(5), 0).value(), ObjId::root());
  // OpId takes the counter first and the actor index second, so actor 2 with counter 7 reads as
  // OpId(7, 2).
  EXPECT_EQ(obj_id::try_load_i(a(2), 7).value(), (ObjId{OpId(7, 2)}));
  EXPECT_EQ(obj_id::try_load(a(5), std::nullopt).error().message(),
            "invalid OpId: missing actor or counter");
  EXPECT_EQ(obj_id::try_load(std::nullopt, 3).error().message(),
            "invalid OpId: missing actor or counter");
  // Counters must fit 32 bits: 0x100000000 is rejected and 0xffffffff is the largest accepted.
  EXPECT_EQ(obj_id::try_load(a(1), 0x100000000).error().message(),
            "invalid OpId: counter too large");
  EXPECT_EQ(obj_id::try_load(a(1), 0xffffffff).value(), (ObjId{OpId(0xffffffff, 1)}));

  // Operation ids: absence before sign, no root rule.
  EXPECT_EQ(op_id::try_load(a(0), 0).value(), OpId(0, 0));
  // The op-id counter cell is signed: counter 0 with actor 0 is an ordinary OpId, and -1 fails
  // with its own reason.
  EXPECT_EQ(op_id::try_load(a(0), -1).error().message(), "invalid OpId: negative counter");
  EXPECT_EQ(op_id::try_load(std::nullopt, std::nullopt).error().message(),
            "invalid OpId: missing actor or counter");
  // The error's debug form quotes the same reason that the message appends after "invalid OpId: ".
  EXPECT_EQ(op_id::try_load(std::nullopt, -1).error().debug(),
            "InvalidOpId(\"missing actor or counter\")");
  EXPECT_EQ(op_id::try_load(a(3), 0x100000000).error().message(),
            "invalid OpId: counter too large");
}

TEST(Conversions, IntoRefAndDecompose) {
  using V = value::ScalarValue;
  using Op = ambrel::types::OpType;
  // into_ref: a counter gives its current value; buffers become owned.
  S c = into_ref(V{value::Counter{3, 5}});
  // The document counter here has start 3 and current 5, and into_ref keeps only the 5.
  EXPECT_EQ(c, (S{S::Counter{5}}));
  S b = into_ref(V{V::Bytes{{1, 2}}});
  // Document bytes come back owned, so the scalar does not depend on the temporary it was made
  // from.
  ASSERT_TRUE(std::get<S::Bytes>(b.v).v.is_owned());
  EXPECT_EQ(b.debug(), "Bytes([1, 2])");
  S s = into_ref(V{V::Str{"hé"}});
  EXPECT_EQ(s.debug(), "Str(\"hé\")");
  EXPECT_EQ(into_ref(V{V::Unknown{12, {1}}}).debug(), "Unknown { type_code: 12, bytes: [1] }");
  EXPECT_EQ(into_ref(V{V::F64{1.0}}).debug(), "F64(1.0)");

  struct C {
    Op op;
    Action action;
    S value;
    bool expand;
    std::optional<std::string> name;
  };
  // Builds a MarkBegin from its expand flag, mark name and value, so each mark case is one call.
  const auto mark = [](bool e, std::string n, V v) {
    return Op{Op::MarkBegin{e, ambrel::types::MarkData{std::move(n), std::move(v)}}};
  };
  std::vector<C> cases;
  cases.push_back({Op{Op::Make{ObjType::Map}}, Action::MakeMap, {}, false, {}});
  cases.push_back({Op{Op::Make{ObjType::Table}}, Action::MakeTable, {}, false, {}});
  cases.push_back({Op{Op::Make{ObjType::List}}, Action::MakeList, {}, false, {}});
  cases.push_back({Op{Op::Make{ObjType::Text}}, Action::MakeText, {}, false, {}});
  cases.push_back({Op{Op::Delete{}}, Action::Delete, {}, false, {}});
  cases.push_back({Op{Op::Increment{-4}}, Action::Increment, {S::Int{-4}}, false, {}});
  cases.push_back({Op{Op::Put{V{V::Uint{9}}}}, Action::Set, {S::Uint{9}}, false, {}});
  cases.push_back(
      {mark(true, "bold", V{V::Boolean{true}}), Action::Mark, {S::Boolean{true}}, true, "bold"});
  cases.push_back({Op{Op::MarkEnd{true}}, Action::Mark, {}, true, {}});
  // decompose splits an OpType into column parts. Make and Delete carry no value, Increment's
  // amount becomes an Int value, a MarkBegin gives its name and value, and a MarkEnd gives only
  // its expand flag.
  for (C& c : cases) {
    Decomposed d = decompose(std::move(c.op));
    EXPECT_EQ(d.action, c.action) << debug_name(c.action);
    EXPECT_EQ(d.value, c.value) << debug_name(c.action);
    EXPECT_EQ(d.expand, c.expand) << debug_name(c.action);
    EXPECT_EQ(d.mark_name, c.name) << debug_name(c.action);
  }
}

TEST(KeyRef, DebugAndEquality) {
  const KeyRef m{KeyRef::Map{CowStr::borrowed("text")}};
  const KeyRef o{KeyRef::Map{CowStr::owned("text")}};
  const KeyRef q{KeyRef::Seq{ElemId{OpId(3, 1)}}};
  // A borrowed and an owned "text" compare equal, so KeyRef equality looks at the text and not at
  // who owns it.
  EXPECT_EQ(m, o);
  EXPECT_NE(m, q);
  EXPECT_EQ(m.debug(), "Map(\"text\")");
  EXPECT_EQ(q.debug(), "Seq(ElemId(OpId(3, 1)))");
}

// The key cells of a row, (key_str, key_actor, key_ctr), and what they read as.
TEST(KeyRef, FromKeyCells) {
  using Str = std::optional<std::string_view>;
  using Act = std::optional<ActorIdx>;
  using Ctr = std::optional<std::int64_t>;
  const Act none;
  const Act a3 = ActorIdx{3};
  struct C {
    Str str;
    Act actor;
    Ctr ctr;
    const char* want;  // the key's debug form, or the error's
  };
  // Only three shapes load: a string alone is a map key; counter 0 with no actor is element
  // OpId(0, 0); an actor with a counter from 1 to 0xffffffff is a sequence element. All cells
  // empty is MissingKey, and every other mix is InvalidKey.
  const C cases[] = {
      {{}, none, {}, "MissingKey"},
      {"k", none, {}, "Map(\"k\")"},
      {{}, none, 0, "Seq(ElemId(OpId(0, 0)))"},
      {{}, a3, 7, "Seq(ElemId(OpId(7, 3)))"},
      {{}, a3, 0xffffffff, "Seq(ElemId(OpId(4294967295, 3)))"},
      {"k", none, 0, "InvalidKey"},
      {{}, none, 5, "InvalidKey"},
      {"k", none, 5, "InvalidKey"},
      {{}, a3, {}, "InvalidKey"},
      {{}, a3, 0, "InvalidKey"},
      {{}, a3, -1, "InvalidKey"},
      {"k", a3, 1, "InvalidKey"},
      {"k", a3, {}, "InvalidKey"},
      {{}, a3, 0x100000000, "InvalidKey"},  // never truncated to element 0
  };
  for (const C& c : cases) {
    auto k = KeyRef::try_load(c.str, c.actor, c.ctr);
    // A single expression compares either the key's debug form or the error's, so each case needs
    // only one expected string.
    EXPECT_EQ(k ? k->debug() : k.error().debug(), c.want);
  }
  EXPECT_EQ(KeyRef::try_load({}, {}, {}).error().message(), "missing key");
  EXPECT_EQ(KeyRef::try_load({}, a3, 0).error().message(), "invalid key");
}

// Raw value forms by type code: what from_raw reads, and as_raw writes back.
TEST(ScalarValue, RawFormsByTypeCode) {
  struct C {
    std::uint8_t code;
    const char* hex;    // the raw bytes
    const char* debug;  // the scalar, or the error's debug form
    bool round_trip;    // as_raw gives the bytes back
  };
  // Length comes from the hex size. Code 0 ignores its bytes, and the booleans come from the code
  // alone. Unsigned and signed LEB128, which counters and timestamps also use, must be in shortest
  // form: "8000" and "ff7f" fail. An F64 needs exactly eight bytes. Text must be valid UTF-8,
  // including after an ASCII prefix.
  const C cases[] = {
      {0, "", "Null", false},
      {0, "ff", "Null", false},  // not read
      {1, "", "Boolean(false)", false},
      {2, "0102", "Boolean(true)", false},
      {3, "8001", "Uint(128)", true},
      {3, "ffffffffffffffffff01", "Uint(18446744073709551615)", true},
      {3, "80", "Uleb", false},
      {3, "8000", "Uleb", false},  // longer than needed
      {3, "", "Uleb", false},
      {4, "7f", "Int(-1)", true},
      {4, "c000", "Int(64)", true},
      {4, "80", "Leb", false},
      {4, "ff7f", "Leb", false},  // -1 written in two bytes
      {8, "80", "Leb", false},
      {9, "80", "Leb", false},
      {8, "05", "Counter(5)", true},
      {9, "7f", "Timestamp(-1)", true},
      {5, "000000000000f03f", "F64(1.0)", true},
      {5, "0000000000f03f", "Float", false},
      {5, "000000000000f03f00", "Float", false},
      {6, "68c3a9", "Str(\"hé\")", true},
      {6, "c328", "Str", false},
      {6, "6162c3a9", "Str(\"abé\")", true},
      {6, "61c328", "Str", false},  // bad after ASCII
      {6, "61e282", "Str", false},  // cut after ASCII
      {6, "", "Str(\"\")", true},
      {7, "0102", "Bytes([1, 2])", true},
      {12, "0102", "Unknown { type_code: 12, bytes: [1, 2] }", true},
      {15, "", "Unknown { type_code: 15, bytes: [] }", true},
  };
  for (const C& c : cases) {
    const auto raw = hex_bytes(c.hex);
    // For "8001" with code 3 the word is 2 << 4 | 3 = 0x23, the same as ValueMeta::from gives for
    // Uint 128, which is what the round-trip check compares.
    const ValueMeta meta(std::uint64_t{raw.size()} << 4 | c.code);
    auto v = S::from_raw(meta, raw);
    ASSERT_EQ(v ? v->debug() : std::string(debug(v.error())), c.debug) << c.hex;
    if (!v) continue;
    const auto back = v->as_raw();
    // as_raw gives bytes only for codes above 2: null and the booleans have no raw form.
    ASSERT_EQ(back.has_value(), c.code > 2) << c.hex;
    // round_trip is set only where the input is already the shortest form, so writing back must
    // give the same bytes and the same meta.
    if (c.round_trip) {
      EXPECT_EQ(ulno::base::to_hex(back->view()), ulno::base::to_hex(raw)) << c.hex;
      EXPECT_EQ(ValueMeta::from(*v), meta) << c.hex;
    }
  }
  // Text and bytes borrow the raw bytes.
  const auto raw = hex_bytes("616263");
  auto v = S::from_raw(ValueMeta(0x36), raw);
  ASSERT_TRUE(v);
  // The string's data pointer is raw's own buffer, so raw must outlive the scalar.
  EXPECT_EQ(std::get<S::Str>(v->v).v.view().data(), reinterpret_cast<const char*>(raw.data()));
  EXPECT_FALSE(v->as_raw()->is_owned());
  // Read into a record that holds a value already (row readers reuse one):
  // an owned text or a number gives way to the borrowed text.
  for (S held : {S{S::Str{CowStr::owned("old")}}, S{S::Int{4}}}) {
    // read_raw returns nullopt on success and replaces the held alternative in place, whichever
    // alternative it held.
    ASSERT_EQ(S::read_raw(ValueMeta(0x36), raw, held), std::nullopt);
    EXPECT_EQ(std::get<S::Str>(held.v).v.view().data(), reinterpret_cast<const char*>(raw.data()));
    EXPECT_FALSE(std::get<S::Str>(held.v).v.is_owned());
  }

  // Each scalar read error maps to a short message.
  EXPECT_EQ(message(ReadScalarError::Uleb), "invalid uleb128");
  EXPECT_EQ(message(ReadScalarError::Leb), "invalid leb128");
  EXPECT_EQ(message(ReadScalarError::Float), "invalid float");
  EXPECT_EQ(message(ReadScalarError::Str), "invalid string");

  // Shortest forms for the greatest and least numbers.
  for (const std::int64_t n : {INT64_MIN, INT64_MAX, std::int64_t{-65}, std::int64_t{63}}) {
    // The 64-bit extremes take the longest LEB form, and -65 and 63 sit on either side of the
    // one-byte limit. as_raw's length must match ValueMeta::from's, and reading the bytes back
    // must give the same value.
    const S i{S::Int{n}};
    const auto bytes = i.as_raw();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->view().size(), ValueMeta::from(i).length()) << n;
    EXPECT_EQ(S::from_raw(ValueMeta::from(i), bytes->view()).value(), i) << n;
  }
}

TEST(ScalarValue, OwnedFormsAndEquality) {
  using V = value::ScalarValue;
  const std::vector<std::uint8_t> raw = {1, 2};
  const S borrowed{S::Bytes{CowBytes::borrowed(raw)}};
  // into_owned copies the borrowed buffer, yet the copy still equals the borrowed value.
  S owned = S(borrowed).into_owned();
  EXPECT_TRUE(std::get<S::Bytes>(owned.v).v.is_owned());
  EXPECT_EQ(owned, borrowed);

  struct C {
    S op_set;
    V doc;
  };
  // Each op-set value equals its document counterpart; 0.0 and -0.0 match as in ordinary double
  // comparison.
  const C same[] = {
      {{S::Str{CowStr::borrowed("a")}}, {V::Str{"a"}}},
      {{S::Bytes{CowBytes::borrowed(raw)}}, {V::Bytes{{1, 2}}}},
      {{S::Int{-3}}, {V::Int{-3}}},
      {{S::Uint{3}}, {V::Uint{3}}},
      {{S::F64{0.0}}, {V::F64{-0.0}}},
      {{S::Timestamp{9}}, {V::Timestamp{9}}},
      {{S::Boolean{true}}, {V::Boolean{true}}},
      {{S::Unknown{12, CowBytes::borrowed(raw)}}, {V::Unknown{12, {1, 2}}}},
      {{S::Null{}}, {V::Null{}}},
  };
  // Besides ==, to_owned and into_legacy must both produce the matching document value.
  for (const C& c : same) {
    EXPECT_TRUE(c.op_set == c.doc) << c.op_set.debug();
    EXPECT_EQ(c.op_set.to_owned(), c.doc) << c.op_set.debug();
    EXPECT_EQ(S(c.op_set).into_legacy(), c.doc) << c.op_set.debug();
  }
  // An op-set counter holds one number; as a document value it becomes a counter with start and
  // current both 5.
  EXPECT_EQ(S{S::Counter{5}}.to_owned().debug(), "Counter(Counter { start: 5, current: 5 })");
  // Comparison with a document counter uses only its current value: Counter{3, 5} matches 5, and
  // Counter{5, 3} does not.
  EXPECT_TRUE((S{S::Counter{5}} == V{value::Counter{3, 5}}));
  EXPECT_FALSE((S{S::Counter{5}} == V{value::Counter{5, 3}}));
  // NaN equals nothing, Int 1 and Uint 1 differ by kind, and unknown values differ when their type
  // codes differ.
  EXPECT_FALSE((S{S::F64{std::nan("")}} == V{V::F64{std::nan("")}}));
  EXPECT_FALSE((S{S::Int{1}} == V{V::Uint{1}}));
  EXPECT_FALSE((S{S::Unknown{12, CowBytes::borrowed(raw)}} == V{V::Unknown{13, {1, 2}}}));
}

// from_action_and_value rebuilds an OpType from a row's action, value and mark name; the flag
// passed last shows up as the mark's expand.
TEST(OpType, FromActionAndValue) {
  const S v{S::Str{CowStr::borrowed("x")}};
  const std::optional<CowStr> none;
  const std::optional<CowStr> bold = CowStr::borrowed("bold");
  struct C {
    Action action;
    S value;
    std::optional<CowStr> name;
    const char* kind;
  };
  // Renders each OpType alternative as text so one table covers them all; std::visit with if
  // constexpr picks the branch by the held type.
  const auto kind_of = [](const OpType& t) -> std::string {
    return std::visit(
        [](const auto& x) -> std::string {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, OpType::Make>) {
            return "Make(" + std::string(ambrel::types::debug_name(x.type)) + ")";
          } else if constexpr (std::is_same_v<T, OpType::Delete>) {
            return "Delete";
          } else if constexpr (std::is_same_v<T, OpType::Increment>) {
            return "Increment(" + std::to_string(x.by) + ")";
          } else if constexpr (std::is_same_v<T, OpType::Put>) {
            return "Put(" + x.value.debug() + ")";
          } else if constexpr (std::is_same_v<T, OpType::MarkBegin>) {
            return "MarkBegin(" + std::to_string(x.expand) + ", " + x.data.debug() + ")";
          } else {
            return "MarkEnd(" + std::to_string(x.expand) + ")";
          }
        },
        t.v);
  };
  // A Mark with a name becomes MarkBegin and one without becomes MarkEnd. An Increment also takes
  // a Uint, whose bits are read as signed, so UINT64_MAX gives -1.
  const C cases[] = {
      {Action::MakeMap, {}, none, "Make(Map)"},
      {Action::MakeTable, {}, none, "Make(Table)"},
      {Action::MakeList, {}, none, "Make(List)"},
      {Action::MakeText, {}, none, "Make(Text)"},
      {Action::Set, v, none, "Put(Str(\"x\"))"},
      {Action::Delete, {}, none, "Delete"},
      {Action::Increment, {S::Int{-2}}, none, "Increment(-2)"},
      {Action::Increment, {S::Uint{UINT64_MAX}}, none, "Increment(-1)"},
      {Action::Mark, v, bold, "MarkBegin(1, MarkData { name: \"bold\", value: Str(\"x\") })"},
      {Action::Mark, v, none, "MarkEnd(1)"},
  };
  for (const C& c : cases) {
    EXPECT_EQ(kind_of(OpType::from_action_and_value(c.action, c.value, c.name, true)), c.kind);
  }
  // A put keeps the value borrowed.
  const auto put = OpType::from_action_and_value(Action::Set, v, none, false);
  // The built Put still borrows the string from v rather than copying it.
  EXPECT_FALSE(std::get<S::Str>(std::get<OpType::Put>(put.v).value.v).v.is_owned());
  EXPECT_EQ((ValueRef{ValueRef::Object{ObjType::Text}}).debug(), "Object(Text)");
  EXPECT_EQ((ValueRef{ValueRef::Scalar{v}}).debug(), "Scalar(Str(\"x\"))");
}

TEST(OpTypeDeath, NonNumericIncrementIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An Increment whose value is a float ends the process with exit code 101 and a message
  // containing NonNumericInc.
  EXPECT_EXIT(OpType::from_action_and_value(Action::Increment, S{S::F64{1.0}}, {}, false),
              testing::ExitedWithCode(101), "NonNumericInc");
}

// Each ReadOpError has a prose message and a debug form named after its kind; wrapped raw-read and
// scalar errors appear inside both.
TEST(ReadOpError, TextsAndDebugForms) {
  using E = ReadOpError;
  struct C {
    E e;
    const char* message;
    const char* debug;
  };
  const C cases[] = {
      {E::invalid_op_id("negative counter"), "invalid OpId: negative counter",
       "InvalidOpId(\"negative counter\")"},
      {E::invalid_key(), "invalid key", "InvalidKey"},
      {E::missing_key(), "missing key", "MissingKey"},
      {E::missing_value("id_counter"), "missing value: id_counter", "MissingValue(\"id_counter\")"},
      {E::read_value(tressel::raw::ReadRawError::CrossBoundary),
       "error reading value column: attempted to read across slab boundaries",
       "ReadValue(CrossBoundary)"},
      {E::read_value(tressel::raw::ReadRawError::EndOfData),
       "error reading value column: attempted to read past end of data", "ReadValue(EndOfData)"},
      {E::invalid_value(ReadScalarError::Str), "invalid value: invalid string",
       "InvalidValue(Str)"},
      {E::out_of_order("objects not in ascending order"),
       "operations out of order: objects not in ascending order",
       "OutOfOrder(\"objects not in ascending order\")"},
      {E::invalid_row("a delete stored as a row"), "invalid operation: a delete stored as a row",
       "InvalidRow(\"a delete stored as a row\")"},
  };
  for (const C& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}

}  // namespace ambrel_types_test
}  // namespace ambrel::op_set2::types
