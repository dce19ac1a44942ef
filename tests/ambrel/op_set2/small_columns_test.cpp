// A small change's columns written in one pass over their runs: every
// sequence of a few items over a small alphabet (nulls, equal and unequal
// neighbours, at the start, middle and end) gives the bytes of the column
// encoders fed item by item, for run-length, delta and boolean columns;
// past the small limit the encoders themselves write them.
#include "ambrel/changes/op_set2/change/collector/small_columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tressel/boolean.hpp"
#include "tressel/delta.hpp"
#include "tressel/rle.hpp"

namespace ambrel::op_set2::change::collector {
namespace ambrel_small_columns_test {

using Bytes = std::vector<std::uint8_t>;

// Every sequence of length 0..max_len over `alphabet`, in turn.
template <class T, class F>
void each_sequence(const std::vector<T>& alphabet, std::size_t max_len, F&& f) {
  std::vector<T> seq;
  for (std::size_t len = 0; len <= max_len; ++len) {
    std::vector<std::size_t> digit(len, 0);
    for (;;) {
      seq.clear();
      for (const std::size_t d : digit) seq.push_back(alphabet[d]);
      f(seq);
      std::size_t i = 0;
      while (i < len && ++digit[i] == alphabet.size()) digit[i++] = 0;
      if (i == len) break;
    }
  }
}

// Both roads over the same items, after a prefix that the ranges must
// count from, as SlotOps::write's do.
template <class C, class T>
void expect_same_bytes(const std::vector<std::optional<T>>& seq) {
  const auto id = [](const std::optional<T>& v) { return v; };
  Bytes fast{0xee};
  Bytes slow{0xee};
  const auto r = small_columns::encode_small<C>(fast, seq, [](const std::optional<T>& o, T& v) {
    if (o) v = *o;
    return o.has_value();
  });
  const auto s = C::encode_unless_empty(slow, seq | std::views::transform(id));
  ASSERT_EQ(fast, slow) << "items: " << seq.size();
  EXPECT_EQ(r.start, s.start);
  EXPECT_EQ(r.end, s.end);
}

TEST(SmallColumns, RunLengthAndDeltaColumnsGiveTheEncodersBytes) {
  using U = std::optional<std::uint64_t>;
  using I = std::optional<std::int64_t>;
  // Lengths to 7 take in a null run, a repeat run and a literal run of
  // more than one value after one another, in every order.
  each_sequence<U>({std::nullopt, U{1}, U{2}, U{300}}, 7, [](const std::vector<U>& seq) {
    expect_same_bytes<tressel::rle::UintCursor>(seq);
  });
  // Deltas: equal differences make repeat runs, a null keeps the running
  // value, a fall is a negative difference.
  each_sequence<I>({std::nullopt, I{0}, I{1}, I{2}, I{-5}}, 6, [](const std::vector<I>& seq) {
    expect_same_bytes<tressel::delta::DeltaCursor>(seq);
  });
  using S = std::optional<std::string_view>;
  each_sequence<S>({std::nullopt, S{""}, S{"a"}, S{"bc"}}, 5, [](const std::vector<S>& seq) {
    expect_same_bytes<tressel::rle::StrCursor>(seq);
  });
}

TEST(SmallColumns, LongColumnsAndExtremeDeltas) {
  // Past the small limit, the encoders' own road; at it, the fast one.
  for (const std::size_t n : {small_columns::kSmall, small_columns::kSmall + 1, std::size_t{100}}) {
    std::vector<std::optional<std::int64_t>> seq;
    for (std::size_t i = 0; i < n; ++i)
      seq.push_back(i % 5 == 4 ? std::nullopt : std::optional<std::int64_t>(i / 3));
    expect_same_bytes<tressel::delta::DeltaCursor>(seq);
    std::vector<std::optional<std::uint64_t>> u;
    for (std::size_t i = 0; i < n; ++i) u.push_back(i / 4);
    expect_same_bytes<tressel::rle::UintCursor>(u);
  }
  // Differences that wrap.
  expect_same_bytes<tressel::delta::DeltaCursor, std::int64_t>(
      {INT64_MIN, INT64_MAX, std::nullopt, INT64_MIN, 0});
}

TEST(SmallColumns, FlagsGiveTheEncodersBytes) {
  each_sequence<bool>({false, true}, 8, [](const std::vector<bool>& seq) {
    const auto id = [](bool b) { return b; };
    for (const bool always : {false, true}) {
      Bytes fast{0xee};
      Bytes slow{0xee};
      const auto r = small_columns::encode_flags(fast, seq, id, always);
      const auto s = always ? tressel::boolean::BooleanCursor::encode(slow, seq)
                            : tressel::boolean::BooleanCursor::encode_unless_empty(
                                  slow, seq | std::views::transform(id));
      ASSERT_EQ(fast, slow) << "items: " << seq.size() << " always: " << always;
      EXPECT_EQ(r.start, s.start);
      EXPECT_EQ(r.end, s.end);
    }
  });
}

}  // namespace ambrel_small_columns_test
}  // namespace ambrel::op_set2::change::collector
