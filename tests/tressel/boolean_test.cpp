// Boolean columns: byte forms, reading counts, loading and its cuts,
// malformed input, and random columns against a vector model with the
// weight queries (true items counted).
#include "tressel/boolean.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/column_query.hpp"
#include "tressel/columndata.hpp"

namespace tressel::boolean {
namespace tressel_boolean_test {

using ulno::base::to_hex;
using ulno_test::hex_bytes;
using Col = columndata::ColumnData<BooleanCursor>;
using Model = std::vector<bool>;
using R = tressel::Run<bool>;

// Encodes the model in the form that always writes bytes and gives hex so results compare as
// strings. An empty model still gets a single false count of 0 ("00").
std::string encoded(const Model& m) {
  std::vector<std::uint8_t> out;
  BooleanCursor::encode(out, m);
  return to_hex(out);
}

// The unless-empty form writes no bytes when the model holds no true item, as the cases below show
// for {} and {false, false}.
std::string encoded_unless_empty(const Model& m) {
  std::vector<std::uint8_t> out;
  BooleanCursor::encode_unless_empty(out, m);
  return to_hex(out);
}

// Drains the column item by item. Boolean columns hold no nulls, so every item must carry a value;
// a null fails the check and is then read as false.
Model items_of(const Col& col) {
  Model out;
  auto it = col.iter();
  while (auto item = it.next()) {
    EXPECT_TRUE(item->has_value());
    out.push_back(item->value_or(false));
  }
  return out;
}

std::string saved(const Col& col) {
  std::vector<std::uint8_t> out;
  col.save_to(out);
  return to_hex(out);
}

TEST(BooleanEncode, ByteForms) {
  struct Case {
    Model values;
    const char* always;
    const char* unless_empty;
  };
  // Counts alternate false, true, false and so on, starting with false, so a leading true run gets
  // a false count of 0. For example {true, true} is 00 02, and {true, false, false, true, true,
  // true} is 00 01 02 03.
  const Case cases[] = {
      {{false, false, true}, "0201", "0201"},
      {{true, true}, "0002", "0002"},
      {{true}, "0001", "0001"},
      {{}, "00", ""},
      {{false, false}, "02", ""},
      {{false, true}, "0101", "0101"},
      {{true, false, false, true, true, true}, "00010203", "00010203"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(c.values), c.always);
    EXPECT_EQ(encoded_unless_empty(c.values), c.unless_empty);
  }
  // The two bytes already in the buffer show that both forms append and return the range they
  // wrote. For the all-false {false} that range is empty at 2..2; for encode it is one byte at
  // 2..3.
  std::vector<std::uint8_t> out(2, 0);
  EXPECT_EQ(BooleanCursor::encode_unless_empty(out, Model{false}), (cursor::ByteRange{2, 2}));
  EXPECT_EQ(BooleanCursor::encode(out, Model{false}), (cursor::ByteRange{2, 3}));
}

TEST(BooleanCursorRead, CountsAlternateAndZeroCountsFlip) {
  struct Case {
    const char* hex;
    std::vector<R> runs;
    aggregate::Acc acc;
  };
  // A count of 0 yields no run but still flips the value. In 020003 the 0 is an empty true count,
  // so both runs are false. acc sums only the true items read.
  const Case cases[] = {
      {"0002", {{2, true}}, 2},
      {"020003", {{2, false}, {3, false}}, 0},
      {"0102", {{1, false}, {2, true}}, 2},
      {"", {}, 0},
      {"000000", {}, 0},
  };
  for (const Case& c : cases) {
    const auto bytes = hex_bytes(c.hex);
    BooleanCursor cur;
    std::vector<R> got;
    while (auto r = cur.next(bytes)) got.push_back(*r);
    EXPECT_EQ(got, c.runs) << c.hex;
    EXPECT_EQ(cur.acc, c.acc) << c.hex;
    // offset ends at the input's end even when every count was zero and no run came out.
    EXPECT_EQ(cur.offset, bytes.size());
  }
  // An empty column of n items is a single false count n; zero items gives no bytes at all.
  EXPECT_EQ(to_hex(BooleanCursor::init_empty(3).bytes()), "03");
  EXPECT_EQ(BooleanCursor::init_empty(3).len(), 3u);
  EXPECT_EQ(BooleanCursor::init_empty(0).byte_len(), 0u);
  EXPECT_EQ(items_of(Col::init_empty(2)), (Model{false, false}));
  // Absent bytes together with a length load as that many false items.
  auto absent = Col::load_unless_empty({}, 4);
  ASSERT_TRUE(absent);
  EXPECT_EQ(items_of(*absent), Model(4, false));
}

// A slab is cut in front of the false count, or after the true count, that
// takes the input since the last cut to 64 bytes or more; every slab starts
// with a false count.
TEST(BooleanLoad, CutsOnlyWhereAFalseCountBegins) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> slabs;
  };
  std::vector<Case> cases;
  {
    // 64 counts of 1 alternate false and true, so the count at index 63 is a true count that
    // reaches the 64-byte mark. The cut goes after it, and 05 opens the second slab as a false
    // count.
    std::vector<std::uint8_t> b(64, 0x01);  // the 64th count is a true count
    b.push_back(0x05);
    cases.push_back({b, {std::string(128, '0'), "05"}});
    // Builds "0101…01" for the first slab by setting every odd hex digit to 1.
    for (std::size_t i = 0; i < 64; ++i) cases.back().slabs[0][2 * i + 1] = '1';
  }
  {
    std::vector<std::uint8_t> b(62, 0x01);
    // 80 01 is one two-byte count at even index 62, so it is a false count. Because it would take
    // the slab to 64 bytes, the cut goes in front of it rather than after.
    b.insert(b.end(), {0x80, 0x01, 0x02});  // a two-byte false count at 62
    std::string first;
    for (int i = 0; i < 62; ++i) first += "01";
    cases.push_back({b, {first, "800102"}});
  }
  for (const Case& c : cases) {
    auto col = BooleanCursor::load(c.bytes);
    ASSERT_TRUE(col) << col.error().debug();
    ASSERT_EQ(col->slabs.size(), c.slabs.size());
    for (std::size_t i = 0; i < c.slabs.size(); ++i) {
      EXPECT_EQ(to_hex(col->slabs[i].bytes()), c.slabs[i]);
    }
  }
  auto empty = Col::load_with({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len(), 0u);
  // Even an empty load keeps one slab.
  EXPECT_EQ(empty->slabs().len(), 1u);
}

// Stretches of counts of 0 hold no items; they never make a slab of their
// own (64 zero bytes used to cut one and then fail the slab check).
TEST(BooleanLoad, ZeroCountsMakeNoEmptySlab) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    Model items;
  };
  std::vector<Case> cases;
  cases.push_back({std::vector<std::uint8_t>(64, 0), {}});
  cases.push_back({std::vector<std::uint8_t>(200, 0), {}});
  std::vector<std::uint8_t> lead(64, 0);
  // 64 zeros are an even number of flips, so the next count is again a false one: 3 false, then 2
  // true.
  lead.insert(lead.end(), {0x03, 0x02});
  cases.push_back({lead, {false, false, false, true, true}});
  std::vector<std::uint8_t> mid = {0x03};
  // 03 is a false count, so the 70 zeros after it flip 70 times and 02 lands on index 71, a true
  // count.
  mid.insert(mid.end(), 70, 0);
  mid.push_back(0x02);
  cases.push_back({mid, {false, false, false, true, true}});
  for (const Case& c : cases) {
    auto col = Col::load_with(c.bytes);
    ASSERT_TRUE(col) << col.error().debug();
    EXPECT_EQ(items_of(*col), c.items);
    // Only a column with items is required to have every slab hold some.
    for (std::size_t i = 0; i < col->slabs().len() && col->len() > 0; ++i) {
      EXPECT_GT(col->slabs().get(i)->len(), 0u);
    }
  }
}

