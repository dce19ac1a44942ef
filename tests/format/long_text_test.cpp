// Long texts read with polls: the white space cut from both ends and the
// UTF-8 check give what the platform's whole-text functions give, on
// chosen texts and on seeded random bytes (mostly near-UTF-8, so that both
// answers occur), and a raised cancel flag stops a long scan.
#include "format/notes/long_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "platform/cancel.hpp"
#include "platform/unicode.hpp"

namespace ulno_format::notes::long_text {
namespace format_long_text_test {

using namespace std::string_view_literals;

const std::string_view kTexts[] = {
    ""sv,
    "plain"sv,
    "  a b \t\n"sv,
    "\xE3\x80\x80 a \xE3\x80\x80"sv,  // U+3000 at both ends
    "\xC2\x85\xC2\xA0x\xE2\x80\xA8"sv,
    " \x80 "sv,     // a stray continuation byte between spaces
    "\xE3\x80 "sv,  // a cut sequence, then a space
    " \xE3\x80\x80\x80"sv,
    "\xC3\x80\x80 "sv,
    "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"sv,  // four bytes, the last code point
    "\xF4\x90\x80\x80"sv,                   // past U+10FFFF
    "\xED\xA0\x80"sv,                       // a surrogate
    "\xE0\x9F\xBF"sv,                       // overlong
    "\xC0\xAF"sv,
    "\xF0\x8F\xBF\xBF"sv,
    "\xEF\xBF\xBC\xEF\xBF\xBC"sv,
    "abcdefgh\xC3\xA9ijklmnop"sv,
    "abcdefghijklmno\xC3"sv,
};

TEST(LongText, AgreesWithTheWholeTextFunctions) {
  for (const std::string_view t : kTexts) {
    SCOPED_TRACE(testing::PrintToString(std::string(t)));
    const std::string_view want = ulno::platform::trim_white_space(t);
    EXPECT_EQ(trim_white_space(t), want);
    if (!want.empty()) {
      EXPECT_EQ(trim_white_space(t).data(), want.data());
    }
    EXPECT_EQ(is_valid_utf8(t), ulno::platform::is_valid_utf8(t));
  }
  // Random texts of pieces of the above, and texts longer than a stretch
  // of the UTF-8 check with a byte that is never UTF-8 near a stretch's
  // end.
  std::mt19937_64 random(7);
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    const int pieces = static_cast<int>(random() % 8);
    for (int k = 0; k < pieces; ++k) t += kTexts[random() % std::size(kTexts)];
    ASSERT_EQ(trim_white_space(t), ulno::platform::trim_white_space(t)) << i;
    ASSERT_EQ(is_valid_utf8(t), ulno::platform::is_valid_utf8(t)) << i;
  }
  for (const std::size_t at : {std::size_t{1} << 20, (std::size_t{1} << 20) - 1,
                               (std::size_t{1} << 20) - 2, (std::size_t{1} << 20) + 1}) {
    std::string t;
    while (t.size() < (std::size_t{3} << 20)) t += "\xE6\xBC\xA2";
    EXPECT_TRUE(is_valid_utf8(t));
    std::string cut = t;
    cut[at] = '\xFF';
    EXPECT_EQ(is_valid_utf8(cut), ulno::platform::is_valid_utf8(cut)) << at;
    EXPECT_FALSE(is_valid_utf8(cut)) << at;
  }
}

TEST(LongText, ARaisedCancelFlagStopsALongScan) {
  const std::string spaces(1 << 20, ' ');
  const std::string text(std::size_t{4} << 20, 'a');
  ulno::platform::request_cancel();
  const std::string_view trimmed = trim_white_space(spaces + "a" + spaces);
  const bool valid = is_valid_utf8(text);
  ulno::platform::withdraw_cancel_request();
  EXPECT_TRUE(trimmed.empty());
  EXPECT_FALSE(valid);
  EXPECT_EQ(trim_white_space(spaces + "a" + spaces), "a");
  EXPECT_TRUE(is_valid_utf8(text));
}

}  // namespace format_long_text_test
}  // namespace ulno_format::notes::long_text
