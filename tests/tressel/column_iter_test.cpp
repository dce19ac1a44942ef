// The column iterator: the behaviour at range ends, skips by items and by
// weight, seeks in sorted columns, and a differential test of every move
// against a plain vector model on random columns of many slabs.
#include "tressel/column_iter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/column_query.hpp"
#include "tressel/columndata.hpp"
#include "tressel/rle.hpp"

namespace tressel::column_iter {
namespace tressel_column_iter_test {

using columndata::ColumnData;
using UCol = ColumnData<rle::UintCursor>;
using U = std::optional<std::uint64_t>;
using R = Run<std::uint64_t>;
constexpr U kNull = std::nullopt;

// An item handed out (a value or a null), as against no item.
std::optional<U> item(U v) {
  return std::optional<U>(std::in_place, v);
}

template <class T>
using Model = std::vector<std::optional<T>>;

// `n` copies of v.
Model<std::uint64_t> rep(std::size_t n, U v) {
  return Model<std::uint64_t>(n, v);
}
Model<std::uint64_t> cat(std::initializer_list<Model<std::uint64_t>> parts) {
  Model<std::uint64_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ColumnDataIter, RangeEnds) {
  const UCol col = UCol::from_iter(cat({rep(3, 1), rep(10, 4), rep(2, kNull), rep(1, 9)}));
  // At the end of the range nothing comes out of any read.
  auto done = col.iter_range({5, 5});
  EXPECT_EQ(done.next(), std::nullopt);
  EXPECT_EQ(done.nth(2), std::nullopt);
  EXPECT_EQ(done.next_run(), std::nullopt);
  EXPECT_EQ(done.pos(), 5u);

  // nth past the end consumes the range and hands out nothing.
  auto it = col.iter_range({2, 6});
  EXPECT_EQ(it.nth(4), std::nullopt);
  EXPECT_EQ(it.pos(), 6u);
  EXPECT_EQ(it.next(), std::nullopt);
  // nth(0) is next.
  auto a = col.iter();
  auto b = col.iter();
  EXPECT_EQ(a.nth(0), b.next());
  EXPECT_EQ(a.pos(), b.pos());

  // A range that starts and ends inside the run of ten 4s.
  auto mid = col.iter_range({5, 9});
  EXPECT_EQ(mid.next_run(), (R{4, 4}));
  EXPECT_EQ(mid.next_run(), std::nullopt);
  // The rest stays held: a later end hands it out.
  EXPECT_EQ(mid.shift_next({9, 14}), item(4));
  EXPECT_EQ(mid.next_run(), (R{3, 4}));
  EXPECT_EQ(mid.next_run(), (R{1, kNull}));
  EXPECT_EQ(mid.next_run(), std::nullopt);

  // advance_to the current position changes nothing.
  auto at = col.iter();
  at.nth(3);
  at.advance_to(4);
  EXPECT_EQ(at.pos(), 4u);
  at.advance_to(13);
  EXPECT_EQ(at.next(), item(kNull));
  EXPECT_EQ(at.pos(), 14u);
}

TEST(ColumnDataIterDeathTest, MovesBackwards) {
  const UCol col = UCol::from_iter(rep(5, 1));
  auto it = col.iter();
  it.nth(2);
  EXPECT_EXIT(it.shift_next({1, 5}), testing::ExitedWithCode(101),
              "assertion failed: range.start >= self.pos");
  EXPECT_EXIT(it.advance_to(2), testing::ExitedWithCode(101),
              "assertion failed: target >= self.pos\\(\\)");
  EXPECT_EQ(it.shift_next({3, 5}), item(1));
}

TEST(ColumnDataIter, SeeksAndWeights) {
  // null null 2 2 2 5 7 7 9 4294967296: sorted, the last value weightless.
  const UCol col = UCol::from_iter(
      cat({rep(2, kNull), rep(3, 2), rep(1, 5), rep(2, 7), rep(1, 9), rep(1, 4294967296u)}));
  struct Seek {
    U v;
    PosRange range;
    PosRange want;
    std::optional<U> next;
  };
  const Seek seeks[] = {
      {kNull, {0, 10}, {0, 2}, item(kNull)},  // leading nulls
      {2, {0, 10}, {2, 5}, item(2)},          // one run, the iterator at its first item
      {3, {0, 10}, {5, 5}, item(5)},          // absent: empty at the first greater item
      {2, {3, 4}, {3, 4}, item(2)},           // the run crosses both ends of the range
      {7, {0, 7}, {6, 7}, item(7)},           // the run crosses the range's end
      {10, {0, 10}, {9, 9}, item(4294967296u)},
      {4294967297u, {0, 10}, {10, 10}, std::nullopt},  // past every value
      {7, {0, 30}, {6, 8}, item(7)},                   // an end past the column
  };
  for (const Seek& c : seeks) {
    auto it = col.iter();
    EXPECT_EQ(it.seek_to_value(c.v, c.range), c.want) << c.v.value_or(99);
    EXPECT_EQ(it.next(), c.next) << c.v.value_or(99);
  }

  struct Acc {
    std::uint64_t from;
    aggregate::Acc n;
    std::uint64_t moved;
    std::optional<U> next;
  };
  const Acc accs[] = {
      {0, 0, 2, item(2)},           // passes the nulls, stops at the first weighted item
      {0, 5, 4, item(2)},           // 2 + 2 fit, the third 2 does not
      {0, 6, 5, item(5)},           // exactly the 2s
      {5, 19, 3, item(9)},          // 5 + 7 + 7
      {0, 34, 10, std::nullopt},    // the total weight, and the weightless item after it
      {0, 1000, 10, std::nullopt},  // beyond the total: to the end
      {8, 0, 0, item(9)},          {9, 0, 1, std::nullopt},
  };
  for (const Acc& c : accs) {
    auto it = col.iter();
    it.advance_to(c.from);
    EXPECT_EQ(it.advance_acc_by(c.n), c.moved) << c.from << " " << c.n;
    EXPECT_EQ(it.next(), c.next) << c.from << " " << c.n;
  }
}

// ---- differential test against a vector model ----

const std::vector<std::string>& text_pool() {
  // Every text of up to three letters from a, b, c, plus a few others.
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> out = {"", "\xc3\xa9t\xc3\xa9", std::string(130, 'x')};
    for (std::size_t len = 1; len <= 3; ++len) {
      std::string s(len, 'a');
      for (;;) {
        out.push_back(s);
        std::size_t k = len;
        while (k > 0 && s[k - 1] == 'c') s[--k] = 'a';
        if (k == 0) break;
        ++s[k - 1];
      }
    }
    return out;
  }();
  return pool;
}

template <class T>
T random_value(std::mt19937_64& rng, bool wide) {
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    const std::uint64_t edge[] = {0, 1, 127, 128, 4294967295u, 4294967296u};
    if (rng() % 8 == 0) return edge[rng() % 6];
    return rng() % (wide ? 3000 : 6);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    const std::int64_t edge[] = {0, -1, 63, 64, -65, INT64_MIN, INT64_MAX};
    if (rng() % 8 == 0) return edge[rng() % 7];
    return static_cast<std::int64_t>(rng() % (wide ? 3000 : 6)) - 3;
  } else {
    return text_pool()[rng() % text_pool().size()];
  }
}

