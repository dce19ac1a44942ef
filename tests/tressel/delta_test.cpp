// Delta columns: byte forms, running values and slab bounds, loading and
// its cuts, value searches against brute force, malformed input, and random
// columns against a vector model.
#include "tressel/delta.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/columndata.hpp"
#include "tressel/run_iter.hpp"

namespace tressel::delta {
namespace tressel_delta_test {

using column_iter::PosRange;
using ulno::base::to_hex;
using ulno_test::hex_bytes;
using Col = columndata::ColumnData<DeltaCursor>;
using I = std::optional<std::int64_t>;
using Model = std::vector<I>;
using R = tressel::Run<std::int64_t>;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::string encoded(const Model& m, cursor::ByteRange* range = nullptr) {
  std::vector<std::uint8_t> out;
  const auto r = DeltaCursor::encode_unless_empty(out, m);
  if (range) *range = r;
  return to_hex(out);
}

Model items_of(const Col& col) {
  Model out;
  auto it = col.iter();
  while (auto item = it.next()) out.push_back(*item);
  return out;
}

std::string saved(const Col& col) {
  std::vector<std::uint8_t> out;
  col.save_to(out);
  return to_hex(out);
}

TEST(DeltaEncode, ByteForms) {
  struct Case {
    Model values;
    const char* hex;
  };
  const Case cases[] = {
      {{10, 11, 12, 13}, "7f0a0301"},
      {{4, std::nullopt, 6}, "7f0400017f02"},
      {{5}, "7f05"},
      {{std::nullopt, std::nullopt}, ""},
      {{}, ""},
      {{1, 2, 3, 2, 1}, "0301027f"},
      {{kMin, kMax}, "7e808080808080808080 7f7f"},
  };
  for (const Case& c : cases) {
    cursor::ByteRange r;
    EXPECT_EQ(encoded(c.values, &r), to_hex(hex_bytes(c.hex)));
    EXPECT_EQ(r.end - r.start, hex_bytes(c.hex).size());
  }
  // Unsigned 32-bit numbers are widened before their differences are taken.
  std::vector<std::uint8_t> wide;
  const std::vector<std::optional<std::uint32_t>> u32 = {4294967295u, std::nullopt, 0u};
  DeltaCursor::encode_unless_empty(wide, u32);
  std::vector<std::uint8_t> want = {0x7f};
  ulno::base::append_sleb128(want, 4294967295);
  const auto tail = hex_bytes("0001 7f");
  want.insert(want.end(), tail.begin(), tail.end());
  ulno::base::append_sleb128(want, -4294967295);
  EXPECT_EQ(to_hex(wide), to_hex(want));

  std::vector<std::uint8_t> out(3, 0xAA);
  EXPECT_EQ(DeltaCursor::encode_unless_empty(out, Model{std::nullopt}), (cursor::ByteRange{3, 3}));
  EXPECT_EQ(DeltaCursor::encode_unless_empty(out, Model{5}), (cursor::ByteRange{3, 5}));
}

TEST(DeltaCursorRead, RunningValueAfterEachRun) {
  const auto bytes = hex_bytes("7f0a 0301 0002 7d05 7f 01");
  DeltaCursor c;
  struct Step {
    std::uint64_t count;
    I diff;
    std::int64_t abs;
  };
  for (const Step& s : {Step{1, 10, 10}, Step{3, 1, 13}, Step{2, std::nullopt, 13}, Step{1, 5, 18},
                        Step{1, -1, 17}, Step{1, 1, 18}}) {
    auto r = c.try_next(bytes);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->count, s.count);
    EXPECT_EQ((*r)->value, s.diff);
    EXPECT_EQ(c.abs, s.abs);
  }
  auto end = c.try_next(bytes);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_EQ(c.pos, 9u);
}

// Only the two ends of each run are weighed, and only absolute values in
// 1..2^32-1; a null run offers the running value.
TEST(DeltaCursorRead, SlabBounds) {
  struct Case {
    Model values;
    aggregate::Agg min;
    aggregate::Agg max;
  };
  const Case cases[] = {
      {{3, 5, 7}, 3, 7},         {{-2, 5}, 5, 5},
      {{-1, 0, 1, 2}, 0, 2},     {{4, std::nullopt, 6}, 4, 6},
      {{std::nullopt, 9}, 9, 9}, {{4294967295, 4294967296}, 4294967295u, 4294967295u},
      {{-5, -3}, 0, 0},
  };
  for (const Case& c : cases) {
    const Col col = Col::from_iter(c.values);
    ASSERT_EQ(col.slabs().len(), 1u);
    EXPECT_EQ(col.slabs().get(0)->min(), c.min) << ::testing::PrintToString(c.values);
    EXPECT_EQ(col.slabs().get(0)->max(), c.max) << ::testing::PrintToString(c.values);
  }
}

// Running values from the file stop at the signed 64-bit bounds; nothing
// overflows (the sanitizer build checks), however large the differences.
TEST(DeltaCursorRead, RunningValueSaturates) {
  std::vector<std::uint8_t> up = {0x7f};
  ulno::base::append_sleb128(up, kMax - 1);
  const auto tail = hex_bytes("0305 7f 808080808080808080 7f");  // +15, then kMin
  up.insert(up.end(), tail.begin(), tail.end());
  DeltaCursor c;
  ASSERT_TRUE(c.try_next(up));
  EXPECT_EQ(c.abs, kMax - 1);
  ASSERT_TRUE(c.try_next(up));
  EXPECT_EQ(c.abs, kMax);
  ASSERT_TRUE(c.try_next(up));
  EXPECT_EQ(c.abs, -1);

  // A long run of kMin differences runs down to the lower bound.
  std::vector<std::uint8_t> down = {0x05};
  const auto min_diff = hex_bytes("808080808080808080 7f");
  down.insert(down.end(), min_diff.begin(), min_diff.end());
  auto col = Col::load_with(down);
  ASSERT_TRUE(col);
  EXPECT_EQ(col->slabs().get(0)->min(), 0u);
  DeltaCursor d;
  ASSERT_TRUE(d.try_next(down));
  EXPECT_EQ(d.abs, kMin);
  const Model read = items_of(*col);  // wrapping reconstruction, no overflow
  EXPECT_EQ(read.size(), 5u);
  Model batch(5);
  EXPECT_EQ(col->iter().next_n_into(std::span(batch)), 5u);
  EXPECT_EQ(batch, read);
}

// Each slab ends after the run that takes the input it covers to 64 bytes
// or more and starts from the running value there.
TEST(DeltaLoad, CutsAtTheBudget) {
  // Runs 02 81 01: two items of difference 129, three bytes each.
  const auto runs = [](std::size_t n) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), {0x02, 0x81, 0x01});
    return out;
  };
  auto one = DeltaCursor::load(runs(21));  // 63 bytes
  ASSERT_TRUE(one);
  EXPECT_EQ(one->slabs.size(), 1u);

  auto two = DeltaCursor::load(runs(23));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->slabs.size(), 2u);
  EXPECT_EQ(two->slabs[0].len(), 44u);
  EXPECT_EQ(two->slabs[0].abs(), 0);
  EXPECT_EQ(two->slabs[1].len(), 2u);
  EXPECT_EQ(two->slabs[1].abs(), 44 * 129);
  EXPECT_EQ(two->slabs[1].min(), 45u * 129);
  EXPECT_EQ(two->slabs[1].max(), 46u * 129);
  EXPECT_EQ(to_hex(two->slabs[1].bytes()), "028101");

  // A literal cut at the budget gets a header for each part, and the
  // column saves back to the bytes it was loaded from.
  std::vector<std::uint8_t> lit = {0x80, 0x7f};  // a literal of 128 values
  for (int i = 0; i < 128; ++i) lit.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? 3 : 1));
  auto col = Col::load_with(lit);
  ASSERT_TRUE(col);
  EXPECT_GT(col->slabs().len(), 1u);
  EXPECT_EQ(to_hex(col->slabs().get(0)->bytes()).substr(0, 2), "42");
  EXPECT_EQ(to_hex(col->slabs().get(1)->bytes()).substr(0, 2), "40");
  EXPECT_EQ(saved(*col), to_hex(lit));

  auto empty = Col::load_with({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len(), 0u);
  EXPECT_EQ(empty->slabs().len(), 1u);
  std::ostringstream os;
  empty->debug(os);
  EXPECT_NE(os.str().find("counter: 0, _phantom: DeltaCursor }"), std::string::npos) << os.str();
}

