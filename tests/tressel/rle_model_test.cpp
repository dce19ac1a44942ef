// Random run-length columns checked against a plain vector model: encode,
// load at the slab budget, scan every slab, and compare values, counts and
// weights.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/column_encoder.hpp"
#include "tressel/copy_slab.hpp"
#include "tressel/rle.hpp"
#include "tressel/run_iter.hpp"

namespace tressel::rle {
namespace tressel_rle_model_test {

// One optional per item, in column order; nullopt is a null item, so a run of nulls is simply
// repeated nullopt entries.
template <class T>
using Model = std::vector<std::optional<T>>;

const std::vector<std::string>& text_pool() {
  static const std::vector<std::string> pool = {
      "", "a", "b", "ab", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80", std::string(130, 'x')};
  return pool;
}

template <class T>
T random_value(std::mt19937_64& rng) {
  // Six times in eight the value is the pick itself (0 to 5 unsigned, or pick minus 3, so -3 to 2,
  // signed), which makes equal neighbours and repeat runs common; otherwise it is one of eight
  // fixed edge values. Text always draws from the pool.
  const std::uint64_t pick = rng() % 8;
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    const std::uint64_t edge[] = {0, 1, 2, 3, 127, 128, 4294967295u, 4294967296u};
    return pick < 6 ? pick : edge[rng() % 8];
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    const std::int64_t edge[] = {0, -1, 63, 64, -65, INT64_MIN, INT64_MAX, 7};
    return pick < 6 ? static_cast<std::int64_t>(pick) - 3 : edge[rng() % 8];
  } else {
    return text_pool()[rng() % text_pool().size()];
  }
}

// Runs of nulls, runs of one value and stretches of single values.
template <class T>
Model<T> random_column(std::mt19937_64& rng) {
  Model<T> out;
  // Up to 59 groups, each 1 to 5 items long, or 1 to 100 items when the one-in-four draw hits, so
  // some columns get long runs.
  const std::size_t groups = rng() % 60;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint64_t n = 1 + rng() % (rng() % 4 == 0 ? 100 : 5);
    switch (rng() % 3) {
      case 0:
        out.insert(out.end(), n, std::nullopt);
        break;
      case 1:
        out.insert(out.end(), n, random_value<T>(rng));
        break;
      default:
        for (std::uint64_t i = 0; i < n; ++i) out.push_back(random_value<T>(rng));
    }
  }
  return out;
}

template <class C>
void check_round_trip(const Model<typename C::Value>& model) {
  using T = typename C::Value;
  std::vector<std::uint8_t> bytes;
  C::encode_unless_empty(bytes, model);

  bool any_value = false;
  aggregate::Acc want_acc = 0;
  for (const auto& v : model) {
    any_value = any_value || v.has_value();
    if (v) want_acc += pack::Pack<T>::agg(*v);
  }
  // Encoding writes nothing when no item holds a value, which covers the empty model and all-null
  // ones; these load as a column of length 0, hence expect.
  ASSERT_EQ(bytes.empty(), !any_value);

  auto col = C::load(bytes);
  ASSERT_TRUE(col) << col.error().debug();
  const Model<T> expect = any_value ? model : Model<T>{};
  ASSERT_EQ(col->len, expect.size());

  Model<T> scanned;
  aggregate::Acc acc = 0;
  // Each slab must hold items. Its runs rebuild the items, and the slab's stored min and max must
  // equal a fold of run weights that starts at 0 and counts a null run as 0.
  for (const slab::Slab& s : col->slabs) {
    ASSERT_GT(s.len(), 0u);
    run_iter::RunIter<C> it(s);
    aggregate::Agg min = 0, max = 0;
    std::uint64_t items = 0;
    while (auto run = it.next()) {
      scanned.insert(scanned.end(), run->count, run->value);
      items += run->count;
      const aggregate::Agg w = run->value ? pack::Pack<T>::agg(*run->value) : 0;
      min = aggregate::fold_min(min, w);
      max = aggregate::fold_max(max, w);
    }
    EXPECT_EQ(items, s.len());
    EXPECT_EQ(it.acc_left(), 0u);
    EXPECT_EQ(s.min(), min);
    EXPECT_EQ(s.max(), max);
    acc += s.acc();
  }
  ASSERT_EQ(scanned, expect);
  // Summed slab accumulators must equal the agg of every non-null value.
  EXPECT_EQ(acc, any_value ? want_acc : 0);

  // Item by item over the whole column's bytes.
  run_iter::CursorIter<C> items(bytes);
  Model<T> one_by_one;
  while (auto item = items.next()) {
    ASSERT_TRUE(*item);
    one_by_one.push_back(**item);
  }
  EXPECT_EQ(one_by_one, expect);

  // A column that fits one slab keeps its bytes.
  if (bytes.size() < C::kSlabBudget) {
    ASSERT_LE(col->slabs.size(), 1u);
    if (!bytes.empty()) {
      const auto kept = col->slabs[0].bytes();
      EXPECT_EQ(std::vector<std::uint8_t>(kept.begin(), kept.end()), bytes);
    }
  }
  // Saving the slabs joins them back into the canonical bytes.
  std::vector<std::uint8_t> saved;
  if (!col->slabs.empty()) encoder::save_slabs_to<C>(col->slabs, saved);
  EXPECT_EQ(saved, bytes);

  // Slabs built by the encoder from the values hold the same items.
  encoder::Encoder<C> enc(false);
  // The encoder keeps all-null items, so its slabs are checked against model rather than expect.
  for (const auto& v : model) enc.append(v);
  const cursor::LoadedColumn built = std::move(enc).into_slabs();
  EXPECT_EQ(built.len, model.size());
  Model<T> from_built;
  for (const slab::Slab& s : built.slabs) {
    C c;
    while (auto run = c.next(s.bytes()))
      from_built.insert(from_built.end(), run->count, run->value);
  }
  EXPECT_EQ(from_built, model);

  // Re-encoding the scanned items gives the same canonical bytes.
  std::vector<std::uint8_t> again;
  // Encoding what loading decoded must give the input bytes back.
  C::encode_unless_empty(again, scanned);
  EXPECT_EQ(again, bytes);
}

TEST(RleModel, UnsignedColumns) {
  // Fixed seeds make every round reproducible.
  std::mt19937_64 rng(1);
  for (int i = 0; i < 400; ++i) check_round_trip<UintCursor>(random_column<std::uint64_t>(rng));
}

TEST(RleModel, SignedColumns) {
  std::mt19937_64 rng(2);
  for (int i = 0; i < 400; ++i) check_round_trip<IntCursor>(random_column<std::int64_t>(rng));
}

TEST(RleModel, TextColumns) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 400; ++i) check_round_trip<StrCursor>(random_column<std::string_view>(rng));
}

}  // namespace tressel_rle_model_test
}  // namespace tressel::rle