// Runs of nulls, runs of one value and stretches of single values; sorted
// on request, with many distinct values so that a column spans many slabs.
template <class T>
Model<T> random_column(std::mt19937_64& rng, bool sorted) {
  Model<T> out;
  const std::size_t groups = rng() % 200;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint64_t n = 1 + rng() % (rng() % 4 == 0 ? 60 : 5);
    switch (rng() % 4) {
      case 0:
        out.insert(out.end(), rng() % 3 == 0 ? n : 1, std::nullopt);
        break;
      case 1:
        out.insert(out.end(), n, random_value<T>(rng, sorted));
        break;
      default:
        for (std::uint64_t i = 0; i < n; ++i) out.push_back(random_value<T>(rng, sorted));
    }
  }
  if (sorted) {
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return compare_items(a, b) < 0; });
  }
  return out;
}

template <class T>
aggregate::Agg weight_of(const std::optional<T>& v) {
  return v ? pack::Pack<T>::agg(*v) : 0;
}

template <class T>
std::optional<std::optional<T>> model_item(const Model<T>& m, std::uint64_t p) {
  if (p >= m.size()) return std::nullopt;
  return std::optional<std::optional<T>>(std::in_place, m[p]);
}

// The column loaded from the model's encoding at the slab budget, or built
// from the model's values.
template <class C>
ColumnData<C> column_of(const Model<typename C::Value>& model, bool build) {
  if (build) return ColumnData<C>::from_iter(model);
  std::vector<std::uint8_t> bytes;
  C::encode_unless_empty(bytes, model);
  auto col = ColumnData<C>::load_unless_empty(bytes, model.size());
  EXPECT_TRUE(col) << col.error().debug();
  return *std::move(col);
}