// The operation set's loader rejects differences of 2^32 or more (negative
// ones pass); the message is the test's own.
TEST(DeltaLoad, ValueTest) {
  const auto too_large = [](const std::int64_t& d) -> std::optional<std::string> {
    if (d < 4294967296) return std::nullopt;
    return "value too large : " + std::to_string(d);
  };
  const auto load = [&](std::int64_t first) {
    std::vector<std::uint8_t> bytes = {0x7f};
    ulno::base::append_sleb128(bytes, first);
    return DeltaCursor::load_with(bytes, too_large);
  };
  EXPECT_TRUE(load(4294967295));
  EXPECT_TRUE(load(-5));
  auto bad = load(4294967296);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid value: value too large : 4294967296");
  // Null runs are not tested.
  EXPECT_TRUE(DeltaCursor::load_with(hex_bytes("0005"), too_large));
}

// Input whose runs hold no items for 64 bytes or more never makes a slab
// without items: such stretches go with the items that follow, or are
// dropped at the end.
TEST(DeltaLoad, StretchesWithoutItemsMakeNoSlab) {
  const auto zeros = [](std::size_t n) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), {0x00, 0x00});
    return out;
  };
  struct Case {
    std::vector<std::uint8_t> bytes;
    Model items;
  };
  std::vector<Case> cases;
  cases.push_back({zeros(40), {}});
  auto lead = zeros(40);
  lead.insert(lead.end(), {0x7f, 0x05});
  cases.push_back({lead, {5}});
  std::vector<std::uint8_t> mid = {0x7f, 0x05};
  const auto z = zeros(70);
  mid.insert(mid.end(), z.begin(), z.end());
  mid.insert(mid.end(), {0x7f, 0x01, 0x00, 0x00, 0x00, 0x02});
  cases.push_back({mid, {5, 6, std::nullopt, std::nullopt}});
  for (const Case& c : cases) {
    auto col = Col::load_with(c.bytes);
    ASSERT_TRUE(col);
    EXPECT_EQ(items_of(*col), c.items);
    for (std::size_t i = 0; i < col->slabs().len(); ++i) {
      if (col->len() > 0) {
        EXPECT_GT(col->slabs().get(i)->len(), 0u);
      }
    }
  }
}

