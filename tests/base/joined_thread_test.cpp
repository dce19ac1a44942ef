// Threads joined when they go: what a thread's function throws stays on
// the thread, and its owner throws it again after the join; a failure the
// owner never asks for is dropped, never the end of the process.
#include "base/joined_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

namespace ulno::base {
namespace base_joined_thread_test {

TEST(JoinedThread, WhatTheThreadThrowsIsThrownAgainByItsOwner) {
  JoinedThread t([] { throw std::bad_alloc(); });
  EXPECT_THROW(t.rethrow_failure(), std::bad_alloc);
  EXPECT_NO_THROW(t.rethrow_failure());  // taken once

  std::atomic<int> ran{0};
  JoinedThread fine([&ran] { ran.fetch_add(1); });
  EXPECT_NO_THROW(fine.rethrow_failure());
  EXPECT_EQ(ran.load(), 1);

  // Moved, and assigned over: each failure stays with the thread it came from.
  JoinedThread a([] { throw std::length_error("too long"); });
  JoinedThread b = std::move(a);
  EXPECT_NO_THROW(a.rethrow_failure());  // empty now
  a = JoinedThread([] {});
  EXPECT_THROW(b.rethrow_failure(), std::length_error);
  EXPECT_NO_THROW(a.rethrow_failure());
}

TEST(JoinedThread, FailuresNeverTakenEndNothing) {
  std::vector<JoinedThread> many;
  for (int i = 0; i < 4; ++i) many.emplace_back([] { throw std::bad_alloc(); });
  many.clear();  // joined and dropped
  JoinedThread replaced([] { throw std::bad_alloc(); });
  replaced = JoinedThread([] { throw std::bad_alloc(); });
  SUCCEED();
}

}  // namespace base_joined_thread_test
}  // namespace ulno::base