template <class C>
void check_against_model(const Model<typename C::Value>& m, std::mt19937_64& rng, bool sorted) {
  using T = typename C::Value;
  const ColumnData<C> col = column_of<C>(m, rng() % 2 == 0);
  ASSERT_EQ(col.len(), m.size());
  const std::uint64_t len = m.size();
  std::vector<aggregate::Acc> prefix(len + 1, 0);
  for (std::uint64_t i = 0; i < len; ++i) prefix[i + 1] = prefix[i] + weight_of(m[i]);
  const auto pick = [&](std::uint64_t hi) { return hi == 0 ? 0 : rng() % (hi + 1); };

  // Item by item, with the weight before each item.
  {
    auto it = col.iter();
    for (std::uint64_t i = 0; i < len; ++i) {
      ASSERT_EQ(it.current_acc(), prefix[i]) << i;
      ASSERT_EQ(it.next(), model_item(m, i)) << i;
    }
    ASSERT_EQ(it.next(), std::nullopt);
  }

  // Items of a range in batches of random sizes, from a random point: the
  // model's items, then nothing.
  {
    const std::uint64_t a = pick(len);
    const std::uint64_t b = a + pick(len - a);
    auto it = col.iter_range({a, b});
    Model<T> got;
    std::vector<std::optional<T>> buf(40);
    while (const std::size_t n = it.next_n_into(std::span(buf.data(), 1 + rng() % 40))) {
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    ASSERT_EQ(got, Model<T>(m.begin() + static_cast<std::ptrdiff_t>(a),
                            m.begin() + static_cast<std::ptrdiff_t>(b)));
    ASSERT_EQ(it.pos(), b);
    ASSERT_EQ(it.current_acc(), prefix[b]);
  }

  // Runs of a range handed out in one go, from a random point: as next_run
  // hands them out, and the iterator left as next_run leaves it.
  for (int round = 0; round < 4; ++round) {
    const std::uint64_t a = pick(len);
    const std::uint64_t b = a + pick(len - a);
    auto by_run = col.iter_range({a, b});
    const std::uint64_t skip = pick(b - a);
    if (skip > 0) by_run.nth(skip - 1);
    auto batch = by_run;
    std::vector<Run<T>> want;
    while (auto r = by_run.next_run()) want.push_back(*r);
    std::vector<Run<T>> got;
    batch.for_each_run([&](const Run<T>& r) { got.push_back(r); });
    ASSERT_EQ(got, want) << a << " " << b << " " << skip;
    ASSERT_EQ(batch.pos(), by_run.pos());
    ASSERT_EQ(batch.current_acc(), by_run.current_acc());
    ASSERT_EQ(batch.shift_next({b, len}), by_run.shift_next({b, len}));
    ASSERT_EQ(batch.next_run(), by_run.next_run());
    ASSERT_EQ(batch.current_acc(), by_run.current_acc());
  }

  // Remapping every value: the same items as mapping the model, saved in
  // canonical form, and a fresh counter.
  {
    const auto halve = [](const T& v) {
      if constexpr (std::is_same_v<T, std::string_view>) {
        // Keeps a text that begins with a multi-byte character whole.
        return v.empty() || static_cast<unsigned char>(v[0]) < 0x80 ? v.substr(0, 1) : v;
      } else {
        return static_cast<T>(v / 2);
      }
    };
    ColumnData<C> mapped = col;
    column_query::remap(mapped, halve);
    Model<T> want = m;
    bool any = false;
    for (auto& v : want) {
      if (v) v = halve(*v);
      any = any || v.has_value();
    }
    ASSERT_EQ(mapped.len(), len);
    ASSERT_EQ(mapped.slabs().audit(), "");
    Model<T> got;
    auto it = mapped.iter();
    while (auto r = it.next_run()) got.insert(got.end(), r->count, r->value);
    ASSERT_EQ(got, want);
    if (any) {
      std::vector<std::uint8_t> canonical, out;
      C::encode_unless_empty(canonical, want);
      mapped.save_to(out);
      ASSERT_EQ(out, canonical);
    }
  }

  for (int round = 0; round < 12; ++round) {
    std::uint64_t a = pick(len);
    std::uint64_t b = pick(len);
    if (a > b) std::swap(a, b);

    // The whole-column weight queries.
    {
      std::uint64_t i1 = pick(len + 1);
      std::uint64_t i2 = pick(len + 1);
      if (i1 > i2) std::swap(i1, i2);
      const std::optional<T> at = i2 < len ? m[i2] : std::nullopt;
      const column_query::AccDelta<T> delta{prefix[std::min(i2, len)] - prefix[std::min(i1, len)],
                                            at};
      ASSERT_EQ(column_query::get_acc_delta(col, i1, i2), delta);
      const auto with = column_query::get_with_acc(col, i2);
      if (i2 < len) {
        ASSERT_EQ(with, (column_query::ItemWithAcc<T>{at, prefix[i2], i2}));
      } else {
        ASSERT_EQ(with, std::nullopt);
      }
    }

    // Run by run over a range.
    {
      auto it = col.iter_range({a, b});
      Model<T> got;
      while (auto r = it.next_run()) {
        ASSERT_GT(r->count, 0u);
        got.insert(got.end(), r->count, r->value);
      }
      ASSERT_EQ(got, Model<T>(m.begin() + static_cast<std::ptrdiff_t>(a),
                              m.begin() + static_cast<std::ptrdiff_t>(b)));
    }

    // Random skips by items and by weight. p is the iterator's position,
    // which a skip by weight may take past the range's end.
    {
      auto it = col.iter_range({a, b});
      std::uint64_t p = a;
      for (int step = 0; step < 20; ++step) {
        ASSERT_EQ(it.pos(), std::min(p, b));
        if (rng() % 2 == 0) {
          const std::uint64_t n = rng() % 4 == 0 ? pick(len + 3) : rng() % 4;
          auto got = it.nth(n);
          if (p >= b) {
            ASSERT_EQ(got, std::nullopt);
          } else if (n >= b - p) {
            ASSERT_EQ(got, std::nullopt);
            p = b;
          } else {
            ASSERT_EQ(got, model_item(m, p + n)) << p << " + " << n;
            p += n + 1;
          }
        } else {
          const aggregate::Acc total = prefix[len];
          aggregate::Acc n = rng() % 3 == 0 ? rng() % (total + 2) : rng() % 8;
          if (rng() % 16 == 0) n = ~aggregate::Acc{0};
          const std::uint64_t before = std::min(p, b);
          const std::uint64_t moved = it.advance_acc_by(n);
          if (n > total - prefix[p]) {
            p = std::max(p, b);  // beyond the total weight: the rest of the range
          } else {
            // The first item whose weight takes the sum past n.
            const aggregate::Acc target = prefix[p] + n;
            while (p < len && prefix[p + 1] <= target) ++p;
          }
          ASSERT_EQ(moved, std::min(p, b) - before) << before << " by " << n;
        }
        ASSERT_EQ(it.current_acc(), prefix[std::min(p, len)]);
      }
    }

    if (!sorted) continue;
    // Seeks in a sorted column, after a first move.
    {
      auto it = col.iter();
      const std::uint64_t p = pick(b);
      it.advance_to(p);
      std::optional<T> v = random_value<T>(rng, true);
      if (rng() % 6 == 0) v.reset();
      if (rng() % 2 == 0 && len > 0) v = m[rng() % len];
      std::uint64_t lo = std::max(a, p);
      while (lo < b && compare_items(m[lo], v) < 0) ++lo;
      std::uint64_t hi = lo;
      while (hi < b && compare_items(m[hi], v) == 0) ++hi;
      const PosRange want{lo, hi};
      ASSERT_EQ(it.seek_to_value(v, {a, b}), want);
      ASSERT_EQ(it.next(), model_item(m, lo));
      if (p == 0) {
        ASSERT_EQ(column_query::scope_to_value(col, v, {a, b}), want);
      }
    }
  }
}

TEST(ColumnDataIter, MatchesVectorModel) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 150; ++i) {
    const bool sorted = i % 2 == 1;
    check_against_model<rle::UintCursor>(random_column<std::uint64_t>(rng, sorted), rng, sorted);
    check_against_model<rle::IntCursor>(random_column<std::int64_t>(rng, sorted), rng, sorted);
    check_against_model<rle::StrCursor>(random_column<std::string_view>(rng, sorted), rng, sorted);
  }
}