TEST(DeltaLoad, MalformedInputIsAnError) {
  struct Case {
    const char* hex;
    pack::PackError error;
  };
  using pack::PackError;
  using ulno::base::LebError;
  const Case cases[] = {
      {"7f", PackError::bad_format()},                             // literal longer than the bytes
      {"02", PackError::invalid_number(LebError::UnexpectedEnd)},  // run without its value
      {"00", PackError::invalid_number(LebError::UnexpectedEnd)},  // null run without its count
      {"7c0101", PackError::bad_format()},
      {"03ffffffffffffffffff02", PackError::invalid_number(LebError::TooLarge)},
      {"7f05 00ffffffffffffffffff01 00ffffffffffffffffff01",
       PackError::invalid_number(LebError::TooLarge)},  // item count past 2^64
  };
  for (const Case& c : cases) {
    auto col = Col::load_with(hex_bytes(c.hex));
    ASSERT_FALSE(col) << c.hex;
    EXPECT_EQ(col.error(), c.error) << c.hex << ": " << col.error().debug();
  }
}

TEST(DeltaContains, WorkedExamples) {
  // Differences 1 read after 9: items 10 11 12 13, the cursor at 13.
  DeltaCursor c;
  c.abs = 13;
  const R ones{4, 1};
  EXPECT_EQ(DeltaCursor::contains(c, ones, 12), (PosRange{2, 3}));
  EXPECT_EQ(DeltaCursor::contains(c, ones, 14), std::nullopt);
  EXPECT_EQ(DeltaCursor::contains(c, ones, 0), std::nullopt);
  EXPECT_EQ(DeltaCursor::contains(c, R{5, std::nullopt}, 0), (PosRange{0, 5}));
  EXPECT_EQ(DeltaCursor::contains(c, R{5, std::nullopt}, 13), std::nullopt);
  EXPECT_EQ(DeltaCursor::contains(c, R{3, 0}, 13), (PosRange{0, 3}));
  // The smallest difference: -kMin does not fit, the search still answers.
  c.abs = 5;
  EXPECT_EQ(DeltaCursor::contains(c, R{2, kMin}, 5), (PosRange{1, 2}));
  c.abs = kMin;
  EXPECT_EQ(DeltaCursor::contains(c, R{3, -1}, 1), std::nullopt);

  EXPECT_EQ(_contains_range(10, 2, 5, 13, 18), (PosRange{2, 4}));
  EXPECT_EQ(_contains_range(10, -2, 5, 5, 9), (PosRange{1, 3}));
  EXPECT_EQ(_contains_range(7, 0, 4, 7, 8), (PosRange{0, 4}));
  EXPECT_EQ(_contains_range(7, 1, 0, 0, 100), (PosRange{0, 0}));
  EXPECT_EQ(_contains_range(kMin, -1, 3, kMin, kMax), (PosRange{0, 1}));
  EXPECT_EQ(_contains_range(kMax, -1, 3, kMin, kMax), (PosRange{1, 3}));
  EXPECT_EQ(_contains_range(kMin, kMax, 2, kMin, kMax), (PosRange{0, 2}));
}

