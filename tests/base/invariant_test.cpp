// Broken invariants end the process with status 101 after flushing standard
// output and naming the failing line on standard error.
#include "base/invariant.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace ulno::base {
namespace base_invariant_test {

// line must be taken on the line just above the macro, because the expected message names the
// macro's own line. Moving either line breaks the match. The ^ and $ anchors require standard
// error to hold exactly that one line.
TEST(InvariantDeathTest, AssertExits101NamingTheCallSite) {
  const int line = __LINE__ + 1;
  // sizeof(int) is never zero, so this assertion fails every time it runs.
  const auto fail = [] { ULNO_ASSERT(sizeof(int) == 0, "int has no size"); };
  EXPECT_EXIT(fail(), testing::ExitedWithCode(101),
              "^ulno-decrypt: internal error at tests/base/invariant_test\\.cpp:" +
                  std::to_string(line) + ": int has no size\n$");
}

TEST(InvariantDeathTest, UnreachableExits101) {
  EXPECT_EXIT(ULNO_UNREACHABLE("went where no input leads"), testing::ExitedWithCode(101),
              "ulno-decrypt: internal error at .*: went where no input leads");
}

// Redirecting stdout to a file makes it fully buffered. The newline-free text therefore stays in
// the buffer unless the failure path flushes it before exiting. Status 3 marks a failed redirect,
// distinct from 101.
TEST(InvariantDeathTest, FlushesStandardOutputFirst) {
  const std::string path =
      testing::TempDir() + "invariant_stdout_" + std::to_string(::getpid()) + ".txt";
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(3);
        std::fputs("half a line", stdout);  // buffered: no newline, a file
        ULNO_UNREACHABLE("stop");
      },
      testing::ExitedWithCode(101), "stop");
  // The death test runs in a child process, so the file is read here only after that child has
  // exited.
  std::ifstream in(path);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "half a line");
  std::remove(path.c_str());
}

// The brace-less if/else compiles with this meaning only if the macro expands to a single
// statement. The counter reaching exactly 1 shows the condition ran once.
TEST(Invariant, HoldingAssertionEvaluatesItsConditionOnce) {
  int evaluated = 0;
  if (evaluated == 0)
    ULNO_ASSERT(++evaluated == 1, "unreachable");
  else
    ADD_FAILURE() << "the macro must act as one statement";
  EXPECT_EQ(evaluated, 1);
}

}  // namespace base_invariant_test
}  // namespace ulno::base
