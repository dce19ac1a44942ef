// Text values in each encoding: element counts against the encoding's
// width, the representations and their units, and lossy decoding of
// ill-formed UTF-8 and UTF-16 into well-formed text.
#include "ambrel/values/text_value.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ambrel/values/types.hpp"
#include "platform/unicode.hpp"

namespace ambrel {
namespace ambrel_text_value_test {

using namespace std::string_view_literals;
using text_value::CodePoint;
using text_value::ConcreteTextValue;
using text_value::Grapheme;
using text_value::Utf16;
using text_value::Utf8;
using types::TextEncoding;

// Each row pairs a text with its expected element count in the four encodings, listed in the same
// order as kEncodings so the round-trip test can match them by position.
struct TextCase {
  const char* what;
  std::string_view text;
  std::size_t code_points, utf8, utf16, graphemes;
};

// a, U+00E9, U+1F600, e + U+0301, forty times: long enough in every
// representation for its tree to split.
const std::string kLong = [] {
  // Each pass appends 1 + 1 + 1 + 2 = 5 code points, as 1 + 2 + 4 + 3 = 10 UTF-8 bytes, 1 + 1 + 2
  // + 2 = 6 UTF-16 units and 4 grapheme clusters.
  std::string s;
  for (int i = 0; i < 40; ++i)
    s += "a\xc3\xa9\xf0\x9f\x98\x80"
         "e\xcc\x81";
  return s;
}();

// The last row's counts follow from kLong's forty passes: 5 × 40 = 200 code points, 10 × 40 = 400
// bytes, 6 × 40 = 240 units and 4 × 40 = 160 clusters.
const TextCase kTexts[] = {
    {"empty", ""sv, 0, 0, 0, 0},
    {"ascii", "ab"sv, 2, 2, 2, 2},
    {"U+00E9", "\xc3\xa9"sv, 1, 2, 1, 1},
    {"U+1F600", "\xf0\x9f\x98\x80"sv, 1, 4, 2, 1},
    {"e + U+0301", "e\xcc\x81"sv, 2, 3, 2, 1},
    {"flag DE then a lone indicator", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab"sv, 3, 12,
     6, 2},
    {"CR LF, U+0000", "\r\n\0"sv, 3, 3, 3, 2},
    {"ZWJ family", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"sv, 3, 11, 5, 1},
    {"mixed text across split nodes", kLong, 200, 400, 240, 160},
};

constexpr TextEncoding kEncodings[] = {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                       TextEncoding::Utf16CodeUnit, TextEncoding::GraphemeCluster};

// Each representation holds as many elements as the encoding's width and
// turns back into the same string.
TEST(TextValue, ElementsMatchTheWidthAndRoundTrip) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.what);
    const std::size_t want[] = {c.code_points, c.utf8, c.utf16, c.graphemes};
    // The length is checked against both the table and the encoding's own width, so an error in
    // one of them cannot hide behind a matching error in the representation.
    for (std::size_t e = 0; e < 4; ++e) {
      const auto v = ConcreteTextValue::make(c.text, kEncodings[e]);
      EXPECT_EQ(v.len(), want[e]) << kEncodings[e].debug();
      EXPECT_EQ(v.len(), kEncodings[e].width(c.text));
      EXPECT_EQ(v.make_string(), c.text) << kEncodings[e].debug();
    }
  }
}

// These expectations pin down the debug format: each element is followed by ", ", and an empty
// tree prints nothing between the parentheses.
TEST(TextValue, RepresentationsAndUnits) {
  const auto emoji = "\xf0\x9f\x98\x80"sv;
  const auto utf16 = ConcreteTextValue::make(emoji, TextEncoding::Utf16CodeUnit);
  // std::get throws if the value holds another representation, so this line also checks that the
  // UTF-16 encoding chose the Utf16 alternative.
  const auto& u = std::get<Utf16>(utf16.get()).tree;
  EXPECT_EQ(*u.get(0), 0xD83D);
  EXPECT_EQ(*u.get(1), 0xDE00);
  const auto utf8 = ConcreteTextValue::make(emoji, TextEncoding::Utf8CodeUnit);
  EXPECT_EQ(std::get<Utf8>(utf8.get()).tree.debug(), "SequenceTree(240, 159, 152, 128, )");
  const auto cp = ConcreteTextValue::make("e\xcc\x81", TextEncoding::UnicodeCodePoint);
  EXPECT_EQ(*std::get<CodePoint>(cp.get()).tree.get(1), U'\u0301');
  const auto g = ConcreteTextValue::make("e\xcc\x81x", TextEncoding::GraphemeCluster);
  EXPECT_EQ(*std::get<Grapheme>(g.get()).tree.get(0), "e\xcc\x81");
  EXPECT_EQ(cp.debug(), "CodePoint(CodePoint(SequenceTree('e', '\xcc\x81', )))");
  EXPECT_EQ(ConcreteTextValue::make("a", TextEncoding::Utf8CodeUnit).debug(),
            "Utf8CodeUnit(Utf8(SequenceTree(97, )))");
  EXPECT_EQ(ConcreteTextValue::make("", TextEncoding::Utf16CodeUnit).debug(),
            "Utf16CodeUnit(Utf16(SequenceTree()))");
}