__extension__ typedef __int128 Wide;

// The positions of start + i*step (i < count) in [lo, hi), item by item.
PosRange brute_range(std::int64_t start, std::int64_t step, std::uint64_t count, std::int64_t lo,
                     std::int64_t hi) {
  std::uint64_t first = 0, end = 0;
  bool seen = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Wide v = Wide{start} + Wide{step} * static_cast<Wide>(i);
    if (v >= lo && v < hi) {
      if (!seen) first = i;
      seen = true;
      end = i + 1;
    }
  }
  return seen ? PosRange{first, end} : PosRange{0, 0};
}

TEST(DeltaContains, AgainstBruteForce) {
  std::mt19937_64 rng(6205);
  const std::int64_t edges[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
  const auto pick = [&](std::int64_t span) -> std::int64_t {
    if (rng() % 5 == 0) return edges[rng() % 7];
    return static_cast<std::int64_t>(rng() % (2 * span + 1)) - span;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::int64_t start = pick(40);
    const std::int64_t step = rng() % 7 == 0 ? edges[rng() % 7] : pick(6);
    const std::uint64_t count = rng() % 12;
    std::int64_t lo = pick(60);
    std::int64_t hi = pick(60);
    if (rng() % 4 == 0) std::swap(lo, hi);
    EXPECT_EQ(_contains_range(start, step, count, lo, hi), brute_range(start, step, count, lo, hi))
        << start << " " << step << " " << count << " [" << lo << ", " << hi << ")";

    // contains: the run's last item stands at the cursor.
    if (count == 0) continue;
    const Wide last = Wide{start} + Wide{step} * static_cast<Wide>(count - 1);
    if (last < kMin || last > kMax) continue;
    DeltaCursor c;
    c.abs = static_cast<std::int64_t>(last);
    const auto target = static_cast<aggregate::Agg>(rng() % 50);
    const auto want =
        brute_range(start, step, count, target, static_cast<std::int64_t>(target) + 1);
    const auto got = DeltaCursor::contains(c, R{count, step}, target);
    if (target == 0 || want.start == want.end) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, want) << start << " " << step << " " << count << " t=" << target;
    }
  }
}

// Random columns: counters counting up, runs, nulls, jumps and literal
// stretches, some large, some near the 32-bit bounds.
Model random_column(std::mt19937_64& rng) {
  Model out;
  std::int64_t v = static_cast<std::int64_t>(rng() % 100);
  const std::size_t groups = rng() % 40;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint64_t n = 1 + rng() % (rng() % 4 == 0 ? 200 : 6);
    switch (rng() % 5) {
      case 0:
        out.insert(out.end(), n, std::nullopt);
        break;
      case 1: {
        const std::int64_t step = static_cast<std::int64_t>(rng() % 5) - 2;
        for (std::uint64_t i = 0; i < n; ++i) out.push_back(v += step);
        break;
      }
      case 2:
        for (std::uint64_t i = 0; i < n; ++i)
          out.push_back(v = static_cast<std::int64_t>(rng() % 1000) - 100);
        break;
      case 3:
        v = rng() % 2 ? 4294967290 + static_cast<std::int64_t>(rng() % 12)
                      : static_cast<std::int64_t>(rng() % (std::uint64_t{1} << 40));
        out.insert(out.end(), n, v);
        break;
      default:
        for (std::uint64_t i = 0; i < n; ++i) out.push_back(++v);
    }
  }
  return out;
}

