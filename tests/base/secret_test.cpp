// The wiping containers: Zeroizing's growth, resize, move and clone, that
// every block it gives back is all zeros, and Key32's wipe on move.
//
// This program replaces the global operator new and delete so that it can
// look at a watched block at the moment it is freed.
#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace base_secret_test {

// Describes one watched block: its address, its size in bytes, and what observe_free saw when the
// block was released.
struct Watch {
  const void* block = nullptr;
  std::size_t bytes = 0;
  bool freed = false;
  bool was_zero = false;
};
// The watch is global so the replaced operator delete, which takes no context, can reach it.
Watch g_watch;

// Runs inside every replaced delete before free. It acts only on the watched block, scanning its
// recorded bytes while they are still readable. It then clears block so a later allocation at the
// same address is not taken for the watched one.
void observe_free(void* p) noexcept {
  if (p == nullptr || p != g_watch.block) return;
  const auto* b = static_cast<const unsigned char*>(p);
  g_watch.was_zero = std::all_of(b, b + g_watch.bytes, [](unsigned char c) { return c == 0; });
  g_watch.freed = true;
  g_watch.block = nullptr;
}

}  // namespace base_secret_test

// GCC sees the free() below inlined into callers of new and takes it for a
// mismatch; here malloc and free are the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  // malloc(0) may return null, which would read as a failure, so zero-size requests ask for one
  // byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Both the unsized and the sized delete inspect the block. Deletes that pass a size would
