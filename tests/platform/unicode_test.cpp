// Unicode services: UTF-8 validation, NFKD into a wiping buffer, NFC, the
// White_Space property and UTF-8 encoding. U+0000 is an ordinary character
// throughout.
#include "platform/unicode.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ulno::platform {
namespace platform_unicode_test {

using namespace std::string_view_literals;

std::u32string code_points(const base::Zeroizing<char32_t>& z) {
  return {z.begin(), z.end()};
}

TEST(Utf8, Validity) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {""sv, true},
      {"plain ascii"sv, true},
      {"a\0b"sv, true},
      {"\xc3\xa9"sv, true},                   // U+00E9
      {"\xe2\x82\xac"sv, true},               // U+20AC
      {"\xef\xbf\xbe"sv, true},               // U+FFFE, a noncharacter but a scalar value
      {"\xf0\x9f\x98\x80"sv, true},           // U+1F600
      {"\xf4\x8f\xbf\xbf"sv, true},           // U+10FFFF, the last scalar value
      {"\xc0\x80"sv, false},                  // overlong U+0000
      {"\xc1\xbf"sv, false},                  // overlong U+007F
      {"\xe0\x80\xaf"sv, false},              // overlong U+002F
      {"\xf0\x8f\xbf\xbf"sv, false},          // overlong U+FFFF
      {"\xed\xa0\x80"sv, false},              // U+D800, a surrogate
      {"\xed\xbf\xbf"sv, false},              // U+DFFF
      {"\xed\xa0\xbd\xed\xb8\x80"sv, false},  // a surrogate pair spelled out
      {"\xf4\x90\x80\x80"sv, false},          // U+110000
      {"\xc3"sv, false},                      // truncated
      {"ab\xe2\x82"sv, false},                // truncated at the end
      {"\xe2\x82\x61"sv, false},              // truncated before more text ("a")
      {"\x80"sv, false},                      // lone continuation byte
      {"\xc3\x28"sv, false},                  // bad continuation
      {"\xf8\x88\x80\x80\x80"sv, false},      // five-byte form
      {"\xfe"sv, false},
      {"\xff"sv, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

TEST(Nfkd, Decomposes) {
  const struct {
    std::string_view text;
    std::u32string want;
  } cases[] = {
      {""sv, U""},
      {"abc"sv, U"abc"},
      {"\xef\xbc\xa1"sv, U"A"},                             // U+FF21 FULLWIDTH A
      {"\xc3\x89"sv, U"E\u0301"},                           // U+00C9
      {"\xef\xac\x81"sv, U"fi"},                            // U+FB01 ligature
      {"\xe3\x80\x80"sv, U" "},                             // U+3000 ideographic space
      {"\xea\xb0\x80"sv, U"\u1100\u1161"},                  // U+AC00 Hangul syllable
      {"a\xcc\x81\xcc\xa3"sv, U"a\u0323\u0301"},            // marks put in canonical order
      {"a\0\xc3\xa9"sv, std::u32string(U"a\0e\u0301", 4)},  // NUL kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto got = decompose_nfkd(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(code_points(*got), c.want);
  }
}

TEST(Nfkd, GrowsPastOneCodePointPerByte) {
  // U+FDFA is three bytes and decomposes to eighteen code points.
  auto got = decompose_nfkd("x\xef\xb7\xba"sv);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(code_points(*got),
            U"x\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 "
            U"\u0639\u0644\u064a\u0647 \u0648\u0633\u0644\u0645");
}

TEST(Nfkd, RejectsInvalidUtf8) {
  for (std::string_view bad : {"\xc3"sv, "\xed\xa0\x80"sv, "ok\xff"sv}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    const auto got = decompose_nfkd(bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), UnicodeError::InvalidUtf8);
  }
}

TEST(Nfc, Composes) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {""sv, ""sv},
      {"e\xcc\x81"sv, "\xc3\xa9"sv},  // e + U+0301 -> U+00E9
      {"\xc3\xa9"sv, "\xc3\xa9"sv},
      {"\xe2\x84\xab"sv, "\xc3\x85"sv},                  // U+212B ANGSTROM SIGN -> U+00C5
      {"\xef\xbc\xa1"sv, "\xef\xbc\xa1"sv},              // compatibility forms stay
      {"\xe1\x84\x80\xe1\x85\xa1"sv, "\xea\xb0\x80"sv},  // Hangul jamo -> U+AC00
      {"a\0e\xcc\x81"sv, "a\0\xc3\xa9"sv},               // NUL kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto got = nfc(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(nfc("\xc3"sv).has_value());
  EXPECT_FALSE(nfc("\xed\xa0\x80"sv).has_value());
}

TEST(WhiteSpace, MatchesThePropertyOverEveryCodePoint) {
  // White_Space as listed in the Unicode Character Database (PropList.txt).
  const std::set<char32_t> listed = {
      0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
  };
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_white_space(cp) != listed.contains(cp)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
  }
  // Space-like characters that are not White_Space.
  for (char32_t cp : {0x200B, 0x180E, 0xFEFF, 0x2060}) EXPECT_FALSE(is_white_space(cp));
}

TEST(Utf8, AppendsEncodings) {
  base::SecretBytes out;
  for (char32_t cp : {U'\0', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000',
                      U'\U0010FFFF'}) {
    append_utf8(out, cp);
  }
  EXPECT_EQ(base::as_text(out),
            "\0\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"sv);
  EXPECT_TRUE(is_valid_utf8(base::as_text(out)));
}

// The cluster rules themselves are tested through the grapheme text width.
// Here: bytes that are not UTF-8 each count as one U+FFFD, which a combining
// mark still joins, and a sequence cut short at the end is not read past.
TEST(Graphemes, IllFormedBytesCountAsReplacementCharacters) {
  const struct {
    std::string_view text;
    std::size_t clusters;
  } cases[] = {
      {"\xff\xfe"sv, 2},      {"e\x80"sv, 2}, {"\xff\xcc\x81"sv, 1},  // U+FFFD + U+0301
      {"a\xf0\x9f\x98"sv, 4},  // U+1F600 cut after three bytes
      {"\xed\xa0\x80"sv, 3},   // an encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_grapheme_clusters(c.text), c.clusters) << testing::PrintToString(c.text);
  }
}

}  // namespace platform_unicode_test
}  // namespace ulno::platform
