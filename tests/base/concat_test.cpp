/*
 * Checks that concat joins literals, owned strings, views and temporaries in argument order, and
 * handles empty and NUL-bearing pieces.
 */
#include "base/concat.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ulno::base {
namespace base_concat_test {

TEST(Concat, JoinsLiteralsViewsAndTemporariesInOrder) {
  const std::string owned = "b";
  EXPECT_EQ(concat("(", owned, std::string_view("c"), std::to_string(12), ")"), "(bc12)");
  EXPECT_EQ(concat(std::string(), ""), "");
  // The two-argument string constructor keeps the leading NUL byte that a plain char pointer would
  // stop at.
  EXPECT_EQ(concat(std::string("\0x", 2)), std::string("\0x", 2));
}

}  // namespace base_concat_test
}  // namespace ulno::base
