// Text encodings: the width of a string in code points, UTF-8 bytes, UTF-16
// units and extended grapheme clusters, and the encodings' debug names.
//
// This program replaces the global operator new to count allocations, so that
// it can show that measuring a width allocates nothing.
#include "ambrel/values/types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/heap_counter.hpp"

namespace ambrel::types {
namespace ambrel_text_encoding_test {

using namespace std::string_view_literals;

constexpr TextEncoding kAll[] = {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                 TextEncoding::Utf16CodeUnit, TextEncoding::GraphemeCluster};

// U+FFFC, which stands for an operation that is not a string.
constexpr std::string_view kObjectReplacement = "\xef\xbf\xbc"sv;

struct WidthCase {
  const char* what;
  std::string_view text;
  std::size_t code_points, utf8, utf16, graphemes;
};

const WidthCase kWidths[] = {
    {"empty", ""sv, 0, 0, 0, 0},
    {"ascii", "ab"sv, 2, 2, 2, 2},
    {"U+0000 is a character", "a\0b"sv, 3, 3, 3, 3},
    {"precomposed U+00E9", "\xc3\xa9"sv, 1, 2, 1, 1},
    {"U+1F600 outside the basic plane", "\xf0\x9f\x98\x80"sv, 1, 4, 2, 1},
    {"U+10FFFF", "\xf4\x8f\xbf\xbf"sv, 1, 4, 2, 1},
    {"U+FFFC", kObjectReplacement, 1, 3, 1, 1},
    {"e + U+0301", "e\xcc\x81"sv, 2, 3, 2, 1},
    {"e + U+0301 + U+0323", "e\xcc\x81\xcc\xa3"sv, 3, 5, 3, 1},
    {"mark after a ZWJ-free letter, then a letter", "e\xcc\x81x"sv, 3, 4, 3, 2},
    {"Devanagari ka + vowel sign i (spacing mark)", "\xe0\xa4\x95\xe0\xa4\xbf"sv, 2, 6, 2, 1},
    {"Hangul jamo L V T", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8"sv, 3, 9, 3, 1},
    {"CR LF", "\r\n"sv, 2, 2, 2, 1},
    {"LF CR", "\n\r"sv, 2, 2, 2, 2},
    {"CR CR LF", "\r\r\n"sv, 3, 3, 3, 2},
    {"combining mark after LF", "\n\xcc\x81"sv, 2, 3, 2, 2},
    {"two emoji", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"sv, 2, 8, 4, 2},
    {"heart + VS16", "\xe2\x9d\xa4\xef\xb8\x8f"sv, 2, 6, 2, 1},
    {"keycap 1", "1\xef\xb8\x8f\xe2\x83\xa3"sv, 3, 7, 3, 1},
    {"thumbs up + skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"sv, 2, 8, 4, 1},
    {"ZWJ family man woman girl",
     "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"sv, 5, 18, 8, 1},
    {"ZWJ with skin tone: woman technologist",
     "\xf0\x9f\x91\xa9\xf0\x9f\x8f\xbd\xe2\x80\x8d\xf0\x9f\x92\xbb"sv, 4, 15, 7, 1},
    {"ZWJ after a letter does not join the emoji", "a\xe2\x80\x8d\xf0\x9f\x98\x80"sv, 3, 8, 4, 2},
    {"flag DE (two regional indicators)", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"sv, 2, 8, 4, 1},
    {"three regional indicators: a flag and a lone one",
     "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab"sv, 3, 12, 6, 2},
    {"two flags in a row", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"sv, 4,
     16, 8, 2},
    {"mixed a, U+00E9, U+1F600", "a\xc3\xa9\xf0\x9f\x98\x80"sv, 3, 7, 4, 3},
};

TEST(TextEncodingWidth, Table) {
  for (const auto& c : kWidths) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TextEncoding(TextEncoding::UnicodeCodePoint).width(c.text), c.code_points);
    EXPECT_EQ(TextEncoding(TextEncoding::Utf8CodeUnit).width(c.text), c.utf8);
    EXPECT_EQ(TextEncoding(TextEncoding::Utf16CodeUnit).width(c.text), c.utf16);
    EXPECT_EQ(TextEncoding(TextEncoding::GraphemeCluster).width(c.text), c.graphemes);
  }
}

// Regional indicators pair up from the front of the string, however many
// there are; a walk that forgets the parity splits flags wrongly.
TEST(TextEncodingWidth, LongRunsOfRegionalIndicators) {
  const std::string flag = "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa";
  std::string text;
  for (int i = 0; i < 500; ++i) text += flag;
  EXPECT_EQ(TextEncoding(TextEncoding::GraphemeCluster).width(text), 500u);
  text += "\xf0\x9f\x87\xab";
  EXPECT_EQ(TextEncoding(TextEncoding::GraphemeCluster).width(text), 501u);
  EXPECT_EQ(TextEncoding(TextEncoding::Utf16CodeUnit).width(text), 2002u);
}

// A text of the string "ab", one operation that is not a string and a mark:
// the non-string counts as U+FFFC, the mark as nothing.
TEST(TextEncodingWidth, TextOfStringObjectAndMark) {
  const struct {
    TextEncoding enc;
    std::size_t length;
  } cases[] = {{TextEncoding::UnicodeCodePoint, 3},
               {TextEncoding::Utf8CodeUnit, 5},
               {TextEncoding::Utf16CodeUnit, 3},
               {TextEncoding::GraphemeCluster, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enc.debug());
    const std::size_t mark = 0;
    EXPECT_EQ(c.enc.width("ab") + mark + c.enc.width(kObjectReplacement), c.length);
  }
}

TEST(TextEncodingWidth, AllocatesNothing) {
  std::string long_text;
  for (const auto& c : kWidths) long_text.append(c.text);
  for (int i = 0; i < 6; ++i) long_text += long_text;
  std::size_t sink = 0;
  const std::int64_t before = ulno_test::heap_allocations();
  for (const TextEncoding enc : kAll) {
    for (const auto& c : kWidths) sink += enc.width(c.text);
    sink += enc.width(long_text);
  }
  EXPECT_EQ(ulno_test::heap_allocations(), before);
  EXPECT_GT(sink, 0u);
}

TEST(TextEncoding, CodesAndDebugNames) {
  const struct {
    TextEncoding enc;
    std::uint8_t code;
    std::string_view name;
  } cases[] = {{TextEncoding::UnicodeCodePoint, 0, "UnicodeCodePoint"},
               {TextEncoding::Utf8CodeUnit, 1, "Utf8CodeUnit"},
               {TextEncoding::Utf16CodeUnit, 2, "Utf16CodeUnit"},
               {TextEncoding::GraphemeCluster, 3, "GraphemeCluster"}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint8_t>(TextEncoding::Value(c.enc)), c.code);
    EXPECT_EQ(c.enc.debug(), c.name);
  }
}

}  // namespace ambrel_text_encoding_test
}  // namespace ambrel::types
