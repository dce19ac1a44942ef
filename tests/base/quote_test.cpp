/*
 * Checks how quote_debug escapes strings inside double quotes, and how byte_list shows bytes as
 * bracketed decimal numbers.
 */
#include "base/quote.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ulno::base {
namespace base_quote_test {

TEST(QuoteDebug, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"--bogus", R"("--bogus")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x85\xc2\x9f", R"("\u{85}\u{9f}")"},     // C1 controls
      {"\xc2\xa0\xc3\xa9", "\"\xc2\xa0\xc3\xa9\""},  // NBSP and é stay
  };
  for (const Case& c : cases) EXPECT_EQ(quote_debug(c.in), c.want) << c.want;
}

TEST(ByteList, DecimalNumbersInBrackets) {
  const std::vector<std::uint8_t> bytes = {0, 1, 255};
  EXPECT_EQ(byte_list(bytes), "[0, 1, 255]");
  EXPECT_EQ(byte_list({}), "[]");
}

}  // namespace base_quote_test
}  // namespace ulno::base
