// The memory account: what the counting operator new, mapped arrays and
// inflate buffers count, and a ceiling that refuses what would pass it, on
// any thread, as the system refuses an allocation, then gives the room back.
#include "platform/memory_account.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <new>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/deflate.hpp"
#include "platform/mapped_vector.hpp"

namespace ulno::platform {
namespace platform_memory_account_test {

constexpr std::size_t kMiB = std::size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators take no heap settings and keep what they free
// in quarantine: only the account's own side can be checked.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(MemoryAccount, CountsTheHeapAndMappedArraysAsTheyAreTakenAndGivenBack) {
  const std::int64_t before = memory_account::held();
  {
    std::vector<std::uint8_t> v(8 * kMiB);
    EXPECT_GE(memory_account::held() - before, static_cast<std::int64_t>(8 * kMiB));
    MappedVector<std::uint64_t> m;
    for (std::uint64_t i = 0; i < kMiB; ++i) m.push_back(i);
    EXPECT_GE(memory_account::held() - before, static_cast<std::int64_t>(16 * kMiB));
    GrowableBytes g;
    ASSERT_TRUE(g.resize(4 * kMiB));
    EXPECT_GE(memory_account::held() - before, static_cast<std::int64_t>(20 * kMiB));
  }
  EXPECT_LT(memory_account::held() - before, static_cast<std::int64_t>(kMiB));
}

// Each way of taking memory, past a ceiling of 32 MiB: refused as the
// system refuses, the ceiling marked reached, the room back once it is gone.
TEST(MemoryAccount, ACeilingRefusesWhatWouldPassItOnEveryRoad) {
  struct Case {
    const char* name;
    void (*grow)();  // takes 64 MiB in steps; throws std::bad_alloc when refused
  };
  const Case cases[] = {
      {"one large block", [] { std::vector<std::uint8_t> v(64 * kMiB); }},
      {"many small blocks",
       [] {
         std::vector<std::vector<std::uint8_t>> blocks;
         for (std::size_t i = 0; i < 64 * 1024; ++i) blocks.emplace_back(1024);
       }},
      {"a helper thread's blocks",
       [] {
         std::exception_ptr failed;
         std::thread t([&] {
           try {
             std::vector<std::vector<std::uint8_t>> blocks;
             for (std::size_t i = 0; i < 64 * 1024; ++i) blocks.emplace_back(1024);
           } catch (...) {
             failed = std::current_exception();
           }
         });
         t.join();
         if (failed) std::rethrow_exception(failed);
       }},
      {"a mapped array",
       [] {
         MappedVector<std::uint64_t> m;
         for (std::uint64_t i = 0; i < 8 * kMiB; ++i) m.push_back(i);
       }},
      {"an inflate buffer",
       [] {
         GrowableBytes g;
         if (!g.resize(64 * kMiB)) throw std::bad_alloc();
       }},
  };
  for (const Case& c : cases) {
    {
      memory_account::Ceiling ceiling(32 * kMiB);
      EXPECT_THROW(c.grow(), std::bad_alloc) << c.name;
      EXPECT_TRUE(ceiling.reached()) << c.name;
    }
    EXPECT_NO_THROW(c.grow()) << c.name;
  }
}

TEST(MemoryAccount, AnInnerCeilingIsHeldToTheLowerOfTheTwo) {
  memory_account::Ceiling outer(16 * kMiB);
  {
    memory_account::Ceiling inner(64 * kMiB);
    EXPECT_THROW(std::vector<std::uint8_t>(32 * kMiB), std::bad_alloc);
    EXPECT_TRUE(inner.reached());
  }
  EXPECT_NO_THROW(std::vector<std::uint8_t>(8 * kMiB));
  memory_account::Ceiling inner(4 * kMiB);
  EXPECT_FALSE(inner.reached());
  EXPECT_THROW(std::vector<std::uint8_t>(8 * kMiB), std::bad_alloc);
}

// Whether a block of `bytes` can be had now (its pages are never touched).
bool can_take(std::size_t bytes) {
  try {
    ::operator delete(::operator new(bytes));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Two ceilings made and ended in every order, the second on a thread of its
// own: while both are in force the lower holds, and each one that ends
// takes only its own limit away, so that with neither in force nothing is
// refused (two loads on two threads that overlap without nesting once left
// the first one's limit in force for good).
TEST(MemoryAccount, EachCeilingThatEndsTakesOnlyItsOwnLimitAway) {
  struct Case {
    const char* name;
    bool low_first;  // the 16 MiB ceiling made before the 64 MiB one
    bool low_ends_first;
  };
  const Case cases[] = {
      {"low made first, ended first (overlapping)", true, true},
      {"low made first, ended last (nested)", true, false},
      {"high made first, ended first (nested)", false, false},
      {"high made first, ended last (overlapping)", false, true},
  };
  for (const Case& c : cases) {
    std::optional<memory_account::Ceiling> low;
    std::binary_semaphore go(0), done(0);
    // The 64 MiB ceiling lives on a thread of its own, made at the first
    // step and ended at the second.
    std::thread high([&] {
      go.acquire();
      {
        const memory_account::Ceiling ceiling(64 * kMiB);
        done.release();
        go.acquire();
      }
      done.release();
    });
    const auto high_step = [&] {
      go.release();
      done.acquire();
    };
    if (c.low_first) {
      low.emplace(16 * kMiB);
      high_step();
    } else {
      high_step();
      low.emplace(16 * kMiB);
    }
    EXPECT_TRUE(can_take(8 * kMiB)) << c.name;
    EXPECT_FALSE(can_take(32 * kMiB)) << c.name;
    if (c.low_ends_first) {
      low.reset();
      EXPECT_TRUE(can_take(32 * kMiB)) << c.name;
      EXPECT_FALSE(can_take(128 * kMiB)) << c.name;
      high_step();
    } else {
      high_step();
      EXPECT_FALSE(can_take(32 * kMiB)) << c.name;
      low.reset();
    }
    EXPECT_TRUE(can_take(128 * kMiB)) << c.name;
    high.join();
  }
}

// A ceiling on the whole process counts what was held before it: the work
// under it has only the room left, and a load's own ceiling inside it is
// held to the lower of the two.
TEST(MemoryAccount, AWholeProcessCeilingLeavesTheWorkOnlyTheRoomLeft) {
  const std::int64_t before = memory_account::held();
  const std::vector<std::uint8_t> held_besides(24 * kMiB);
  const memory_account::Ceiling whole(memory_account::kWholeProcess,
                                      static_cast<std::size_t>(before) + 32 * kMiB);
  const memory_account::Ceiling load(64 * kMiB);
  EXPECT_TRUE(can_take(4 * kMiB));
  EXPECT_FALSE(can_take(12 * kMiB));
  EXPECT_TRUE(whole.reached());
  EXPECT_TRUE(load.reached());
}

// The process's resident memory, from /proc/self/status.
std::int64_t resident() {
  std::ifstream status("/proc/self/status");
  for (std::string word; status >> word;) {
    if (word != "VmRSS:") continue;
    std::int64_t kib = 0;
    status >> kib;
    return kib * 1024;
  }
  return 0;
}

// The heap keeps what it frees (the tool's heap never gives memory back by
// itself); under a ceiling, mapped pages taken after a stage that freed
// much of the heap have the heap give its free memory back first, so that
// what the process holds resident stays near the ceiling, not the ceiling
// plus all the heap ever held. Without a ceiling nothing is given back.
// The freed heap may have held vectors or small mapped arrays, which sit in
// heap blocks and count as the heap's.
TEST(MemoryAccount, UnderACeilingTheHeapGivesBackWhatItFreedBeforePagesAreTaken) {
  // As the tool sets its heap: nothing given back by free, blocks below
  // 32 MiB from the heap.
  (void)mallopt(M_TRIM_THRESHOLD, INT_MAX);
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  for (const auto& [ceiling, small_arrays] :
       {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
    const std::int64_t start = resident();
    const std::uint64_t trims = memory_account::testing::heap_trims();
    std::optional<memory_account::Ceiling> c;
    if (ceiling) c.emplace(192 * kMiB);
    if (small_arrays) {
      // 128 MiB of heap blocks under mapped arrays, written, then freed.
      std::vector<MappedVector<std::uint8_t>> arrays;
      for (std::size_t i = 0; i < 2048; ++i)
        arrays.push_back(MappedVector<std::uint8_t>::zeros(64 << 10));
    } else {
      // 128 MiB of heap, written, then freed: the heap keeps it.
      std::vector<std::vector<std::uint8_t>> blocks;
      for (std::size_t i = 0; i < 2048; ++i) blocks.emplace_back(64 << 10, std::uint8_t{1});
    }
    MappedVector<std::uint64_t> m;
    for (std::uint64_t i = 0; i < 12 * kMiB; ++i) m.push_back(i);  // 96 MiB
    const std::int64_t grown = resident() - start;
    if (ceiling) {
      EXPECT_GT(memory_account::testing::heap_trims(), trims) << small_arrays;
      if (!kSanitized) {
        EXPECT_LT(grown, static_cast<std::int64_t>(160 * kMiB)) << small_arrays;
      }
    } else {
      EXPECT_EQ(memory_account::testing::heap_trims(), trims);
    }
    memory_account::give_back_free_heap();
  }
}

// The test hook refuses exactly the count asked for, of any size, and only
// under a ceiling.
TEST(MemoryAccount, TheTestHookRefusesTheNthCountUnderACeiling) {
  memory_account::testing::refuse_nth_take(1);
  EXPECT_NO_THROW(std::vector<std::uint8_t>(16));
  {
    memory_account::Ceiling ceiling(64 * kMiB);
    memory_account::testing::refuse_nth_take(2);
    EXPECT_NO_THROW(std::vector<std::uint8_t>(16));
    EXPECT_FALSE(ceiling.reached());
    EXPECT_THROW(std::vector<std::uint8_t>(16), std::bad_alloc);
    EXPECT_TRUE(ceiling.reached());
    EXPECT_NO_THROW(std::vector<std::uint8_t>(16));
    EXPECT_EQ(memory_account::testing::takes_under_ceiling(), 3u);
  }
  memory_account::testing::refuse_nth_take(0);
}

}  // namespace platform_memory_account_test
}  // namespace ulno::platform
