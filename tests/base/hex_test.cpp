// Hexadecimal text: lower-case output, parsing of either case, and rejection
// of odd lengths, foreign characters and wrong sizes.
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ulno::base {
namespace base_hex_test {

using ByteVec = std::vector<std::uint8_t>;

// The bytes 0 to 255 give 512 characters. Checking both ends and the absence of A to F pins the
// lower-case output, and parsing the text back must give the same 256 bytes.
TEST(Hex, EveryByteRoundTripsThroughLowerCase) {
  ByteVec all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = to_hex(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 6), "000102");
  EXPECT_EQ(text.substr(text.size() - 8), "fcfdfeff");
  EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(from_hex(text), all);
  EXPECT_EQ(to_hex(ByteVec{}), "");
}

// Text of odd length, or with any character outside 0-9, a-f and A-F anywhere (space, sign, a "0x"
// prefix, NUL, non-ASCII bytes), gives no result. The empty text gives an empty vector, not none.
TEST(Hex, Parse) {
  const struct {
    std::string_view text;
    std::optional<ByteVec> want;
  } cases[] = {
      {"", ByteVec{}},
      {"00ff", ByteVec{0x00, 0xff}},
      {"ABcd9F", ByteVec{0xab, 0xcd, 0x9f}},
      {"0", std::nullopt},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {" 0", std::nullopt},
      {"0x00", std::nullopt},
      {"+1", std::nullopt},
      {std::string_view("0\0", 2), std::nullopt},
      {"\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(from_hex(c.text), c.want);
  }
}

// from_hex_into succeeds only when the text holds exactly out.size() bytes. "bee" has odd length,
// "beef00" is three bytes for two, and "" is zero bytes for two. An empty span accepts the empty
// text.
TEST(Hex, ParseIntoAFixedSize) {
  std::array<std::uint8_t, 2> out{};
  EXPECT_TRUE(from_hex_into("beEF", out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xbe, 0xef}));
  EXPECT_FALSE(from_hex_into("bee", out));
  EXPECT_FALSE(from_hex_into("beef00", out));
  EXPECT_FALSE(from_hex_into("", out));
  EXPECT_FALSE(from_hex_into("be-f", out));
  EXPECT_TRUE(from_hex_into("", std::span<std::uint8_t>{}));
}

}  // namespace base_hex_test
}  // namespace ulno::base
