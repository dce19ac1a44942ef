// MappedVector: a small array in a heap block, moved once into a mapping of
// its own as it grows past one, its items kept through every move, what it
// holds counted while it holds it, and a refused growth leaving it as it
// was.
#include "platform/mapped_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "platform/memory_account.hpp"

namespace ulno::platform {
namespace platform_mapped_vector_test {

using Items = MappedVector<std::uint64_t>;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Items of a heap block's room and well past it.
constexpr std::size_t kHeapItems = mapped_detail::kHeapBytes / sizeof(std::uint64_t);
constexpr std::size_t kPast = 4 * kHeapItems + 3;

std::uint64_t item(std::size_t i) {
  return i * 0x9e3779b97f4a7c15ULL + 1;
}

// Ways of filling an array with item(0 .. n), each crossing from the heap
// into a mapping at its own step.
struct Fill {
  const char* name;
  void (*fill)(Items& v, std::size_t n);
};
const Fill kFills[] = {
    {"one at a time",
     [](Items& v, std::size_t n) {
       for (std::size_t i = 0; i < n; ++i) v.push_back(item(i));
     }},
    {"in runs of 1000",
     [](Items& v, std::size_t n) {
       std::vector<std::uint64_t> run;
       for (std::size_t i = 0; i < n; i += run.size()) {
         run.clear();
         for (std::size_t j = i; j < n && j < i + 1000; ++j) run.push_back(item(j));
         v.append(run.data(), run.size());
       }
     }},
    {"reserved to the heap's room, then one at a time",
     [](Items& v, std::size_t n) {
       v.reserve(kHeapItems);
       for (std::size_t i = 0; i < n; ++i) v.push_back(item(i));
     }},
};

TEST(MappedVector, KeepsItsItemsWhileItGrowsFromAHeapBlockIntoAMapping) {
  for (const Fill& f : kFills) {
    for (const std::size_t n : {std::size_t{1}, std::size_t{100}, kHeapItems, kPast}) {
      const std::size_t before = mapped_bytes();
      {
        Items v;
        f.fill(v, n);
        ASSERT_EQ(v.size(), n) << f.name << " " << n;
        ASSERT_GE(v.capacity(), n) << f.name << " " << n;
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], item(i)) << f.name << " " << i;
        EXPECT_GE(mapped_bytes() - before, n * sizeof(std::uint64_t)) << f.name << " " << n;
        // Moved whole, with what it holds.
        Items w = std::move(v);
        EXPECT_TRUE(v.empty());
        ASSERT_EQ(w.size(), n);
        EXPECT_EQ(w.back(), item(n - 1)) << f.name << " " << n;
      }
      EXPECT_EQ(mapped_bytes(), before) << f.name << " " << n;
    }
  }
}

TEST(MappedVector, ZerosGivesZeroItemsOnTheHeapAndInAMapping) {
  // Each array takes the room of one just freed, all ones bytes.
  for (const std::size_t n : {std::size_t{0}, std::size_t{16}, kHeapItems, kPast}) {
    {
      Items scribbled;
      for (std::size_t i = 0; i < n; ++i) scribbled.push_back(~std::uint64_t{0});
    }
    const Items v = Items::zeros(n);
    ASSERT_EQ(v.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], 0u) << n << " " << i;
  }
}

// A refusal at each count in turn while the array grows past the heap's
// room: the growth that is refused throws std::bad_alloc and leaves the
// items as they were, and once the array is gone it holds nothing.
TEST(MappedVector, ARefusedGrowthLeavesTheItemsAsTheyWere) {
  bool refused_all_the_way = false;
  for (std::uint64_t nth = 1; !refused_all_the_way; ++nth) {
    const std::size_t before = mapped_bytes();
    {
      Items v;
      memory_account::Ceiling ceiling(64 * kMiB);
      memory_account::testing::refuse_nth_take(nth);
      std::size_t tried = 0;
      try {
        for (; tried < kPast; ++tried) v.push_back(item(tried));
        refused_all_the_way = true;  // the count asked for was never reached
      } catch (const std::bad_alloc&) {
        EXPECT_TRUE(ceiling.reached()) << nth;
      }
      memory_account::testing::refuse_nth_take(0);
      // A refused count of pages already written into keeps the item that
      // wrote them; a refused growth has not written it.
      ASSERT_TRUE(v.size() == tried || v.size() == tried + 1) << nth << " " << v.size();
      for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], item(i)) << nth << " " << i;
      // The array grows on from where it stopped.
      for (std::size_t i = v.size(); i < kPast; ++i) v.push_back(item(i));
      ASSERT_EQ(v.size(), kPast);
      EXPECT_EQ(v.back(), item(kPast - 1)) << nth;
    }
    EXPECT_EQ(mapped_bytes(), before) << nth;
    ASSERT_LT(nth, 1000u) << "the growth never ends";
  }
}

}  // namespace platform_mapped_vector_test
}  // namespace ulno::platform
