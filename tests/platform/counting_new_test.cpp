// The counting operator new and delete (platform/counting_new.cpp): every
// block counts at least its size in the memory account, and each form of
// delete gives back what its new counted, so that the account returns to
// where it stood, on the thread that counted and on any other.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "platform/memory_account.hpp"

namespace ulno::platform {
namespace platform_counting_new_test {

namespace account = memory_account;

// A pair of a new and its delete, called as the compiler calls them.
struct Form {
  const char* name;
  void* (*take)(std::size_t);
  void (*give)(void*, std::size_t);
  // The delete is given the size, or the block's alignment was asked:
  // both sides count alike. Otherwise a small block (one counted from the
  // size asked) may come back 16 bytes short, when the allocator handed out
  // a chunk larger than asked.
  bool exact;
};

constexpr std::align_val_t kAlign{64};

const Form kForms[] = {
    {"new, sized delete", [](std::size_t n) { return ::operator new(n); },
     [](void* p, std::size_t n) { ::operator delete(p, n); }, true},
    {"new[], sized delete[]", [](std::size_t n) { return ::operator new[](n); },
     [](void* p, std::size_t n) { ::operator delete[](p, n); }, true},
    {"new, delete", [](std::size_t n) { return ::operator new(n); },
     [](void* p, std::size_t) { ::operator delete(p); }, false},
    {"new[], delete[]", [](std::size_t n) { return ::operator new[](n); },
     [](void* p, std::size_t) { ::operator delete[](p); }, false},
    {"nothrow new, delete", [](std::size_t n) { return ::operator new(n, std::nothrow); },
     [](void* p, std::size_t) { ::operator delete(p); }, false},
    {"aligned new, sized delete", [](std::size_t n) { return ::operator new(n, kAlign); },
     [](void* p, std::size_t n) { ::operator delete(p, n, kAlign); }, true},
    {"aligned new[], delete[]", [](std::size_t n) { return ::operator new[](n, kAlign); },
     [](void* p, std::size_t) { ::operator delete[](p, kAlign); }, true},
};

TEST(CountingNew, EveryDeleteGivesBackWhatItsNewCounted) {
  constexpr std::size_t kCounted = std::size_t{64} << 10;  // counted from the size asked below
  for (const Form& f : kForms) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{24}, std::size_t{25},
                                std::size_t{4095}, kCounted - 1, kCounted, std::size_t{200'000},
                                std::size_t{1} << 20, std::size_t{40} << 20}) {
      // Fewer of the large blocks: they are never written, but each is
      // address space.
      const std::size_t count = n < (std::size_t{1} << 20) ? 64 : 4;
      std::array<void*, 64> blocks{};
      const std::int64_t before = account::held();
      for (std::size_t i = 0; i < count; ++i) blocks[i] = f.take(n);
      const std::int64_t during = account::held() - before;
      for (std::size_t i = 0; i < count; ++i) f.give(blocks[i], n);
      const std::int64_t after = account::held() - before;
      EXPECT_GE(during, static_cast<std::int64_t>(count * (n == 0 ? 1 : n)))
          << f.name << " of " << n;
      if (f.exact || n >= kCounted) {
        EXPECT_EQ(after, 0) << f.name << " of " << n;
      } else {
        EXPECT_LE(after, 0) << f.name << " of " << n;
        EXPECT_GE(after, -16 * static_cast<std::int64_t>(count)) << f.name << " of " << n;
      }
    }
  }
}

// A helper thread's small counts reach the account when it ends, and blocks
// it took are given back wherever they are freed.
TEST(CountingNew, AThreadsCountsReachTheAccountWhenItEnds) {
  std::vector<std::vector<std::uint8_t>*> kept(100);
  const std::int64_t before = account::held();
  const std::int64_t allocations = account::allocations();
  std::thread t([&kept] {
    for (auto*& v : kept) v = new std::vector<std::uint8_t>(1000);
  });
  t.join();
  EXPECT_GE(account::held() - before, 100 * 1000);
  EXPECT_GE(account::allocations() - allocations, 200);
  for (auto* v : kept) delete v;
  EXPECT_EQ(account::held(), before);
}

}  // namespace platform_counting_new_test
}  // namespace ulno::platform