// otherwise skip the check.
void operator delete(void* p) noexcept {
  base_secret_test::observe_free(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  base_secret_test::observe_free(p);
  std::free(p);
}

namespace ulno::base {
namespace base_secret_test {

using ::base_secret_test::g_watch;
using ::base_secret_test::Watch;

// Records the whole capacity, not just the size, so bytes past the last element must be zero too.
// It also resets freed and was_zero.
template <class T>
void watch(const Zeroizing<T>& z) {
  g_watch = Watch{z.data(), z.capacity() * sizeof(T), false, false};
}

std::vector<std::uint8_t> contents(const SecretBytes& s) {
  return {s.begin(), s.end()};
}

// Builds a SecretBytes holding n copies of byte, copied from a vector through a span. The release
// test below asserts that its capacity equals its size.
SecretBytes filled(std::size_t n, std::uint8_t byte) {
  const std::vector<std::uint8_t> src(n, byte);
  return SecretBytes(std::span<const std::uint8_t>(src));
}

// Every case must release the original block. A full buffer (16 of 16) forces reserve, resize,
// append and push_back onto a new block, while clear, move-assignment and reset free it directly.
// was_zero then shows the block was wiped first.
TEST(Zeroizing, EveryReleasedBlockIsAllZeros) {
  const struct {
    const char* name;
    std::function<void(std::optional<SecretBytes>&)> release;
  } cases[] = {
      {"reserve", [](auto& s) { s->reserve(s->capacity() * 4); }},
      {"resize past capacity", [](auto& s) { s->resize(s->capacity() + 1); }},
      {"append past capacity", [](auto& s) { s->append(contents(*s)); }},
      {"push_back past capacity", [](auto& s) { s->push_back(1); }},
      {"clear", [](auto& s) { s->clear(); }},
      {"move-assign onto it", [](auto& s) { *s = filled(3, 0x11); }},
      {"destruction", [](auto& s) { s.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh buffer is made for each case. It is held in an optional so the destruction case can
    // end it with reset.
    std::optional<SecretBytes> s = filled(16, 0xa5);
    ASSERT_EQ(s->size(), s->capacity());  // full, so any growth moves it
    watch(*s);
    c.release(s);
    EXPECT_TRUE(g_watch.freed);
    EXPECT_TRUE(g_watch.was_zero);
  }
}

// Five char32_t take 20 bytes, and watch checks capacity times 4 bytes, so wiping only 5 bytes
// would leave non-zero bytes behind. The contents must still arrive intact in the new block.
TEST(Zeroizing, WipesWholeElementsOfWiderTypes) {
  Zeroizing<char32_t> z(5);
  std::fill(z.begin(), z.end(), U'\U0010FFFF');
  watch(z);
  z.reserve(64);
  EXPECT_TRUE(g_watch.freed);
  EXPECT_TRUE(g_watch.was_zero);
  EXPECT_EQ(z.size(), 5u);
  EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](char32_t c) { return c == U'\U0010FFFF'; }));
}

// A default SecretBytes owns no block. Twenty push_backs plus three appended bytes make 23
// elements, which must survive every regrowth and reserve(1000) in order.
TEST(Zeroizing, GrowthKeepsContents) {
  SecretBytes s;
  EXPECT_EQ(s.data(), nullptr);
  for (std::uint8_t i = 0; i < 20; ++i) s.push_back(i);
  const std::vector<std::uint8_t> more = {0xf0, 0xf1, 0xf2};
  s.append(more);
  s.reserve(1000);
  ASSERT_EQ(s.size(), 23u);
  EXPECT_GE(s.capacity(), 1000u);
  for (std::uint8_t i = 0; i < 20; ++i) EXPECT_EQ(s[i], i);
  EXPECT_EQ(s[22], 0xf2);
}

// Shrinking keeps the block (capacity stays 8), so the dropped bytes 3 to 7 are still readable
// through data() and must be zero. Growing back to 6 and then 12 shows that new elements start at
// zero, not at the old 0x77.
TEST(Zeroizing, ResizeZeroesNewAndWipesDroppedElements) {
  SecretBytes s = filled(8, 0x77);
  s.resize(3);
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(s.capacity(), 8u);
  // The dropped elements are still inside the block: they must be zero.
  for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(s.data()[i], 0) << i;
  s.resize(6);
  EXPECT_EQ(contents(s), (std::vector<std::uint8_t>{0x77, 0x77, 0x77, 0, 0, 0}));
  s.resize(12);
  EXPECT_EQ(s.size(), 12u);
  EXPECT_TRUE(std::all_of(s.begin() + 3, s.end(), [](std::uint8_t b) { return b == 0; }));
}

// Default, zero-count and empty-span construction, and clear, all leave no block, with size and
// capacity 0.
TEST(Zeroizing, EmptyBuffersOwnNothing) {
  EXPECT_EQ(SecretBytes().data(), nullptr);
  EXPECT_EQ(SecretBytes(std::size_t{0}).data(), nullptr);
  EXPECT_EQ(SecretBytes(std::span<const std::uint8_t>()).data(), nullptr);
  SecretBytes s = filled(4, 1);
  s.clear();
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.capacity(), 0u);
}

// Move construction and move assignment hand over the same block address. The source is left with
// no block and zero size and capacity.
TEST(Zeroizing, MoveTransfersTheBlockAndEmptiesTheSource) {
  SecretBytes a = filled(5, 0x42);
  const std::uint8_t* block = a.data();
  SecretBytes b(std::move(a));
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(b.size(), 5u);
  EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 0u);

  SecretBytes c;
  c = std::move(b);
  EXPECT_EQ(c.data(), block);
  EXPECT_EQ(b.data(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(b.empty());
}

// clone allocates its own block, so a write through the copy leaves the original unchanged.
// Cloning an empty buffer allocates nothing.
TEST(Zeroizing, CloneIsAnIndependentCopy) {
  SecretBytes a = filled(4, 0x10);
  SecretBytes b = a.clone();
  EXPECT_NE(a.data(), b.data());
  EXPECT_EQ(contents(a), contents(b));
  b[0] = 0x99;
  EXPECT_EQ(a[0], 0x10);
  EXPECT_EQ(SecretBytes().clone().data(), nullptr);
}

// (max/4 + 2) elements times 4 bytes is 2^64 + 4, which wraps to 4 in a 64-bit size_t. The test
// requires bad_alloc and a capacity that stays 0.
TEST(Zeroizing, CapacityOverflowIsAnAllocationFailure) {
  Zeroizing<char32_t> z;
  const std::size_t too_many = std::numeric_limits<std::size_t>::max() / sizeof(char32_t) + 2;
  EXPECT_THROW(z.reserve(too_many), std::bad_alloc);
  EXPECT_EQ(z.capacity(), 0u);
}

// as_bytes and as_text view the same three bytes, including the NUL in the middle.
TEST(SecretText, ViewsTheSameBytes) {
  const SecretBytes s(as_bytes(std::string_view("p\0w", 3)));
  EXPECT_EQ(as_text(s), std::string_view("p\0w", 3));
}

// The key bytes are 1 to 32, none of them zero, so an all-zero check passes only if the source was
// really wiped. A default key starts all zero. Wiping a clone leaves the original untouched.
TEST(Key32, MoveWipesTheSource) {
  std::array<std::uint8_t, 32> raw;
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i + 1);
  const auto all_zero = [](const Key32& k) {
    return std::all_of(k.span().begin(), k.span().end(), [](std::uint8_t b) { return b == 0; });
  };

  Key32 a(raw);
  Key32 b(std::move(a));
  EXPECT_TRUE(all_zero(a));  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), b.data()));

  Key32 c;
  EXPECT_TRUE(all_zero(c));
  c = std::move(b);
  EXPECT_TRUE(all_zero(b));  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), c.data()));

  Key32 d = c.clone();
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), d.data()));
  d.wipe();
  EXPECT_TRUE(all_zero(d));
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), c.data()));
}

// Only bytes 2 to 5 become zero. A zero length, with a null or a valid pointer, writes nothing.
TEST(SecureWipe, ZeroesExactlyTheRange) {
  std::array<std::uint8_t, 8> b;
  b.fill(0xee);
  secure_wipe(b.data() + 2, 4);
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{0xee, 0xee, 0, 0, 0, 0, 0xee, 0xee}));
  secure_wipe(nullptr, 0);
  secure_wipe(b.data(), 0);
  EXPECT_EQ(b[0], 0xee);
}

}  // namespace base_secret_test
}  // namespace ulno::base
