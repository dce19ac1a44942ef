// Materialised values: the sequence tree (its shape at the split, random
// inserts against a vector), text values in each encoding with lossy
// decoding, hydrated values and the error of applying patches to them.
#include "ambrel/sequence_tree.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/error.hpp"
#include "ambrel/hydrate.hpp"
#include "ambrel/op_set2/types.hpp"
#include "ambrel/patches/patch.hpp"
#include "ambrel/text_value.hpp"
#include "ambrel/types.hpp"
#include "ambrel/value.hpp"
#include "base/concat.hpp"
#include "platform/unicode.hpp"

namespace ambrel {
namespace ambrel_sequence_tree_test {

using namespace std::string_view_literals;
using sequence_tree::SequenceTree;
using sequence_tree::SequenceTreeNode;
using types::TextEncoding;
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

// ---- Text values ----------------------------------------------------------

using text_value::CodePoint;
using text_value::ConcreteTextValue;
using text_value::Grapheme;
using text_value::Utf16;
using text_value::Utf8;

struct TextCase {
  const char* what;
  std::string_view text;
  std::size_t code_points, utf8, utf16, graphemes;
};

// a, U+00E9, U+1F600, e + U+0301, forty times: long enough in every
// representation for its tree to split.
const std::string kLong = [] {
  std::string s;
  for (int i = 0; i < 40; ++i)
    s += "a\xc3\xa9\xf0\x9f\x98\x80"
         "e\xcc\x81";
  return s;
}();

const TextCase kTexts[] = {
    {"empty", ""sv, 0, 0, 0, 0},
    {"ascii", "ab"sv, 2, 2, 2, 2},
    {"U+00E9", "\xc3\xa9"sv, 1, 2, 1, 1},
    {"U+1F600", "\xf0\x9f\x98\x80"sv, 1, 4, 2, 1},
    {"e + U+0301", "e\xcc\x81"sv, 2, 3, 2, 1},
    {"flag DE then a lone indicator", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab"sv, 3, 12,
     6, 2},
    {"CR LF, U+0000", "\r\n\0"sv, 3, 3, 3, 2},
    {"ZWJ family", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"sv, 3, 11, 5, 1},
    {"mixed text across split nodes", kLong, 200, 400, 240, 160},
};

constexpr TextEncoding kEncodings[] = {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                       TextEncoding::Utf16CodeUnit, TextEncoding::GraphemeCluster};

// Each representation holds as many elements as the encoding's width and
// turns back into the same string.
TEST(TextValue, ElementsMatchTheWidthAndRoundTrip) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.what);
    const std::size_t want[] = {c.code_points, c.utf8, c.utf16, c.graphemes};
    for (std::size_t e = 0; e < 4; ++e) {
      const auto v = ConcreteTextValue::make(c.text, kEncodings[e]);
      EXPECT_EQ(v.len(), want[e]) << kEncodings[e].debug();
      EXPECT_EQ(v.len(), kEncodings[e].width(c.text));
      EXPECT_EQ(v.make_string(), c.text) << kEncodings[e].debug();
    }
  }
}

TEST(TextValue, RepresentationsAndUnits) {
  const auto emoji = "\xf0\x9f\x98\x80"sv;
  const auto utf16 = ConcreteTextValue::make(emoji, TextEncoding::Utf16CodeUnit);
  const auto& u = std::get<Utf16>(utf16.get()).tree;
  EXPECT_EQ(*u.get(0), 0xD83D);
  EXPECT_EQ(*u.get(1), 0xDE00);
  const auto utf8 = ConcreteTextValue::make(emoji, TextEncoding::Utf8CodeUnit);
  EXPECT_EQ(std::get<Utf8>(utf8.get()).tree.debug(), "SequenceTree(240, 159, 152, 128, )");
  const auto cp = ConcreteTextValue::make("e\xcc\x81", TextEncoding::UnicodeCodePoint);
  EXPECT_EQ(*std::get<CodePoint>(cp.get()).tree.get(1), U'\u0301');
  const auto g = ConcreteTextValue::make("e\xcc\x81x", TextEncoding::GraphemeCluster);
  EXPECT_EQ(*std::get<Grapheme>(g.get()).tree.get(0), "e\xcc\x81");
  EXPECT_EQ(cp.debug(), "CodePoint(CodePoint(SequenceTree('e', '\xcc\x81', )))");
  EXPECT_EQ(ConcreteTextValue::make("a", TextEncoding::Utf8CodeUnit).debug(),
            "Utf8CodeUnit(Utf8(SequenceTree(97, )))");
  EXPECT_EQ(ConcreteTextValue::make("", TextEncoding::Utf16CodeUnit).debug(),
            "Utf16CodeUnit(Utf16(SequenceTree()))");
}

