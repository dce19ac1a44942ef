// Slab storage: bytes shared by reference count, whether each slab has a
// buffer of its own or a loaded column keeps its slabs in one buffer.
#include "tressel/slab/slab.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tressel/rle.hpp"

namespace tressel::slab {
namespace tressel_slab_test {

// Copies the bytes out of the slab, so the tests can still compare them after the slab and its
// buffer are gone.
std::vector<std::uint8_t> bytes_of(const Slab& s) {
  const auto b = s.bytes();
  return {b.begin(), b.end()};
}

TEST(Slab, EmptySlabHasNoBuffer) {
  const Slab s;
  EXPECT_EQ(s.buffer(), nullptr);
  EXPECT_EQ(s.byte_len(), 0u);
  EXPECT_TRUE(s.bytes().empty());
  // A slab made with no bytes gets no buffer even when it counts 3 items, so the item count is not
  // tied to the byte count.
  EXPECT_EQ(Slab::make({}, 3, 0, 0).buffer(), nullptr);
}

TEST(Slab, CopiesShareBytesThatOutliveTheOriginal) {
  // The arguments are bytes, item count, acc and abs; the values 3, 6 and -1 are each read back
  // below from the copy.
  std::optional<Slab> a = Slab::make({1, 2, 3}, 3, 6, -1);
  Slab b = *a;
  EXPECT_EQ(a->buffer(), b.buffer());
  // Dropping the original must not free the bytes, since the copy still holds its share of the
  // count.
  a.reset();
  EXPECT_EQ(bytes_of(b), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(b.len(), 3u);
  EXPECT_EQ(b.acc(), 6u);
  EXPECT_EQ(b.abs(), -1);

  Slab c = std::move(b);
  EXPECT_EQ(b.buffer(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(bytes_of(c), (std::vector<std::uint8_t>{1, 2, 3}));
  const Slab& alias = c;
  // Assigning through a reference to itself must not release the buffer before taking it again.
  c = alias;  // self-assignment keeps the bytes
  EXPECT_EQ(bytes_of(c), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Slab, PoolKeepsNumbersAndBytesInOneBuffer) {
  std::vector<Slab> slabs = {Slab::make({7, 1}, 7, 7, 0), Slab(),
                             Slab::make({3, 5, 0, 2}, 5, 15, 4), Slab::make({0x7f, 9}, 1, 9, 0)};
  // Bounds are set before pooling so that the checks below show pool_bytes carries min and max
  // over with the other numbers.
  slabs[2].set_min_max(5, 5);
  std::vector<std::vector<std::uint8_t>> before;
  for (const Slab& s : slabs) before.push_back(bytes_of(s));
  // Pooling moves each slab's bytes into a shared buffer. The copies taken just before let each
  // slab be checked for unchanged contents.
  pool_bytes(slabs);
  EXPECT_NE(slabs[0].buffer(), nullptr);
  EXPECT_EQ(slabs[1].buffer(), nullptr);
  EXPECT_NE(slabs[2].buffer(), slabs[0].buffer());  // the empty slab splits the runs
  EXPECT_EQ(slabs[2].buffer(), slabs[3].buffer());
  for (std::size_t i = 0; i < slabs.size(); ++i) EXPECT_EQ(bytes_of(slabs[i]), before[i]) << i;
  EXPECT_EQ(slabs[2].len(), 5u);
  EXPECT_EQ(slabs[2].acc(), 15u);
  EXPECT_EQ(slabs[2].abs(), 4);
  EXPECT_EQ(slabs[2].min(), 5u);
  EXPECT_EQ(slabs[2].max(), 5u);

  // One slab of a pooled column keeps the shared bytes alive on its own.
  Slab last = slabs[3];
  slabs.clear();
  EXPECT_EQ(bytes_of(last), (std::vector<std::uint8_t>{0x7f, 9}));
}

TEST(Slab, DebugForms) {
  Slab filled = Slab::make({0x7e, 1, 2}, 2, 3, -7);
  // A max of 4294967295 checks that the full 32-bit value prints in decimal. A bound of 0 prints
  // as Agg(None).
  filled.set_min_max(1, 4294967295u);
  struct Case {
    std::string got, want;
  };
  // SlabWeight::alloc takes pos from the slab's item count (2), not from its 3 bytes.
  const Case cases[] = {
      {aggregate::debug_agg(0), "Agg(None)"},
      {aggregate::debug_agg(5), "Agg(Some(5))"},
      {aggregate::debug_acc(0), "Acc(0)"},
      {aggregate::debug_acc(18446744073709551615u), "Acc(18446744073709551615)"},
      {Slab().debug(),
       "Slab { data: [], len: 0, acc: Acc(0), min: Agg(None), max: Agg(None), abs: 0 }"},
      {filled.debug(),
       "Slab { data: [126, 1, 2], len: 2, acc: Acc(3), min: Agg(Some(1)), max: "
       "Agg(Some(4294967295)), abs: -7 }"},
      {SlabWeight{}.debug(), "SlabWeight { pos: 0, acc: Acc(0), min: Agg(None), max: Agg(None) }"},
      {SlabWeight::alloc(filled).debug(),
       "SlabWeight { pos: 2, acc: Acc(3), min: Agg(Some(1)), max: Agg(Some(4294967295)) }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Slab, LoadedColumnSharesOneBuffer) {
  std::vector<std::optional<std::uint64_t>> items;
  for (std::uint64_t i = 1; i <= 300; ++i) items.emplace_back(i);
  std::vector<std::uint8_t> bytes;
  rle::UintCursor::encode_unless_empty(bytes, items);
  std::optional<cursor::LoadedColumn> col;
  {
    // The load result lives only in this block, so afterwards the column in col is the only holder
    // of the slabs.
    auto loaded = rle::UintCursor::load(bytes);
    ASSERT_TRUE(loaded) << loaded.error().debug();
    col = std::move(*loaded);
  }
  // More than two slabs means slab 1 is a middle one, neither first nor last.
  ASSERT_GT(col->slabs.size(), 2u);
  for (const Slab& s : col->slabs) EXPECT_EQ(s.buffer(), col->slabs[0].buffer());
  const Slab mid = col->slabs[1];
  const auto want = bytes_of(mid);
  // Resetting col drops every other slab. The copied middle slab alone must keep the shared buffer
  // alive.
  col.reset();
  EXPECT_EQ(bytes_of(mid), want);
}

}  // namespace tressel_slab_test
}  // namespace tressel::slab
