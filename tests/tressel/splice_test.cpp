// Slab splice: where the run-length splice encoder cuts the old slab (state,
// post, acc, deleted, overflow), and the bytes of the new slabs for every
// encoding.
#include "tressel/splice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_literals.hpp"
#include "tressel/boolean.hpp"
#include "tressel/delta.hpp"
#include "tressel/raw.hpp"
#include "tressel/rle.hpp"

namespace tressel::splice {
namespace tressel_splice_test {

using rle::StrCursor;
using rle::UintCursor;
using Kind = rle_state::RleState<std::uint64_t>::Kind;
using U = std::optional<std::uint64_t>;
using ulno_test::hex_bytes;
using R = tressel::Run<std::uint64_t>;

// The one slab that loading `hex` gives (empty hex: the empty slab).
template <class C = UintCursor>
Slab slab_of(std::string_view hex) {
  // Empty hex skips loading and returns a default-constructed slab, so cases can start from the
  // empty slab.
  const auto bytes = hex_bytes(hex);
  if (bytes.empty()) return Slab();
  auto loaded = C::load(bytes);
  // EXPECT rather than ASSERT: a failed load is reported and the test goes on, and the at(0) below
  // throws if no slab was loaded.
  EXPECT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->slabs.size(), 1u);
  return loaded->slabs.at(0);
}

// Renders slabs as upper-case hex bytes separated by spaces, with "|" between slabs, so a case can
// name the whole split in one string.
std::string hex_of(const std::vector<Slab>& slabs) {
  std::string out;
  static const char* digits = "0123456789ABCDEF";
  for (const Slab& s : slabs) {
    if (!out.empty()) out += "|";
    for (std::uint8_t b : s.bytes()) {
      // No space goes right after a "|", so two one-byte slabs print as "01|02" rather than "01|
      // 02".
      if (!out.empty() && out.back() != '|') out += ' ';
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

// The items the slabs hold, in order.
template <class C>
std::vector<std::optional<typename C::Value>> items_of(const std::vector<Slab>& slabs) {
  // Each run is expanded into `count` copies of its value, so the result lists every item, nulls
  // included.
  std::vector<std::optional<typename C::Value>> out;
  for (const Slab& s : slabs) {
    // A fresh cursor for each slab, since every slab is decoded from its own first byte.
    C c{};
    while (auto run = c.next(s.bytes())) out.insert(out.end(), run->count, run->value);
  }
  return out;
}

// 5 x10, literal 1 2 3, 4 nulls, 9 x3: 20 items, acc 83.
constexpr std::string_view kMixed = "0A 05 7D 01 02 03 00 04 03 09";

// Each case splices at `index`, deleting `del` items, and checks the encoder state left before the
// cut: its kind, the run count, the part of the split run after the cut (`post`), the acc of the
// items in front, and how many deletions fell inside the slab (`deleted`) or past its end
// (`overflow`).
TEST(SpliceEncoder, CutsTheOldSlabAtTheSplitRun) {
  struct Case {
    const char* name;
    std::string_view slab;
    std::uint64_t index;
    std::uint64_t del;
    Kind kind;
    std::uint64_t count;  // of a Run state
    std::optional<R> post;
    std::uint64_t acc;
    std::uint64_t deleted;
    std::uint64_t overflow;
  };
  // Traces against kMixed: index 3 is 3 items into the run of ten 5s, so acc 15 and 7 remain;
  // index 11 is one value into the literal, so acc 50 + 1 = 51; index 15 is 2 nulls in, so acc 56;
  // index 18 deleting 5 leaves 2 of the 9s to delete and 3 overflow, with acc 56 + 9 = 65.
  const Case cases[] = {
      {"index 0", kMixed, 0, 0, Kind::Empty, 0, {}, 0, 0, 0},
      {"index 0, deleting from the first run", kMixed, 0, 2, Kind::Empty, 0, R{8, 5}, 0, 2, 0},
      {"index at the end: the last run whole", kMixed, 20, 5, Kind::Run, 3, {}, 83, 0, 5},
      {"a run of 10 cut after 3", kMixed, 3, 0, Kind::Run, 3, R{7, 5}, 15, 0, 0},
      {"... deleting 5 of its 7", kMixed, 3, 5, Kind::Run, 3, R{2, 5}, 15, 5, 0},
      {"a run of 10 cut after 1 stays a Run", kMixed, 1, 0, Kind::Run, 1, R{9, 5}, 5, 0, 0},
      {"a null run of 4 cut after 2", kMixed, 15, 0, Kind::Run, 2, R{2, U{}}, 56, 0, 0},
      {"inside a literal after its first value", kMixed, 11, 0, Kind::LoneValue, 1, {}, 51, 0, 0},
      {"inside a literal after its fourth value",
       "7B 01 02 03 04 05",
       4,
       0,
       Kind::LitRun,
       0,
       {},
       10,
       0,
       0},
      {"the repeat run after a used-up literal", "7E 01 02 03 07 7F 08", 4, 0, Kind::Run, 2,
       R{1, 7}, 17, 0, 0},
      {"deleting past the slab's end", kMixed, 18, 5, Kind::Run, 1, {}, 65, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Slab s = slab_of(c.slab);
    SpliceEncoder<UintCursor> se = UintCursor::splice_encoder(c.index, c.del, s);
    // The count is checked only for Run states, the only kind whose count the cases give.
    EXPECT_EQ(se.encoder.state().kind(), c.kind);
    if (c.kind == Kind::Run) {
      EXPECT_EQ(se.encoder.state().count(), c.count);
    }
    EXPECT_EQ(se.post, c.post);
    EXPECT_EQ(se.acc, c.acc);
    EXPECT_EQ(se.deleted, c.deleted);
    EXPECT_EQ(se.overflow, c.overflow);
  }
}

// Each case splices `values` in at `index` after deleting `del` items and compares the bytes of
// the resulting slabs. `added` must equal the number of values given, since every value here is
// one item.
TEST(SlabSplice, NewSlabBytes) {
  struct Case {
    const char* name;
    std::string_view slab;
    std::uint64_t index;
    std::uint64_t del;
    std::vector<U> values;
    std::string_view want;  // new slabs, "|" between slabs
    std::uint64_t deleted;
    std::uint64_t overflow;
  };
  // The literal at the seam is re-encoded, while the untouched tail is copied byte for byte. In
  // the "no change" case, index 5 with nothing deleted or added must give back the original bytes
  // exactly.
  const Case cases[] = {
      {"no change gives the same bytes", kMixed, 5, 0, {}, "0A 05 7D 01 02 03 00 04 03 09", 0, 0},
      {"deletion inside a run; the literal's rest is copied after the seam",
       kMixed,
       3,
       5,
       {},
       "05 05 7D 01 02 03 00 04 03 09",
       5,
       0},
      {"deletion across runs, the seam merges into a literal",
       "05 01 7E 02 03",
       3,
       3,
       {7},
       "03 01 7E 07 03",
       3,
       0},
      {"a value inside a literal", "7C 01 02 03 04", 3, 0, {9}, "7B 01 02 03 09 04", 0, 0},
      // The literal's header is stored in two bytes (FC 7F for -4): the copy
      // in front of it ends where it really starts.
      {"a literal with an over-long header",
       "02 09 FC 7F 01 02 03 04",
       4,
       0,
       {7},
       "02 09 7B 01 02 07 03 04",
       0,
       0},
      {"a value after a used-up literal's repeat run",
       "7E 01 02 03 07 7F 08",
       4,
       0,
       {9},
       "7E 01 02 02 07 7D 09 07 08",
       0,
       0},
      {"append at the end merges with the last run",
       kMixed,
       20,
       0,
       {9},
       "0A 05 7D 01 02 03 00 04 04 09",
       0,
       0},
      {"the last value equals what follows the deletion",
       "0A 05 7F 01",
       0,
       4,
       {6, 5},
       "7F 06 07 05 7F 01",
       4,
       0},
      {"index at the end with a deletion: all of it overflows",
       "02 05",
       2,
       3,
       {1},
       "02 05 7F 01",
       0,
       3},
      {"everything deleted, nothing added", kMixed, 0, 25, {}, "", 20, 5},
      {"the empty slab", "", 0, 0, {1, 1, U{}}, "02 01 00 01", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Slab s = slab_of(c.slab);
    const SpliceResult r = splice<UintCursor>(s, c.index, c.del, c.values);
    EXPECT_EQ(hex_of(r.slabs), c.want);
    EXPECT_EQ(r.added, c.values.size());
    EXPECT_EQ(r.deleted, c.deleted);
    EXPECT_EQ(r.overflow, c.overflow);
  }
}

// 100 distinct values starting from the empty slab form one literal. The budget splits it into a
// slab of 63 items and a second slab holding the other 37, each with its own header.
TEST(SlabSplice, ManyValuesAreCutAtTheBudget) {
  std::vector<U> values;
  for (std::uint64_t v = 1; v <= 100; ++v) values.push_back(v);
  const SpliceResult r = splice<UintCursor>(Slab(), 0, 0, values);
  ASSERT_EQ(r.slabs.size(), 2u);
  EXPECT_EQ(r.slabs[0].len(), 63u);
  EXPECT_EQ(r.slabs[0].bytes()[0], 0x41);
  EXPECT_EQ(r.slabs[1].bytes()[0], 0x5B);
  // The two accs together give 1 + 2 + ... + 100 = 5050.
  EXPECT_EQ(r.slabs[0].acc() + r.slabs[1].acc(), 5050u);
}

TEST(SlabSplice, WeightsOfAppendedValues) {
  // 2^32 weighs nothing, 2^32 - 1 itself, a null nothing.
  const Slab s = slab_of("02 05");
  // The values go in after the first of the two 5s.
  const SpliceResult r = splice<UintCursor>(s, 1, 0, std::vector<U>{4294967296u, U{}, 4294967295u});
  // r.acc is the acc in front of the splice point: here the single 5 before index 1.
  EXPECT_EQ(r.acc, 5u);
  Acc acc = 0;
  for (const Slab& n : r.slabs) acc += n.acc();
  // The slab total is 5 + 5 from the old items, plus 0 for 2^32, 0 for the null, and 4294967295.
  EXPECT_EQ(acc, std::uint64_t{10} + 4294967295u);
}

TEST(SlabSplice, TextValuesStayViewsOfTheirBytes) {
  const Slab s = slab_of<StrCursor>("03 01 61");
  const std::vector<std::optional<std::string>> values = {"b"};
  const SpliceResult r = splice<StrCursor>(s, 1, 0, values);
  // "b" lands after the first "a", so the result is a, b, a, a, which becomes a literal of "a" and
  // "b" followed by a run of two "a".
  EXPECT_EQ(hex_of(r.slabs), "7E 01 61 01 62 02 01 61");
}

// Values handed over owned, as temporaries that die before the new slabs
// are made (long enough to live on the heap): the splice keeps them.
TEST(SlabSplice, OwnedValuesAreTakenOver) {
  using Text = std::optional<std::string_view>;
  const std::string a(20, 'a'), b(20, 'b');
  const std::vector<int> picks = {0, 1, 2, 2};  // a, null, b, b
  // Each call builds a new std::optional<std::string> temporary. Pick 1 gives a null, pick 0 gives
  // `a`, and every other pick gives `b`.
  const auto owned = [&](int i) {
    return i == 1 ? std::optional<std::string>() : std::optional<std::string>(i == 0 ? a : b);
  };
  const Slab s = slab_of<StrCursor>("03 01 61");  // "a" x3
  // The transform view is lazy, so every owned string is created during the splice and destroyed
  // as soon as it has been read.
  SpliceResult r = splice<StrCursor>(s, 1, 0, picks | std::views::transform(owned));
  EXPECT_EQ(items_of<StrCursor>(r.slabs), (std::vector<Text>{"a", a, {}, b, b, "a", "a"}));

  // Returns a plain std::string with no null case, so pick 1 yields `b` here.
  const auto bare = [&](int i) { return i == 0 ? a : b; };
  // All three "a" are deleted, leaving only the inserted values.
  r = splice<StrCursor>(s, 0, 3, picks | std::views::transform(bare));
  EXPECT_EQ(items_of<StrCursor>(r.slabs), (std::vector<Text>{a, b, b, b}));

  // A 40-byte vector filled with the pick number. Raw slabs hold bytes, so each value adds 40
  // bytes.
  const auto bytes = [](int i) {
    return std::optional(std::vector<std::uint8_t>(40, static_cast<std::uint8_t>(i)));
  };
  r = splice<raw::RawCursor>(slab_of<raw::RawCursor>("61"), 1, 0,
                             picks | std::views::transform(bytes));
  ASSERT_EQ(r.slabs.size(), 1u);
  // 1 original byte + 4 × 40 = 161. Byte 0 is 0x61, bytes 1..40 come from pick 0, and bytes 41..80
  // from pick 1.
  EXPECT_EQ(r.slabs[0].len(), 161u);
  EXPECT_EQ(r.slabs[0].bytes()[41], 1);
  // Byte 160 is the last byte of the fourth value, pick 2.
  EXPECT_EQ(r.slabs[0].bytes()[160], 2);
}

// The slab holds 10 11 12 13 as the first value 10 followed by differences. After each edit the
// first surviving value after the edit must be re-stored as a difference from the new value in
// front of it.
TEST(SlabSplice, DeltaRebasesTheFirstValueAfterTheEdit) {
  using D = std::optional<std::int64_t>;
  struct Case {
    const char* name;
    std::uint64_t index;
    std::uint64_t del;
    std::vector<D> values;
    std::string_view want;
  };
  // 10 11 12 13: the difference 10, then three of 1.
  const Case cases[] = {
      {"a value inside the run", 2, 0, {20}, "7B 0A 01 09 78 01"},  // 10 11 20 12 13
      {"a null keeps the values on both sides", 2, 0, {D{}}, "7E 0A 01 00 01 02 01"},
      {"a deletion inside the run", 1, 2, {}, "7E 0A 03"},                   // 10 13
      {"values in front of everything", 0, 0, {7, 8}, "7D 07 01 02 03 01"},  // 7 8 10 11 12 13
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Slab s = slab_of<delta::DeltaCursor>("7F 0A 03 01");
    const SpliceResult r = splice<delta::DeltaCursor>(s, c.index, c.del, c.values);
    EXPECT_EQ(hex_of(r.slabs), c.want);
    // In every delta case the splice reports an acc of 0.
    EXPECT_EQ(r.acc, 0u);
  }
}

// Boolean slabs store alternating run counts, starting with false: "02 03" is 2 false then 3 true.
// An edit must keep that alternation.
TEST(SlabSplice, BooleanCountsKeepAlternating) {
  struct Case {
    const char* name;
    std::string_view slab;
    std::uint64_t index;
    std::uint64_t del;
    std::vector<bool> values;
    std::string_view want;
  };
  // An insert in front of a false run needs a leading count of 0 falses, so that the true still
  // lands in a true position.
  const Case cases[] = {
      {"a true inside a true run merges", "02 03", 3, 0, {true}, "02 04"},
      {"a true in front of a false run opens with 0 falses", "03", 0, 0, {true}, "00 01 03"},
      {"a deletion across runs", "02 03 04", 1, 3, {}, "01 01 04"},
      {"a false at the end merges with the last run", "01 02", 3, 0, {false, true}, "01 02 01 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Slab s = slab_of<boolean::BooleanCursor>(c.slab);
    const SpliceResult r = splice<boolean::BooleanCursor>(s, c.index, c.del, c.values);
    EXPECT_EQ(hex_of(r.slabs), c.want);
  }
}

// For raw slabs, `added`, `deleted` and `overflow` count bytes. A null value adds no bytes.
TEST(SlabSplice, RawBytesAroundTheValues) {
  using raw::ByteString;
  const std::vector<std::uint8_t> xy = {0x78, 0x79};
  const std::vector<std::optional<ByteString>> values = {ByteString{xy}, std::nullopt};
  const Slab s = slab_of<raw::RawCursor>("61 62 63 64");
  // "62 63" is replaced by "78 79". The null contributes nothing, so added is 2.
  SpliceResult r = splice<raw::RawCursor>(s, 1, 2, values);
  EXPECT_EQ(hex_of(r.slabs), "61 78 79 64");
  EXPECT_EQ(r.added, 2u);
  EXPECT_EQ(r.deleted, 2u);
  // Deleting past the slab's end.
  r = splice<raw::RawCursor>(s, 1, 5);
  EXPECT_EQ(hex_of(r.slabs), "61");
  EXPECT_EQ(r.deleted, 3u);
  EXPECT_EQ(r.overflow, 2u);
  // Two values of 3000 bytes: one slab, closed after the step that passes
  // the budget of 4096, a value never split.
  const std::vector<std::uint8_t> big(3000, 0x5A);
  r = splice<raw::RawCursor>(
      Slab(), 0, 0, std::vector<std::optional<ByteString>>{ByteString{big}, ByteString{big}});
  ASSERT_EQ(r.slabs.size(), 1u);
  EXPECT_EQ(r.slabs[0].len(), 6000u);
  // 3000 bytes fit under the 4096 budget, so the second value is written to the same slab, and the
  // slab closes only after it.
  EXPECT_EQ(r.added, 6000u);
}

}  // namespace tressel_splice_test
}  // namespace tressel::splice