// A sorted column of some thousand slabs, so that the slab jump goes down a
// tree of several levels; every seek is checked against binary searches of
// the model.
TEST(ColumnDataIter, SeeksAcrossManySlabs) {
  std::mt19937_64 rng(11);
  Model<std::uint64_t> m(300, std::nullopt);
  for (std::uint64_t v = 1; m.size() < 80'000; v += 1 + rng() % 3) {
    m.insert(m.end(), 1 + rng() % (rng() % 16 == 0 ? 40 : 3), v);
  }
  const UCol col = column_of<rle::UintCursor>(m, false);
  ASSERT_GT(col.slabs().len(), 1000u);
  const auto less = [](const U& a, const U& b) { return compare_items(a, b) < 0; };
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t a = rng() % m.size();
    std::uint64_t b = rng() % m.size();
    if (a > b) std::swap(a, b);
    if (i % 4 == 0) a = 0;
    const U v = i % 50 == 0 ? kNull : U{rng() % (*m.back() + 2)};
    const auto first = m.begin() + static_cast<std::ptrdiff_t>(a);
    const auto last = m.begin() + static_cast<std::ptrdiff_t>(b);
    const auto lo = std::lower_bound(first, last, v, less);
    const auto hi = std::upper_bound(lo, last, v, less);
    const PosRange want{static_cast<std::uint64_t>(lo - m.begin()),
                        static_cast<std::uint64_t>(hi - m.begin())};
    auto it = col.iter();
    ASSERT_EQ(it.seek_to_value(v, {a, b}), want) << a << ".." << b << " " << v.value_or(0);
    ASSERT_EQ(it.next(), model_item(m, want.start));
  }
}

}  // namespace tressel_column_iter_test
}  // namespace tressel::column_iter