// What every delta column must show against its model: the items by next
// and by skips, slab starts that are the running value, no slab without
// items, the positions of values, and a save that is the canonical form.
void check_column(const Col& col, const Model& model, const std::string& canonical,
                  std::mt19937_64& rng) {
  ASSERT_EQ(col.len(), model.size());
  EXPECT_EQ(items_of(col), model);
  EXPECT_EQ(saved(col), canonical);

  // Slabs: items, start values, the positions of a few targets.
  std::uint64_t at = 0;
  std::int64_t running = 0;
  std::vector<aggregate::Agg> targets = {0};
  for (int i = 0; i < 4 && !model.empty(); ++i) {
    const I& v = model[rng() % model.size()];
    if (v && *v > 0 && *v <= 0xffffffffLL) targets.push_back(static_cast<aggregate::Agg>(*v));
  }
  for (std::size_t k = 0; k < col.slabs().len(); ++k) {
    const slab::Slab& s = *col.slabs().get(k);
    if (col.len() > 0) {
      ASSERT_GT(s.len(), 0u);
    }
    EXPECT_EQ(s.abs(), running) << "slab " << k;
    EXPECT_EQ(s.acc(), 0u);
    for (aggregate::Agg t : targets) {
      std::vector<std::uint64_t> want;
      for (std::uint64_t p = at; p < at + s.len(); ++p) {
        if (t == 0 ? !model[p] : (model[p] && *model[p] == static_cast<std::int64_t>(t)))
          want.push_back(p);
      }
      std::vector<std::uint64_t> got;
      RunIterContaining1 it(s, at, t);
      while (auto p = it.next()) got.push_back(*p);
      EXPECT_EQ(got, want) << "slab " << k << " target " << t;
    }
    for (std::uint64_t p = at; p < at + s.len(); ++p) {
      if (model[p]) running = *model[p];
    }
    at += s.len();
  }

  // From a random point: batches of random sizes hold the model's items,
  // and the runs handed out in one go are those next_run hands out.
  {
    const std::uint64_t from = model.empty() ? 0 : rng() % (model.size() + 1);
    auto batches = col.iter_range({from, model.size()});
    auto runs = batches;
    Model got;
    std::vector<I> buf(70);
    while (const std::size_t n = batches.next_n_into(std::span(buf.data(), 1 + rng() % 70))) {
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(got, Model(model.begin() + static_cast<std::ptrdiff_t>(from), model.end()));
    auto by_run = runs;
    std::vector<R> want_runs, got_runs;
    while (auto r = by_run.next_run()) want_runs.push_back(*r);
    runs.for_each_run([&](const R& r) { got_runs.push_back(r); });
    EXPECT_EQ(got_runs, want_runs);
  }

  // Random skips.
  auto it = col.iter();
  std::uint64_t pos = 0;
  while (pos < model.size()) {
    const std::uint64_t n = rng() % 70;
    auto item = it.nth(n);
    pos += n;
    if (pos >= model.size()) {
      EXPECT_FALSE(item);
      break;
    }
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, model[pos]) << pos;
    pos += 1;
  }
}

TEST(DeltaModel, RandomColumnsLoadScanAndSave) {
  std::mt19937_64 rng(6206);
  for (int round = 0; round < 300; ++round) {
    const Model model = random_column(rng);
    std::vector<std::uint8_t> bytes;
    DeltaCursor::encode_unless_empty(bytes, model);
    const std::string canonical = to_hex(bytes);

    auto loaded = Col::load_unless_empty(bytes, model.size());
    ASSERT_TRUE(loaded) << loaded.error().debug();
    check_column(*loaded, model, bytes.empty() && !model.empty() ? saved(*loaded) : canonical, rng);

    // Built from values: the unlocked writer cuts at the budget.
    if (bytes.empty()) continue;
    check_column(Col::from_iter(model), model, canonical, rng);

    // Item by item over the bytes.
    run_iter::CursorIter<DeltaCursor> items(bytes);
    Model read;
    while (auto item = items.next()) {
      ASSERT_TRUE(*item);
      read.push_back(**item);
    }
    EXPECT_EQ(read, model);
  }
}

}  // namespace tressel_delta_test
}  // namespace tressel::delta
