// Pages backed ahead of their first writes: the range's bytes, and the
// memory around it, stay as they were.
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulno::platform {
namespace platform_memory_test {

TEST(Prefault, KeepsEveryByteInAndAroundTheRange) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Five MiB hold at least one whole 2 MiB page whatever their alignment;
  // the ranges start and end inside pages, cover nothing, or all of it.
  std::vector<std::uint8_t> block(5 * kMiB);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::vector<std::uint8_t> before = block;
  struct Case {
    std::size_t from;
    std::size_t n;
  };
  for (const Case c :
       {Case{0, 0}, Case{1, 1}, Case{4095, 2}, Case{100, 3 * kMiB + 5}, Case{0, 5 * kMiB}}) {
    prefault(block.data() + c.from, c.n);
    prefault_huge(block.data() + c.from, c.n);
    EXPECT_EQ(block, before) << "from " << c.from << " n " << c.n;
  }

  // The unwritten room of a container: backed, then written as usual.
  std::vector<std::uint8_t> room;
  room.reserve(3 * kMiB);
  prefault_huge(room.data(), room.capacity());
  room.assign(3 * kMiB, 0x5a);
  EXPECT_EQ(room[0], 0x5a);
  EXPECT_EQ(room.back(), 0x5a);
}

}  // namespace platform_memory_test
}  // namespace ulno::platform
