// Operation-set value types: action codes, column forms of actions, actor
// indexes and value metadata, ids from column cells, and the conversions
// from the document's values and operation types.
#include "ambrel/op_set2/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ambrel/op_set2/meta.hpp"
#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/columndata.hpp"
#include "tressel/rle.hpp"
#include "tressel/slab/writer.hpp"

namespace ambrel::op_set2::types {
namespace {

using meta::ValueMeta;
using tressel::pack::Pack;
using tressel::pack::PackError;
using ulno_test::hex_bytes;
using S = ScalarValue;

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

  for (const char* hex : {"08", "8001"}) {
    auto bad = Pack<Action>::unpack(hex_bytes(hex));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), PackError::Kind::InvalidValue);
  }
  EXPECT_EQ(Pack<Action>::unpack(hex_bytes("08")).error().message(),
            "invalid value: valid action (integer between 0 and 7), unexpected integer: 8");
  EXPECT_EQ(Pack<Action>::unpack(hex_bytes("80")).error().kind(), PackError::Kind::InvalidNumber);
}

TEST(ActorIdx, WideIndexIsInvalidNotTruncated) {
  auto max = Pack<ActorIdx>::unpack(hex_bytes("ffffffff0f"));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->value.v, 0xffffffffu);
  EXPECT_EQ(max->value.debug(), "ActorIdx(4294967295)");

  // 2^32 + 1: keeping the low 32 bits would read as actor 1.
  auto wide = Pack<ActorIdx>::unpack(hex_bytes("8180808010"));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().kind(), PackError::Kind::InvalidValue);
  EXPECT_EQ(wide.error().message(),
            "invalid value: valid actor index (integer up to 4294967295), unexpected integer: "
            "4294967297");
}

TEST(ActorIdx, RunLengthColumnLoadRejectsWideIndexes) {
  using Col = tressel::columndata::ColumnData<tressel::rle::RleCursor<ActorIdx, 64>>;
  // 3 x actor 2, then a literal of actors 0 and 4294967295.
  auto ok = Col::load_with(hex_bytes("0302 7e00ffffffff0f"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->len(), 5u);
  std::vector<std::uint8_t> saved;
  ok->save_to(saved);
  EXPECT_EQ(ulno::base::to_hex(saved), "03027e00ffffffff0f");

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
  const Case cases[] = {
      {{0, 1, 1}, {2, std::nullopt}, "7f020201"},
      {{0, 1}, {5, 5}, "7e0505"},  // made equal, not merged
      {{3, 3, 3, std::nullopt, 0}, {7, 1, 1, 300}, "03ac02 0001 7f07"},
      {{std::nullopt, 1, std::nullopt}, {std::nullopt, std::nullopt}, "0001 7f01 0001"},
      {{std::nullopt, std::nullopt}, {}, ""},  // only nulls: nothing
      {{}, {}, ""},
  };
  for (const Case& c : cases) {
    for (const bool locked : {true, false}) {
      tressel::encoder::Encoder<Cursor> enc(locked);
      for (const auto& v : c.values) {
        enc.append(v ? std::optional<ActorIdx>(ActorIdx{*v}) : std::nullopt);
      }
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
  const ActorIdx lit[] = {ActorIdx{1}, ActorIdx{0}};
  w.flush_lit_run(lit);
  std::vector<std::uint8_t> out;
  const Map mapping = {std::nullopt, 7};
  std::move(w).write_and_remap(out, mapping);
  EXPECT_EQ(ulno::base::to_hex(out), "7e0700");
}

TEST(ActorIdxDeath, IndexOutsideTheRenumberingIsABrokenInvariant) {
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
  auto metas = MetaCol::load_with(hex_bytes("0236 0001 7e13 8501"));  // 3+3, null, 1, 8
  ASSERT_TRUE(metas) << metas.error().message();
  EXPECT_EQ(metas->len(), 5u);
  ASSERT_EQ(metas->slabs().len(), 1u);
  EXPECT_EQ(metas->slabs().get(0)->acc(), 15u);
}

// The column layer shows these values in their own debug forms.
TEST(ColumnForms, WriteStepsShowTheValues) {
  using tressel::slab::writer::SlabWriter;
  const SlabWriter<Action> actions(64, false);
  const SlabWriter<ActorIdx> actors(64, false);
  const SlabWriter<ValueMeta> metas(64, false);
  EXPECT_EQ(actions.debug(Action::Set), "Op(WriteOp { value: Set })");
  EXPECT_EQ(actors.debug(SlabWriter<ActorIdx>::RunAction{2, ActorIdx{5}}), "Run(2, ActorIdx(5))");
  EXPECT_EQ(metas.debug(ValueMeta(0x13)), "Op(WriteOp { value: ValueMeta(19) })");
}

TEST(ValueMeta, FromScalarsAndColumnForm) {
  struct C {
    S v;
    std::uint64_t word;
  };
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

  const ValueMeta m(0x36);
  EXPECT_EQ(m.length(), 3u);
  EXPECT_EQ(m.type_code(), 6);
  EXPECT_EQ(m.debug(), "ValueMeta(54)");
  using P = Pack<ValueMeta>;
  EXPECT_EQ(P::agg(m), 3u);
  EXPECT_EQ(P::agg(ValueMeta(std::uint64_t{0xffffffff} << 4 | 7)), 0xffffffffu);
  EXPECT_EQ(P::agg(ValueMeta(std::uint64_t{1} << 36 | 7)), 0u);  // length 2^32: no weight
  std::vector<std::uint8_t> out;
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
  EXPECT_EQ(obj_id::try_load(a(5), 0).value(), ObjId::root());
  EXPECT_EQ(obj_id::try_load_i(a(2), 7).value(), (ObjId{OpId(7, 2)}));
  EXPECT_EQ(obj_id::try_load(a(5), std::nullopt).error().message(),
            "invalid OpId: missing actor or counter");
  EXPECT_EQ(obj_id::try_load(std::nullopt, 3).error().message(),
            "invalid OpId: missing actor or counter");
  EXPECT_EQ(obj_id::try_load(a(1), 0x100000000).error().message(),
            "invalid OpId: counter too large");
  EXPECT_EQ(obj_id::try_load(a(1), 0xffffffff).value(), (ObjId{OpId(0xffffffff, 1)}));

  // Operation ids: absence before sign, no root rule.
  EXPECT_EQ(op_id::try_load(a(0), 0).value(), OpId(0, 0));
  EXPECT_EQ(op_id::try_load(a(0), -1).error().message(), "invalid OpId: negative counter");
  EXPECT_EQ(op_id::try_load(std::nullopt, std::nullopt).error().message(),
            "invalid OpId: missing actor or counter");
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
  EXPECT_EQ(c, (S{S::Counter{5}}));
  S b = into_ref(V{V::Bytes{{1, 2}}});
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
  EXPECT_EQ(m, o);
  EXPECT_NE(m, q);
  EXPECT_EQ(m.debug(), "Map(\"text\")");
  EXPECT_EQ(q.debug(), "Seq(ElemId(OpId(3, 1)))");
}

}  // namespace
}  // namespace ambrel::op_set2::types