TEST(BooleanLoad, MalformedInputIsAnError) {
  using pack::PackError;
  using ulno::base::LebError;
  struct Case {
    const char* hex;
    PackError error;
  };
  // A count cut off before its last byte gives UnexpectedEnd. A count larger than the decoder
  // accepts gives TooLarge, also when valid counts follow it or when it sits in true-count
  // position after a leading 00.
  const Case cases[] = {
      {"0380", PackError::invalid_number(LebError::UnexpectedEnd)},
      {"ffffffffffffffffff02", PackError::invalid_number(LebError::TooLarge)},
      {"ffffffffffffffffff01 0001", PackError::invalid_number(LebError::TooLarge)},
      {"00 ffffffffffffffffff01 00 01", PackError::invalid_number(LebError::TooLarge)},
  };
  for (const Case& c : cases) {
    auto col = Col::load_with(hex_bytes(c.hex));
    ASSERT_FALSE(col) << c.hex;
    EXPECT_EQ(col.error(), c.error) << c.hex << ": " << col.error().debug();
    BooleanCursor cur;
    const auto bytes = hex_bytes(c.hex);
    bool failed = false;
    // The bare cursor must fail on its own within four reads, whichever count position the bad
    // bytes occupy.
    for (int i = 0; i < 4 && !failed; ++i) failed = !cur.try_next(bytes).has_value();
    EXPECT_TRUE(failed) << c.hex;
  }
}