Utf8 utf8_of(std::string_view bytes) {
  Utf8 v;
  for (const char c : bytes) v.tree.push(static_cast<std::uint8_t>(c));
  return v;
}

// Ill-formed UTF-8 becomes one U+FFFD per maximal subpart.
TEST(TextValue, LossyUtf8) {
  const std::string r = "\xef\xbf\xbd";
  const struct {
    const char* what;
    std::string_view bytes;
    std::string want;
  } cases[] = {
      {"half of a two-byte character", "\xc3"sv, r},
      {"truncated four-byte form", "\xf0\x9f\x98"sv, r},
      {"truncated form before ASCII", "\xe2\x82(\xa1"sv, r + "(" + r},
      {"overlong C0 AF", "\xc0\xaf"sv, r + r},
      {"overlong E0 80 80", "\xe0\x80\x80"sv, r + r + r},
      {"surrogate ED A0 80", "\xed\xa0\x80"sv, r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80"sv, r + r + r + r},
      {"F5 lead", "\xf5\x80"sv, r + r},
      {"lone continuation between letters", "a\x80z"sv, "a" + r + "z"},
      {"valid text around", "\xc3\xa9\xff\xf0\x9f\x98\x80"sv, "\xc3\xa9" + r + "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8_of(c.bytes).make_string(), c.want);
  }
}

TEST(TextValue, LossyUtf16) {
  const std::string r = "\xef\xbf\xbd";
  const struct {
    const char* what;
    std::vector<std::uint16_t> units;
    std::string want;
  } cases[] = {
      {"high surrogate alone", {0xD83D}, r},
      {"low surrogate alone", {0xDE00}, r},
      {"two highs then a low", {0xD83D, 0xD83D, 0xDE00}, r + "\xf0\x9f\x98\x80"},
      {"low before high", {0xDE00, 0xD83D, 0x61}, r + r + "a"},
      {"U+FFFF", {0xFFFF}, "\xef\xbf\xbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Utf16 v;
    for (const auto u : c.units) v.tree.push(u);
    EXPECT_EQ(v.make_string(), c.want);
  }
}

// Random bytes and units, drawn mostly from the bytes and units that start,
// continue or break sequences: the result is always well formed, and well
// formed input comes back unchanged.
TEST(TextValue, LossyDecodingAlwaysGivesWellFormedText) {
  std::mt19937_64 rng(3);
  const std::uint8_t bytes[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0,
                                0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  const std::uint16_t units[] = {0x0041, 0x00e9, 0xd7ff, 0xd800, 0xdbff,
                                 0xdc00, 0xdfff, 0xe000, 0xfffd, 0xffff};
  for (int round = 0; round < 2000; ++round) {
    std::string raw;
    Utf16 u16;
    const std::size_t n = rng() % 12;
    for (std::size_t i = 0; i < n; ++i) {
      raw.push_back(static_cast<char>(bytes[rng() % std::size(bytes)]));
      u16.tree.push(units[rng() % std::size(units)]);
    }
    const std::string from8 = utf8_of(raw).make_string();
    ASSERT_TRUE(ulno::platform::is_valid_utf8(from8)) << round;
    if (ulno::platform::is_valid_utf8(raw)) {
      EXPECT_EQ(from8, raw);
    }
    const std::string from16 = u16.make_string();
    ASSERT_TRUE(ulno::platform::is_valid_utf8(from16)) << round;
    // Well-formed text round-trips through UTF-16.
    EXPECT_EQ(Utf16::make(from16).make_string(), from16);
  }
}

// ---- Hydrated values ------------------------------------------------------

using hydrate::List;
using hydrate::ListValue;
using hydrate::Map;
using hydrate::MapValue;
using hydrate::Text;
using value::ScalarValue;

TEST(Hydrate, NewValuesByKind) {
  using types::ObjType;
  const auto u16 = TextEncoding::Utf16CodeUnit;
  EXPECT_EQ(hydrate::Value::make(ObjType::Map, u16).debug(), "Map(Map({}))");
  EXPECT_EQ(hydrate::Value::make(ObjType::Table, u16), hydrate::Value::make(ObjType::Map, u16));
  EXPECT_EQ(hydrate::Value::make(ObjType::List, u16).debug(), "List([])");
  const auto text = hydrate::Value::make(ObjType::Text, u16);
  EXPECT_EQ(text.debug(), "Text(Text { value: \"\", marks: {} })");
  EXPECT_TRUE(std::holds_alternative<Utf16>(std::get<Text>(text.get()).value.get()));
  EXPECT_TRUE(std::holds_alternative<Grapheme>(
      std::get<Text>(hydrate::Value::make(ObjType::Text, TextEncoding::GraphemeCluster).get())
          .value.get()));
  EXPECT_EQ(hydrate::Value::make(value::Value::object(ObjType::List), u16).debug(), "List([])");

  // Scalars are copied, also from the operation set's borrowed form.
  const std::string bytes = "hello";
  const op_set2::types::ScalarValue borrowed{
      op_set2::types::ScalarValue::Str{op_set2::types::CowStr::borrowed(bytes)}};
  const auto s = hydrate::Value::make(borrowed);
  EXPECT_FALSE(s.is_object());
  EXPECT_EQ(s.debug(), "Scalar(Str(\"hello\"))");
  const op_set2::types::ScalarValue counter{op_set2::types::ScalarValue::Counter{5}};
  EXPECT_EQ(hydrate::Value::make(counter).debug(),
            "Scalar(Counter(Counter { start: 5, current: 5 }))");
  const ScalarValue owned{ScalarValue::Int{-3}};
  EXPECT_EQ(hydrate::Value::make(value::Value::borrowed(owned), u16).debug(), "Scalar(Int(-3))");
}

// A new text object holds an empty value in the representation its
// encoding selects.
TEST(Hydrate, TextObjectsTakeTheEncodingsRepresentation) {
  const struct {
    TextEncoding encoding;
    std::size_t variant;  // Utf8, Utf16, CodePoint, Grapheme
  } cases[] = {{TextEncoding::Utf8CodeUnit, 0},
               {TextEncoding::Utf16CodeUnit, 1},
               {TextEncoding::UnicodeCodePoint, 2},
               {TextEncoding::GraphemeCluster, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding.debug());
    const auto v = hydrate::Value::make(types::ObjType::Text, c.encoding);
    const auto& text = std::get<Text>(v.get());
    EXPECT_EQ(text.value.get().index(), c.variant);
    EXPECT_EQ(text.value.len(), 0u);
    EXPECT_TRUE(text.marks.empty());
    EXPECT_EQ(v.debug(), "Text(Text { value: \"\", marks: {} })");
  }
}

TEST(Hydrate, CopiesAreDeepAndDebugFormsAreOrdered) {
  Map m;
  m.values.emplace(
      "b", MapValue{hydrate::Box(hydrate::Value::make(ScalarValue{ScalarValue::Int{2}})), true});
  m.values.emplace("a", MapValue{hydrate::Box(hydrate::Value::make(ScalarValue{})), false});
  const hydrate::Value map(m);
  EXPECT_EQ(map.debug(),
            "Map(Map({\"a\": MapValue { value: Scalar(Null), conflict: false }, "
            "\"b\": MapValue { value: Scalar(Int(2)), conflict: true }}))");

  // A list whose tree has split into several nodes copies whole.
  List l;
  for (int i = 0; i < 40; ++i) {
    ListValue v{hydrate::Box(hydrate::Value::make(ScalarValue{ScalarValue::Int{i}})), {}, false};
    if (i == 0) v.marks.emplace("bold", ScalarValue{ScalarValue::Boolean{true}});
    l.values.push(std::move(v));
  }
  hydrate::Value list(l);
  const hydrate::Value copy = list;
  std::get<List>(list.get()).values.insert(0, ListValue{hydrate::Box(map), {}, false});
  const auto& copied = std::get<List>(copy.get()).values;
  ASSERT_EQ(copied.len(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(std::get<ScalarValue>(copied.get(i)->value->get()), ScalarValue{ScalarValue::Int{i}});
  }
  EXPECT_NE(copy, list);
  EXPECT_EQ(
      copied.get(0)->debug(),
      "ListValue { value: Scalar(Int(0)), marks: {\"bold\": Boolean(true)}, conflict: false }");

  Text t{ConcreteTextValue::make("a\"b", TextEncoding::UnicodeCodePoint), {}};
  t.marks.emplace("z", ScalarValue{ScalarValue::Null{}});
  t.marks.emplace("i", ScalarValue{ScalarValue::Boolean{false}});
  EXPECT_EQ(hydrate::Value(t).debug(),
            "Text(Text { value: \"a\\\"b\", marks: {\"i\": Boolean(false), \"z\": Null} })");
}

// ---- The error of hydrated values -----------------------------------------

using error::AmbrelError;
using error::HydrateError;
using patches::patch::PatchAction;

TEST(HydrateError, Messages) {
  using K = HydrateError::Kind;
  const PatchAction del{PatchAction::DeleteMap{"k"}};
  const PatchAction inc{PatchAction::Increment{types::Prop::Seq{2}, 5}};
  const struct {
    HydrateError e;
    std::string message, debug;
  } cases[] = {
      {HydrateError::of(K::Fail), "general failure", "Fail"},
      {HydrateError::invalid_index(3), "invalid index 3 for sequence", "InvalidIndex(3)"},
      {HydrateError::invalid_key("a b"), "invalid key a b for map", "InvalidKey(\"a b\")"},
      {HydrateError::of(K::BadIncrement), "increment of a non-counter", "BadIncrement"},
      {HydrateError::of(K::InvalidMapOp), "invalid op applied to map", "InvalidMapOp"},
      {HydrateError::of(K::InvalidListOp), "invalid op appied to list", "InvalidListOp"},
      {HydrateError::invalid_text_op(del), "invalid op applied to map: DeleteMap { key: \"k\" }",
       "InvalidTextOp(DeleteMap { key: \"k\" })"},
      {HydrateError::apply_invalid_prop(inc),
       "invalid prop in patch: Increment { prop: Seq(2), value: 5 }",
       "ApplyInvalidProp(Increment { prop: Seq(2), value: 5 })"},
      {HydrateError::of(K::InvalidEncoding), "invalid encoding for text value", "InvalidEncoding"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
    // Wrapped in the engine's error it reads exactly the same.
    const AmbrelError wrapped = AmbrelError::hydrate(c.e);
    EXPECT_EQ(wrapped.message(), c.message);
    EXPECT_EQ(wrapped.debug(), "HydrateError(" + c.debug + ")");
    EXPECT_EQ(*wrapped.hydrate_error(), c.e);
  }
  EXPECT_NE(HydrateError::invalid_text_op(del), HydrateError::invalid_text_op(inc));
  EXPECT_NE(AmbrelError::hydrate(HydrateError::invalid_index(1)),
            AmbrelError::hydrate(HydrateError::invalid_index(2)));
  EXPECT_EQ(AmbrelError::patch_log_mismatch().message(),
            "patch logs cannot be shared between documents; this probably means a PatchLog "
            "created for one document was reused with another");
  EXPECT_EQ(AmbrelError::patch_log_mismatch().debug(), "PatchLogMismatch(PatchLogMismatch)");
}

TEST(PatchAction, DebugForms) {
  const ScalarValue one{ScalarValue::Int{1}};
  const exid::ExId id(2, types::ActorId(std::vector<std::uint8_t>{1}), 0);
  PatchAction::Insert insert{0, {}};
  insert.values.push({value::Value::scalar(one), exid::ExId::root(), false});
  const struct {
    PatchAction a;
    std::string debug;
  } cases[] = {
      {PatchAction{PatchAction::PutMap{"a", {value::Value::scalar(one), id}, false}},
       "PutMap { key: \"a\", value: (Scalar(Int(1)), Id(2, ActorID(\"01\"), 0)), conflict: false "
       "}"},
      {PatchAction{std::move(insert)},
       "Insert { index: 0, values: SequenceTree((Scalar(Int(1)), Root, false), ) }"},
      {PatchAction{PatchAction::SpliceText{
           3, ConcreteTextValue::make("x", TextEncoding::UnicodeCodePoint), nullptr}},
       "SpliceText { index: 3, value: CodePoint(CodePoint(SequenceTree('x', ))), marks: None }"},
      {PatchAction{PatchAction::Conflict{"k"}}, "Conflict { prop: Map(\"k\") }"},
      {PatchAction{PatchAction::DeleteSeq{1, 2}}, "DeleteSeq { index: 1, length: 2 }"},
      {PatchAction{PatchAction::Mark{{marks::Mark{0, 2, "b", one}}}},
       "Mark { marks: [Mark { start: 0, end: 2, name: \"b\", value: Int(1) }] }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.debug(), c.debug);
}

}  // namespace ambrel_sequence_tree_test
}  // namespace ambrel