// Pushes raw bytes straight into the tree, bypassing make, so ill-formed UTF-8 can reach
// make_string; the cast keeps bytes of 0x80 and above from turning negative where char is signed.
Utf8 utf8_of(std::string_view bytes) {
  Utf8 v;
  for (const char c : bytes) v.tree.push(static_cast<std::uint8_t>(c));
  return v;
}

// Ill-formed UTF-8 becomes one U+FFFD per maximal subpart.
TEST(TextValue, LossyUtf8) {
  const std::string r = "\xef\xbf\xbd";
  // "overlong E0 80 80" gives three replacements because E0 cannot be followed by 80, so E0 alone
  // is a maximal subpart and each 80 after it is a lone continuation byte.
  const struct {
    const char* what;
    std::string_view bytes;
    std::string want;
  } cases[] = {
      {"half of a two-byte character", "\xc3"sv, r},
      {"truncated four-byte form", "\xf0\x9f\x98"sv, r},
      {"truncated form before ASCII", "\xe2\x82(\xa1"sv, r + "(" + r},
      {"overlong C0 AF", "\xc0\xaf"sv, r + r},
      {"overlong E0 80 80", "\xe0\x80\x80"sv, r + r + r},
      {"surrogate ED A0 80", "\xed\xa0\x80"sv, r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80"sv, r + r + r + r},
      {"F5 lead", "\xf5\x80"sv, r + r},
      {"lone continuation between letters", "a\x80z"sv, "a" + r + "z"},
      {"valid text around", "\xc3\xa9\xff\xf0\x9f\x98\x80"sv, "\xc3\xa9" + r + "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8_of(c.bytes).make_string(), c.want);
  }
}

// Each unpaired surrogate becomes one U+FFFD; in "two highs then a low" only the second high pairs
// with the low, and U+FFFF is an ordinary scalar value, so it passes through unchanged.
TEST(TextValue, LossyUtf16) {
  const std::string r = "\xef\xbf\xbd";
  const struct {
    const char* what;
    std::vector<std::uint16_t> units;
    std::string want;
  } cases[] = {
      {"high surrogate alone", {0xD83D}, r},
      {"low surrogate alone", {0xDE00}, r},
      {"two highs then a low", {0xD83D, 0xD83D, 0xDE00}, r + "\xf0\x9f\x98\x80"},
      {"low before high", {0xDE00, 0xD83D, 0x61}, r + r + "a"},
      {"U+FFFF", {0xFFFF}, "\xef\xbf\xbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Utf16 v;
    for (const auto u : c.units) v.tree.push(u);
    EXPECT_EQ(v.make_string(), c.want);
  }
}

// Random bytes and units, drawn mostly from the bytes and units that start,
// continue or break sequences: the result is always well formed, and well
// formed input comes back unchanged.
TEST(TextValue, LossyDecodingAlwaysGivesWellFormedText) {
  // The fixed seed makes every run draw the same inputs, so a round number reported by a failing
  // assertion can be reproduced.
  std::mt19937_64 rng(3);
  const std::uint8_t bytes[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0,
                                0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  const std::uint16_t units[] = {0x0041, 0x00e9, 0xd7ff, 0xd800, 0xdbff,
                                 0xdc00, 0xdfff, 0xe000, 0xfffd, 0xffff};
  for (int round = 0; round < 2000; ++round) {
    std::string raw;
    Utf16 u16;
    // n ranges over 0 to 11, so empty inputs are drawn too; raw and u16 get the same length but
    // unrelated content.
    const std::size_t n = rng() % 12;
    for (std::size_t i = 0; i < n; ++i) {
      raw.push_back(static_cast<char>(bytes[rng() % std::size(bytes)]));
      u16.tree.push(units[rng() % std::size(units)]);
    }
    const std::string from8 = utf8_of(raw).make_string();
    // ASSERT stops at the first ill-formed output rather than repeating the same failure across
    // the remaining rounds.
    ASSERT_TRUE(ulno::platform::is_valid_utf8(from8)) << round;
    // Only input that is already well formed has to come back byte for byte; ill-formed input only
    // has to produce well-formed output.
    if (ulno::platform::is_valid_utf8(raw)) {
      EXPECT_EQ(from8, raw);
    }
    const std::string from16 = u16.make_string();
    ASSERT_TRUE(ulno::platform::is_valid_utf8(from16)) << round;
    // Well-formed text round-trips through UTF-16.
    EXPECT_EQ(Utf16::make(from16).make_string(), from16);
  }
}

}  // namespace ambrel_text_value_test
}  // namespace ambrel