TEST(BooleanQuery, TrueItemsAreTheWeight) {
  const Col col = Col::from_iter(Model{false, true, true, false, true});
  auto it = col.iter();
  // With false, true, true, false, true, two true items are passed and the move stops in front of
  // the third true, at position 4.
  EXPECT_EQ(it.advance_acc_by(2), 4u);
  EXPECT_EQ(it.next(), std::optional<bool>(true));
  auto neg = col.iter();
  // Because the weight is clamped to 0, the move passes only the leading false and stands before
  // the first true.
  EXPECT_EQ(neg.advance_acc_by(std::int32_t{-3}), 1u);  // as 0: past the leading false
  EXPECT_EQ(neg.advance_acc_by(std::int32_t{1}), 1u);

  const Col other = Col::from_iter(Model{true, false, true, true});
  // true, false, true, true has 2 trues in [0,3), and the item at 3 is true. The single slab's acc
  // is the column's total of 3.
  const auto d = column_query::get_acc_delta(other, 0, 3);
  EXPECT_EQ(d.acc, 2u);
  EXPECT_EQ(d.item, std::optional<bool>(true));
  EXPECT_EQ(other.slabs().get(0)->acc(), 3u);
}

// The slab writer opens every boolean slab with a false count: a true run
// (or a copy beginning with one) that would open a slab gets a count 0.
TEST(BooleanWriter, SlabsOpenWithAFalseCount) {
  using Writer = slab::writer::SlabWriter<bool>;
  {
    Writer w(64, false);
    // A true run that opens the slab gets a false count of 0 in front: 00 03.
    w.flush_bool_run(3, true);
    const auto slabs = std::move(w).finish();
    ASSERT_EQ(slabs.size(), 1u);
    EXPECT_EQ(to_hex(slabs[0].bytes()), "0003");
    EXPECT_EQ(slabs[0].len(), 3u);
    EXPECT_EQ(slabs[0].acc(), 3u);
  }
  {
    Writer w(64, false);
    w.flush_bool_run(2, false);
    w.flush_bool_run(3, true);
    const auto slabs = std::move(w).finish();
    ASSERT_EQ(slabs.size(), 1u);
    EXPECT_EQ(to_hex(slabs[0].bytes()), "0203");
  }
  {
    // A copy that begins with a true run, into a fresh slab after a cut.
    const auto src = hex_bytes("0504");
    Writer v(2, false);
    v.flush_bool_run(1000, false);  // two bytes: the slab closes
    // The copied true count of 4 opens the second slab, so the writer puts a 0 in front of it,
    // giving 00 04 with acc 4.
    v.copy(src, 1, 2, 0, 4, 4, true);
    const auto slabs = std::move(v).finish();
    ASSERT_EQ(slabs.size(), 2u);
    EXPECT_EQ(to_hex(slabs[1].bytes()), "0004");
    EXPECT_EQ(slabs[1].acc(), 4u);
  }
}

Model random_column(std::mt19937_64& rng) {
  Model out;
  // Draws up to 79 groups of 1 to 3 items, or 1 to 300 items one time in five. The value flips
  // between groups three times in four, so neighbouring groups of one value merge into longer
  // runs.
  const std::size_t groups = rng() % 80;
  bool v = rng() % 2;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint64_t n = 1 + rng() % (rng() % 5 == 0 ? 300 : 3);
    out.insert(out.end(), n, v);
    v = rng() % 4 != 0 ? !v : v;
  }
  return out;
}

