// Raw value columns: loading, the absent column, the value reader with its
// errors and bounds, and random columns of values against a vector model.
#include "tressel/raw.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <ranges>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/columndata.hpp"

namespace tressel::raw {
namespace tressel_raw_test {

using ulno::base::to_hex;
using ulno_test::hex_bytes;
using ulno_test::Vec;
using Col = columndata::ColumnData<RawCursor>;
using Value = std::optional<ByteString>;

Value value(const Vec& v) {
  return ByteString{v};
}

// A column of the given slabs, each holding its bytes as items.
Col column_of(const std::vector<Vec>& slabs) {
  cursor::LoadedColumn loaded;
  for (const Vec& s : slabs) {
    loaded.slabs.push_back(slab::Slab::make(s, s.size(), 0, 0));
    loaded.len += s.size();
  }
  return Col::from_loaded(std::move(loaded));
}

std::string read_hex(RawValueReader& r, std::size_t n) {
  auto got = r.read(n);
  if (!got) return std::string(debug(got.error()));
  return to_hex(*got);
}

TEST(RawReadError, Texts) {
  EXPECT_EQ(message(ReadRawError::CrossBoundary), "attempted to read across slab boundaries");
  EXPECT_EQ(message(ReadRawError::EndOfData), "attempted to read past end of data");
  EXPECT_EQ(debug(ReadRawError::CrossBoundary), "CrossBoundary");
  EXPECT_EQ(debug(ReadRawError::EndOfData), "EndOfData");
}

TEST(RawColumn, ValuesBackToBack) {
  const Vec ab = {0x61, 0x62}, empty, xyz = {0x78, 0x79, 0x7a};
  const std::vector<Value> values = {value(ab), std::nullopt, value(empty), value(xyz)};
  const Col col = Col::from_iter(values);
  EXPECT_EQ(col.len(), 5u);
  std::vector<std::uint8_t> out;
  col.save_to(out);
  EXPECT_EQ(to_hex(out), "616278797a");

  std::vector<std::uint8_t> plain = {0xff};
  RawState state;
  std::uint64_t n = 0;
  for (const Value& v : values) n += state.append(plain, v);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(to_hex(plain), "ff616278797a");

  RawValueReader r(col.slabs());
  EXPECT_EQ(read_hex(r, 2), "6162");
  EXPECT_EQ(read_hex(r, 0), "");
  EXPECT_EQ(read_hex(r, 0), "");
  EXPECT_EQ(read_hex(r, 3), "78797a");
  EXPECT_EQ(r.pos(), 5u);
  EXPECT_EQ(read_hex(r, 1), "EndOfData");
}

TEST(RawColumn, LoadIsOneSlab) {
  const Vec big(5000, 0x5a);
  auto col = Col::load_unless_empty(big, 5000);
  ASSERT_TRUE(col);
  EXPECT_EQ(col->len(), 5000u);
  EXPECT_EQ(col->slabs().len(), 1u);

  auto none = Col::load_unless_empty({}, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->len(), 0u);
  EXPECT_EQ(none->slabs().len(), 1u);
  EXPECT_EQ(none->slabs().get(0)->byte_len(), 0u);
}

// An absent raw column has no bytes, so it can only be a column of 0
// items: a positive expected length is an error, never a filler of that
// many bytes (whose byte count would not match its len).
TEST(RawColumn, AbsentColumnWithALengthIsInvalid) {
  struct Case {
    Vec bytes;
    std::uint64_t len;
    const char* message;
  };
  const Case cases[] = {
      {{}, 5, "invalid load length len=0, expected=5"},
      {{},
       std::numeric_limits<std::uint64_t>::max(),
       "invalid load length len=0, expected=18446744073709551615"},
      {{1, 2, 3}, 5, "invalid load length len=3, expected=5"},
      {{1, 2, 3}, 2, "invalid load length len=3, expected=2"},
  };
  for (const Case& c : cases) {
    auto col = Col::load_unless_empty(c.bytes, c.len);
    ASSERT_FALSE(col) << c.len;
    EXPECT_EQ(col.error().message(), c.message);
  }
}

// Values handed out as owned temporaries (a sequence that builds each value
// as it is read, as number values are made) die before the writer serialises
// the column; the writer must have taken their bytes when they came in.
TEST(RawColumn, OwnedTemporaryValuesAreTakenAsTheyArrive) {
  // Value k: 30 + k bytes of 0xk0, or null for k == 2.
  const auto made = [](int k) -> std::optional<Vec> {
    if (k == 2) return std::nullopt;
    return Vec(static_cast<std::size_t>(30 + k), static_cast<std::uint8_t>(k << 4));
  };
  const auto owned = std::views::iota(1, 5) | std::views::transform(made);
  Vec want;
  for (int k : {1, 3, 4}) want.insert(want.end(), static_cast<std::size_t>(30 + k), k << 4);

  const Col built = Col::from_iter(owned);
  std::vector<std::uint8_t> out;
  built.save_to(out);
  EXPECT_EQ(out, want);

  // Into the middle of a column, deleting one byte there: ab | values | d.
  Col col = *Col::load_unless_empty(hex_bytes("61 62 63 64"), 4);
  col.splice(2, 1, owned);
  out.clear();
  col.save_to(out);
  EXPECT_EQ(to_hex(out), "6162" + to_hex(want) + "64");
  EXPECT_EQ(col.len(), want.size() + 3);
}

TEST(RawValueReader, SlabBordersAndEnds) {
  {
    const Col col = column_of({});  // one empty slab
    RawValueReader r(col.slabs());
    EXPECT_EQ(read_hex(r, 0), "");
    EXPECT_EQ(read_hex(r, 1), "CrossBoundary");
    EXPECT_EQ(read_hex(r, 1), "EndOfData");
  }
  const Col col = column_of({hex_bytes("0102030405"), hex_bytes("060708090a")});
  {
    RawValueReader r(col.slabs());
    EXPECT_EQ(read_hex(r, 3), "010203");
    EXPECT_EQ(read_hex(r, 3), "CrossBoundary");
    EXPECT_EQ(read_hex(r, 2), "0607");  // goes on at the next slab
  }
  {
    RawValueReader r(col.slabs());
    EXPECT_EQ(read_hex(r, 5), "0102030405");
    EXPECT_EQ(r.current(), nullptr);
    EXPECT_EQ(read_hex(r, 5), "060708090a");
    EXPECT_EQ(read_hex(r, 1), "EndOfData");
  }
  {
    RawValueReader r(col.slabs());
    r.jump_to(7);
    EXPECT_EQ(r.current(), col.slabs().get(1));
    EXPECT_EQ(r.offset(), 2u);
    EXPECT_EQ(r.pos(), 7u);
    EXPECT_EQ(read_hex(r, 3), "08090a");
    r.jump_to(5);
    EXPECT_EQ(read_hex(r, 1), "06");
  }
}

// Bounds that a sum could wrap: a huge length after an offset, and jumps
// to or far past the end.
TEST(RawValueReader, HugeLengthsAndPositionsFailCleanly) {
  const Col col = column_of({hex_bytes("0102030405"), hex_bytes("060708090a")});
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::uint64_t jump;
    std::size_t length;
    const char* result;
    const char* then;  // a read of 1 after it
  };
  const Case cases[] = {
      {2, kHuge, "CrossBoundary", "06"},
      {2, kHuge - 1, "CrossBoundary", "06"},
      {7, kHuge - 6, "CrossBoundary", "EndOfData"},
      {10, 1, "CrossBoundary", "EndOfData"},
      {11, 1, "CrossBoundary", "EndOfData"},
      {std::numeric_limits<std::uint64_t>::max(), 1, "CrossBoundary", "EndOfData"},
      {std::numeric_limits<std::uint64_t>::max(), kHuge, "CrossBoundary", "EndOfData"},
      {10, 0, "", "CrossBoundary"},
  };
  for (const Case& c : cases) {
    RawValueReader r(col.slabs());
    r.jump_to(c.jump);
    EXPECT_EQ(read_hex(r, c.length), c.result) << c.jump << " " << c.length;
    EXPECT_EQ(read_hex(r, 1), c.then) << c.jump << " " << c.length;
  }
}

// Random values, null and empty ones among them, some past the slab budget.
std::vector<std::optional<Vec>> random_values(std::mt19937_64& rng) {
  std::vector<std::optional<Vec>> out;
  const std::size_t n = rng() % 60;
  for (std::size_t i = 0; i < n; ++i) {
    switch (rng() % 5) {
      case 0:
        out.push_back(std::nullopt);
        break;
      case 1:
        out.push_back(Vec{});
        break;
      default: {
        const std::size_t len = rng() % 8 == 0 ? 1 + rng() % 5000 : 1 + rng() % 40;
        Vec v(len);
        for (auto& b : v) b = static_cast<std::uint8_t>(rng());
        out.push_back(std::move(v));
      }
    }
  }
  return out;
}

void check_reads(const Col& col, const std::vector<std::optional<Vec>>& model,
                 std::mt19937_64& rng) {
  RawValueReader r(col.slabs());
  std::vector<std::uint64_t> starts;
  std::uint64_t at = 0;
  for (const auto& v : model) {
    starts.push_back(at);
    const std::size_t n = v ? v->size() : 0;
    auto got = r.read(n);
    ASSERT_TRUE(got) << debug(got.error());
    EXPECT_EQ(Vec(got->begin(), got->end()), v.value_or(Vec{}));
    at += n;
  }
  EXPECT_EQ(r.pos(), col.len());
  for (int q = 0; q < 10 && !model.empty(); ++q) {
    const std::size_t i = rng() % model.size();
    RawValueReader j(col.slabs());
    j.jump_to(starts[i]);
    auto got = j.read(model[i] ? model[i]->size() : 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(Vec(got->begin(), got->end()), model[i].value_or(Vec{}));
  }
}

TEST(RawModel, RandomValuesWriteReadAndSave) {
  std::mt19937_64 rng(6207);
  int multi = 0;
  for (int round = 0; round < 200; ++round) {
    const auto model = random_values(rng);
    std::vector<Value> values;
    Vec all;
    for (const auto& v : model) {
      values.push_back(v ? value(*v) : std::nullopt);
      if (v) all.insert(all.end(), v->begin(), v->end());
    }
    const Col col = Col::from_iter(values);
    ASSERT_EQ(col.len(), all.size());
    multi += col.slabs().len() > 1;
    for (std::size_t k = 0; k < col.slabs().len(); ++k) {
      const slab::Slab& s = *col.slabs().get(k);
      EXPECT_EQ(s.byte_len(), s.len());
      if (col.len() > 0) {
        EXPECT_GT(s.len(), 0u);
      }
    }
    check_reads(col, model, rng);

    std::vector<std::uint8_t> saved;
    col.save_to(saved);
    EXPECT_EQ(saved, all);
    auto loaded = Col::load_unless_empty(saved, all.size());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->slabs().len(), 1u);
    check_reads(*loaded, model, rng);

    // Item by item, a byte per item.
    if (all.size() < 200) {
      Vec bytes;
      auto it = loaded->iter();
      while (auto item = it.next()) {
        ASSERT_TRUE(*item);
        ASSERT_EQ((*item)->bytes.size(), 1u);
        bytes.push_back((*item)->bytes[0]);
      }
      EXPECT_EQ(bytes, all);
    }
  }
  EXPECT_GT(multi, 0);
}

}  // namespace tressel_raw_test
}  // namespace tressel::raw
