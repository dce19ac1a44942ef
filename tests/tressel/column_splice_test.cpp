// Column splice: the edge cases of editing a column in place, and random
// splices (inserts, deletes, replacements, deletions across slabs) against a
// vector model, with every slab and the span tree rechecked after each edit.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "support/column_model.hpp"
#include "tressel/boolean.hpp"
#include "tressel/columndata.hpp"
#include "tressel/delta.hpp"
#include "tressel/raw.hpp"
#include "tressel/rle.hpp"

namespace tressel::columndata {
namespace tressel_column_splice_test {

using rle::IntCursor;
using rle::StrCursor;
using rle::UintCursor;
using ulno_test::column_fault;
using ulno_test::model_acc;

// Model<T> is the plain reference the column is checked against: one optional per item, with
// nullopt for a null.
template <class T>
using Model = std::vector<std::optional<T>>;
using U = std::optional<std::uint64_t>;

// A column of `n` distinct unsigned values 1..n, cut into several slabs.
ColumnData<UintCursor> counting(std::uint64_t n, Model<std::uint64_t>& model) {
  // Clears the caller's model first so one vector can be reused across cases; items are 1..n with
  // no repeats, so no runs form, and the tests below rely on the column landing in several slabs
  // (DeletionsAcrossSlabs asserts at least four at n = 300).
  model.clear();
  for (std::uint64_t i = 1; i <= n; ++i) model.push_back(i);
  return ColumnData<UintCursor>::from_iter(model);
}

template <class T>
void splice_model(Model<T>& m, std::size_t index, std::size_t del, const Model<T>& values) {
  // Applies the same splice to the model: erase [index, index + del), then insert values at index,
  // so index 2, del 1, values {7, 8} on {1, 2, 3, 4} gives {1, 2, 7, 8, 4}.
  m.erase(m.begin() + static_cast<std::ptrdiff_t>(index),
          m.begin() + static_cast<std::ptrdiff_t>(index + del));
  m.insert(m.begin() + static_cast<std::ptrdiff_t>(index), values.begin(), values.end());
}

TEST(ColumnSplice, EdgeCases) {
  struct Case {
    const char* name;
    Model<std::uint64_t> start;
    std::uint64_t index;
    std::uint64_t del;
    Model<std::uint64_t> values;
    std::uint64_t acc;  // returned
  };
  const Model<std::uint64_t> threes = {3, 3, 3, 3, 3, 9};
  // acc is the summed weight of the items before index: two 3s give 6, five 3s and a 9 give 24,
  // one 3 gives 3, and in the last case the null and 2^32 add nothing, leaving 5.
  const std::vector<Case> cases = {
      {"run of five 3s, one value at 2", threes, 2, 0, {1}, 6},
      {"append at the end", threes, 6, 0, {1, U{}}, 24},
      {"replace one item with an equal value", threes, 1, 1, {3}, 3},
      {"delete everything", threes, 0, 6, {}, 0},
      {"insert into a column of no items", {}, 0, 0, {4, 4}, 0},
      {"null and a value of 2^32 weigh nothing", {U{}, 4294967296u, 5}, 3, 0, {7}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto col = ColumnData<UintCursor>::from_iter(c.start);
    Model<std::uint64_t> model = c.start;
    EXPECT_EQ(col.splice(c.index, c.del, c.values), c.acc);
    splice_model(model, c.index, c.del, c.values);
    EXPECT_EQ(column_fault(col, model), "");
    // Each case is exactly one edit, so the counter goes from 0 to 1, even when the replacement
    // leaves the items unchanged.
    EXPECT_EQ(col.counter(), 1u);
    // A column emptied by a splice keeps one slab of zero bytes rather than having none.
    if (model.empty()) {
      EXPECT_EQ(col.slabs().len(), 1u);
      EXPECT_EQ(col.slabs().get(0)->byte_len(), 0u);
    }
  }
}

TEST(ColumnSplice, NothingToDoLeavesTheColumnAlone) {
  Model<std::uint64_t> model;
  auto col = counting(200, model);
  const std::size_t slabs = col.slabs().len();
  // Deleting nothing and inserting nothing returns 0, is not counted as an edit and keeps the same
  // number of slabs.
  EXPECT_EQ(col.splice(100, 0, Model<std::uint64_t>{}), 0u);
  EXPECT_EQ(col.counter(), 0u);
  EXPECT_EQ(col.slabs().len(), slabs);
  EXPECT_EQ(column_fault(col, model), "");
}

TEST(ColumnSplice, DeletionsAcrossSlabs) {
  Model<std::uint64_t> model;
  auto probe = counting(300, model);
  ASSERT_GE(probe.slabs().len(), 4u);
  // Slab lengths come from a probe built the same way as each case's column, so the offsets below
  // land on the same borders.
  const std::uint64_t first = probe.slabs().get(0)->len();
  const std::uint64_t second = probe.slabs().get(1)->len();
  const std::uint64_t third = probe.slabs().get(2)->len();
  struct Case {
    const char* name;
    std::uint64_t index;
    std::uint64_t del;
  };
  // Every case ends at or before the start of the fourth slab; for the first, first/2 + (first -
  // first/2 + second + third/2) = first + second + third/2.
  const Case cases[] = {
      // cut the first slab, drop the second, trim the third at its start
      {"into the third slab", first / 2, first - first / 2 + second + third / 2},
      // ends exactly at the end of the second slab: the third is untouched
      {"to a slab's end", first / 2, first - first / 2 + second},
      {"whole slabs from a border", first, second + third},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto col = counting(300, model);
    // Copied before the edit so that its buffer can be compared by identity afterwards.
    const slab::Slab untouched = *col.slabs().get(3);
    // The returned acc is the weight of the items before index, taken from the model before it is
    // edited.
    EXPECT_EQ(col.splice(c.index, c.del, Model<std::uint64_t>{}), model_acc(model, c.index));
    splice_model(model, c.index, c.del, {});
    EXPECT_EQ(column_fault(col, model), "");
    EXPECT_EQ(col.counter(), 1u);
    EXPECT_EQ(col.len(), 300 - c.del);
    // The fourth slab is the same block of bytes as before.
    bool kept = false;
    // The kept slab may move to a lower position once earlier slabs are dropped or merged, so
    // every slab is searched for the same buffer.
    for (std::size_t k = 0; k < col.slabs().len(); ++k)
      kept = kept || col.slabs().get(k)->buffer() == untouched.buffer();
    EXPECT_TRUE(kept);
  }
}

TEST(ColumnSplice, ValuesAtASlabBorderGoBeforeTheNextSlab) {
  Model<std::uint64_t> model;
  auto col = counting(300, model);
  const slab::Slab first = *col.slabs().get(0);
  // border is the position of the second slab's first item.
  const std::uint64_t border = first.len();
  EXPECT_EQ(col.splice(border, 0, Model<std::uint64_t>{1000}), model_acc(model, border));
  splice_model(model, border, 0, {1000});
  EXPECT_EQ(column_fault(col, model), "");
  // The same data pointer shows the new value did not go into the first slab, whose bytes were
  // left as they were.
  EXPECT_EQ(col.slabs().get(0)->bytes().data(), first.bytes().data());  // not re-encoded
}

// A text splice takes values handed over owned (temporaries, as the
// operation set gives them), in a column of several slabs.
TEST(ColumnSplice, OwnedTextValues) {
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i)
    texts.push_back("text number " + std::to_string(i) + " on the heap");
  // The model's views point into texts, which lives until the test ends.
  Model<std::string_view> model(texts.begin(), texts.end());
  auto col = ColumnData<StrCursor>::from_iter(model);
  ASSERT_GE(col.slabs().len(), 3u);
  const std::vector<int> picks = {7, -1, 7, 199};
  // -1 gives a null; any other pick gives an owned copy of that text, made anew each time the
  // transform view is read.
  const auto owned = [&](int i) {
    return i < 0 ? std::optional<std::string>() : std::optional<std::string>(texts[i]);
  };
  col.splice(100, 5, picks | std::views::transform(owned));
  splice_model(model, 100, 5, {texts[7], {}, texts[7], texts[199]});
  EXPECT_EQ(column_fault(col, model), "");
}

TEST(ColumnSpliceDeath, RangesPastTheEndAreBrokenInvariants) {
  // The threadsafe style runs each death check in a fresh run of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Model<std::uint64_t> model;
  // Index 11 is past a 10-item column, and below 8 + 3 = 11 also runs past it; both end the
  // process with code 101 and the quoted condition.
  EXPECT_EXIT(counting(10, model).splice(11, 0, Model<std::uint64_t>{1}),
              testing::ExitedWithCode(101), "index <= self.len");
  EXPECT_EXIT(counting(10, model).splice(8, 3, Model<std::uint64_t>{}),
              testing::ExitedWithCode(101), "index \\+ del <= self.len");
}

// Random values with many repeats, so that runs, literals and nulls mix.
// Delta columns read with saturation what they write with wrapping, so
// their values stay where no difference overflows (kWide false).
template <class T, bool kWide = true>
std::optional<T> random_item(std::mt19937_64& rng) {
  // Static so that the string_views returned below stay valid after the call; the lengths are 0,
  // 1, 1, 3 and 70.
  static const std::vector<std::string> texts = {"", "a", "b", "xyz", std::string(70, 'q')};
  // About one draw in six is null, except for bool, which never yields null here.
  if (!std::is_same_v<T, bool> && rng() % 6 == 0) return std::nullopt;
  const std::uint64_t pick = rng() % 5;
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    // Half the unsigned draws are 1..300; of the rest, one in twenty is 2^32 plus 0..4 and the
    // others are 0..4, so small repeated values dominate.
    if (rng() % 2 == 0) return 1 + rng() % 300;
    return rng() % 20 == 0 ? 4294967296u + pick : pick;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (rng() % 20 == 0) {
      // With kWide the edges are INT64_MIN and INT64_MAX; without it they are -2^61 and 2^61, so
      // the difference of any two drawn values is at most 2^62 and fits in int64.
      constexpr std::int64_t kFar = kWide ? INT64_MAX : std::int64_t{1} << 61;
      const std::int64_t edge[] = {-kFar - (kWide ? 1 : 0), kFar, 4294967295, 4294967296};
      return edge[rng() % 4];
    }
    if (rng() % 2 == 0) return static_cast<std::int64_t>(1 + rng() % 300);
    // pick - 2 gives -2..2.
    return static_cast<std::int64_t>(pick) - 2;
  } else if constexpr (std::is_same_v<T, bool>) {
    return rng() % 2 == 0;
  } else {
    return std::string_view(texts[pick]);
  }
}

template <class T, bool kWide = true>
Model<T> random_values(std::mt19937_64& rng, std::size_t n) {
  Model<T> out;
  while (out.size() < n) {
    const auto v = random_item<T, kWide>(rng);
    // One draw in four is repeated 1..12 times to make runs; copying stops at n, so the size is
    // exact.
    const std::size_t copies = rng() % 4 == 0 ? 1 + rng() % 12 : 1;
    for (std::size_t i = 0; i < copies && out.size() < n; ++i) out.push_back(v);
  }
  return out;
}

template <class C>
void random_splices(std::uint64_t seed) {
  using T = typename C::Value;
  // Only the delta cursor gets the narrower signed range.
  constexpr bool kWide = !std::is_same_v<C, delta::DeltaCursor>;
  std::mt19937_64 rng(seed);
  // Sizes from none to a few thousand items, so that the span tree grows
  // levels and removals borrow and merge.
  Model<T> model = random_values<T, kWide>(rng, seed % 3 == 0 ? rng() % 40 : rng() % 4000);
  auto col = ColumnData<C>::from_iter(model);
  ASSERT_EQ(column_fault(col, model), "") << "as built";
  std::uint64_t counter = 0;
  for (int step = 0; step < 400; ++step) {
    const std::size_t len = model.size();
    // index lies in 0..len, so index == len, an append, is possible.
    const std::size_t index = rng() % (len + 1);
    std::size_t del = 0;
    std::size_t add = 0;
    switch (rng() % 7) {
      case 0:
      case 1:
      case 2:  // insert
        add = 1 + rng() % 60;
        break;
      case 3:  // delete a few
        // The remainder modulo len - index + 1 keeps index + del <= len before the smaller bound
        // is applied; with index == len it is always 0.
        del = rng() % (len - index + 1) % 8;
        break;
      case 4:  // replace one
        del = index < len ? 1 : 0;
        add = 1;
        break;
      case 5:  // a long deletion, usually across slabs
        del = rng() % (len - index + 1) % 150;
        break;
      default:  // delete and insert
        del = rng() % (len - index + 1) % 40;
        add = rng() % 40;
    }
    const Model<T> values = random_values<T, kWide>(rng, add);
    const auto acc = col.splice(index, del, values);
    // A splice that neither deletes nor adds is not an edit and leaves counter unchanged.
    if (del > 0 || add > 0) {
      ++counter;
      // Run-length columns return the Acc at the edit point.
      if constexpr (requires { C{}.lit; }) {
        ASSERT_EQ(acc, model_acc(model, index)) << step;
      }
    }
    splice_model(model, index, del, values);
    ASSERT_EQ(col.counter(), counter);
    ASSERT_EQ(column_fault(col, model), "") << "seed " << seed << " step " << step;
  }
  // What was edited saves to bytes that load back to the same items.
  std::vector<std::uint8_t> saved;
  // After the edits the column is saved and loaded back with the model's length, and the load must
  // give a column even when every item has been deleted.
  col.save_to(saved);
  auto back = ColumnData<C>::load_unless_empty(saved, model.size());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(column_fault(*back, model), "");
}

TEST(ColumnSpliceModel, UnsignedRunLength) {
  for (std::uint64_t seed = 0; seed < 12; ++seed) random_splices<UintCursor>(seed);
}
TEST(ColumnSpliceModel, SignedRunLength) {
  for (std::uint64_t seed = 100; seed < 112; ++seed) random_splices<IntCursor>(seed);
}
TEST(ColumnSpliceModel, TextRunLength) {
  for (std::uint64_t seed = 200; seed < 212; ++seed) random_splices<StrCursor>(seed);
}

TEST(ColumnSpliceModel, Delta) {
  for (std::uint64_t seed = 300; seed < 312; ++seed) random_splices<delta::DeltaCursor>(seed);
}
TEST(ColumnSpliceModel, Boolean) {
  for (std::uint64_t seed = 400; seed < 412; ++seed) random_splices<boolean::BooleanCursor>(seed);
}

TEST(ColumnSpliceModel, Raw) {
  using raw::ByteString;
  for (std::uint64_t seed = 500; seed < 512; ++seed) {
    // Each seed starts its own generator, so the seed and step in a failure message reproduce the
    // run.
    std::mt19937_64 rng(seed);
    // Values view this pool, which outlives every splice.
    std::vector<std::vector<std::uint8_t>> pool;
    const auto random_bytes = [&](std::size_t n) {
      std::vector<std::uint8_t> b(n);
      for (auto& x : b) x = static_cast<std::uint8_t>(rng());
      return b;
    };
    // One seed in three starts from no bytes; the raw column is loaded straight from the model's
    // bytes, with their count as the expected length.
    std::vector<std::uint8_t> model = random_bytes(seed % 3 == 0 ? 0 : rng() % 10000);
    auto loaded = ColumnData<raw::RawCursor>::load_unless_empty(model, model.size());
    ASSERT_TRUE(loaded.has_value());
    auto col = std::move(*loaded);
    for (int step = 0; step < 300; ++step) {
      const std::size_t len = model.size();
      const std::size_t index = rng() % (len + 1);
      // Deletions happen in about a third of the steps and can reach to the end of the column.
      const std::size_t del = rng() % 3 == 0 ? rng() % (len - index + 1) : 0;
      std::vector<std::optional<ByteString>> values;
      std::vector<std::uint8_t> added;
      for (std::uint64_t n = rng() % 4; n > 0; --n) {
        // A null adds no bytes to the model but still makes values non-empty, which counts as an
        // edit below.
        if (rng() % 5 == 0) {
          values.push_back(std::nullopt);
          continue;
        }
        // One value in eight is 3000 bytes long; the rest are under 100.
        pool.push_back(random_bytes(rng() % 8 == 0 ? 3000 : rng() % 100));
        // The ByteString is built over pool.back(), and added gets the same bytes in the same
        // order for the model.
        values.push_back(ByteString{pool.back()});
        added.insert(added.end(), pool.back().begin(), pool.back().end());
      }
      const std::uint64_t counter = col.counter();
      col.splice(index, del, values);
      // Any deletion, or any value at all, null or not, is an edit; only then does the counter
      // rise by one.
      const bool edit = del > 0 || !values.empty();
      ASSERT_EQ(col.counter(), counter + (edit ? 1 : 0));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(index),
                  model.begin() + static_cast<std::ptrdiff_t>(index + del));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(index), added.begin(), added.end());
      ASSERT_EQ(ulno_test::raw_column_fault(col, model), "") << "seed " << seed << " step " << step;
    }
  }
}

}  // namespace tressel_column_splice_test
}  // namespace tressel::columndata