// Position reached from p by advance_acc_by(n): just before the (n+1)-th
// true item at or after p, else the end.
std::uint64_t model_advance(const Model& m, std::uint64_t p, std::uint64_t n) {
  // For example, with m = false, true, true, p = 0 and n = 1, position 1 uses up n and position 2
  // is returned.
  for (; p < m.size(); ++p) {
    if (m[p]) {
      if (n == 0) return p;
      --n;
    }
  }
  return m.size();
}

void check_column(const Col& col, const Model& model, std::mt19937_64& rng) {
  ASSERT_EQ(col.len(), model.size());
  EXPECT_EQ(items_of(col), model);
  // Only a nonempty model compares the saved bytes with encode's always form.
  if (!model.empty()) {
    EXPECT_EQ(saved(col), encoded(model));
  }

  std::uint64_t at = 0;
  // Walks the slabs in order, with at holding each slab's first item, so each slab's acc can be
  // checked against the true items in its span of the model. min and max must stay 0 for booleans.
  for (std::size_t k = 0; k < col.slabs().len(); ++k) {
    const slab::Slab& s = *col.slabs().get(k);
    if (!model.empty()) {
      ASSERT_GT(s.len(), 0u);
    }
    std::uint64_t trues = 0;
    for (std::uint64_t p = at; p < at + s.len(); ++p) trues += model[p];
    EXPECT_EQ(s.acc(), trues) << "slab " << k;
    EXPECT_EQ(s.min(), 0u);
    EXPECT_EQ(s.max(), 0u);
    at += s.len();
  }

  for (int q = 0; q < 20 && !model.empty(); ++q) {
    // p, i1 and i2 may equal the length, which tests moves and ranges that reach the end, where
    // the item is nullopt.
    const std::uint64_t p = rng() % (model.size() + 1);
    const std::uint64_t n = rng() % 40;
    auto it = col.iter();
    it.advance_to(p);
    // advance_acc_by returns how far it moved, so p plus that distance must land where the model
    // says.
    EXPECT_EQ(p + it.advance_acc_by(n), model_advance(model, p, n)) << p << " +" << n;

    std::uint64_t i1 = rng() % (model.size() + 1);
    std::uint64_t i2 = rng() % (model.size() + 1);
    if (i1 > i2) std::swap(i1, i2);
    std::uint64_t trues = 0;
    for (std::uint64_t i = i1; i < i2; ++i) trues += model[i];
    const auto d = column_query::get_acc_delta(col, i1, i2);
    EXPECT_EQ(d.acc, trues);
    EXPECT_EQ(d.item, i2 < model.size() ? std::optional<bool>(model[i2]) : std::nullopt);

    auto skip = col.iter();
    const std::uint64_t k = rng() % model.size();
    EXPECT_EQ(skip.nth(k), std::optional<std::optional<bool>>(model[k]));
  }
}

TEST(BooleanModel, RandomColumnsLoadScanQueryAndSave) {
  // A fixed seed keeps any failure reproducible.
  std::mt19937_64 rng(6206);
  int true_first = 0;
  for (int round = 0; round < 300; ++round) {
    const Model model = random_column(rng);
    std::vector<std::uint8_t> bytes;
    // Each model is checked three ways: loaded from the unless-empty form (no bytes for an
    // all-false model, with the length given separately), loaded from the always form, and built
    // from the items.
    BooleanCursor::encode_unless_empty(bytes, model);
    auto loaded = Col::load_unless_empty(bytes, model.size());
    ASSERT_TRUE(loaded) << loaded.error().debug();
    check_column(*loaded, model, rng);

    std::vector<std::uint8_t> always;
    BooleanCursor::encode(always, model);
    auto col = Col::load_with(always);
    ASSERT_TRUE(col);
    check_column(*col, model, rng);

    const Col built = Col::from_iter(model);
    check_column(built, model, rng);
    for (std::size_t k = 1; k < built.slabs().len(); ++k) {
      // A later slab whose first byte is 0 opens with a false count of 0, so it begins with a true
      // run.
      true_first += built.slabs().get(k)->bytes()[0] == 0;
    }
  }
  // The writer's cuts did open slabs with true runs (behind a count 0).
  EXPECT_GT(true_first, 0);
}

}  // namespace tressel_boolean_test
}  // namespace tressel::boolean
