// The primitive readers of the preferences JSON and the two marker finders:
// accepted and rejected forms of each, escapes, number limits, truncation,
// nesting, and closing brackets with nothing open.
#include "protocol/prefs_scanners.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulno_protocol::prefs {
namespace protocol_prefs_scanners_test {

using namespace std::string_literals;
using ulno::base::as_bytes;

// consumed counts the bytes from the opening quote through the closing one. It stays 0 in rejected
// rows, where it is never read.
struct StringCase {
  std::string name;
  std::string in;
  std::optional<std::string> text;  // nullopt: rejected
  std::size_t consumed = 0;
};

// Every row runs through both the plain and the secret string parser. The two must agree on
// acceptance, on the decoded text and on the bytes consumed.
TEST(PrefsScanners, ParseJsonString) {
  const std::vector<StringCase> cases = {
      {"empty string", R"("")", "", 2},
      {"bytes after the closing quote are not read", R"("abc"x)", "abc", 5},
      {"one-letter escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t", 18},
      {"\\u00e9 is two UTF-8 bytes", R"("\u00e9")", "\xC3\xA9", 8},
      {"upper-case hex", R"("\u00E9")", "\xC3\xA9", 8},
      {"\\u0000 is an ordinary character", R"("a\u0000b")", "a\0b"s, 10},
      {"three-byte code point", R"("\u20ac")", "\xE2\x82\xAC", 8},
      {"highest code point", R"("\uffff")", "\xEF\xBF\xBF", 8},
      {"raw tab kept", "\"a\tb\"", "a\tb", 5},
      {"raw UTF-8 kept", "\"caf\xC3\xA9\"", "caf\xC3\xA9", 7},
      {"empty input", "", std::nullopt},
      {"one quote", R"(")", std::nullopt},
      {"no opening quote", R"(abc")", std::nullopt},
      {"unterminated", R"("abc)", std::nullopt},
      {"backslash is the last byte", R"("ab\)", std::nullopt},
      {"escaped quote then the end", R"("ab\")", std::nullopt},
      {"unknown escape", R"("\x")", std::nullopt},
      {"\\u with three digits", R"("\u12")", std::nullopt},
      {"\\u cut short by the end", R"("\u00)", std::nullopt},
      {"\\u with a non-hex digit", R"("\u12g4")", std::nullopt},
      {"high surrogate", R"("\ud83d")", std::nullopt},
      {"low surrogate", R"("\uDC00")", std::nullopt},
      {"surrogate pair", R"("\ud83d\ude00")", std::nullopt},
      {"raw byte FF", "\"a\xFF\"", std::nullopt},
      {"overlong slash", "\"\xC0\xAF\"", std::nullopt},
      {"truncated sequence", "\"\xC3\"", std::nullopt},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_json_string(as_bytes(c.in));
    // The secret parser returns bytes rather than a string, so its value is compared through
    // as_text.
    const auto secret = parse_json_secret_string(as_bytes(c.in));
    // ASSERT ends the case before a rejected result is dereferenced below.
    ASSERT_EQ(got.has_value(), c.text.has_value());
    ASSERT_EQ(secret.has_value(), c.text.has_value());
    if (!c.text) continue;
    EXPECT_EQ(got->value, *c.text);
    EXPECT_EQ(got->consumed, c.consumed);
    EXPECT_EQ(ulno::base::as_text(secret->value), *c.text);
    EXPECT_EQ(secret->consumed, c.consumed);
  }
}

TEST(PrefsScanners, ParseJsonStringArray) {
  struct Case {
    std::string in;
    std::optional<std::vector<std::string>> items;
    std::size_t consumed = 0;
  };
  // No white space is allowed anywhere in the array, not even "[ ]". Consumption stops at the
  // closing bracket: ["a","b"],"x" consumes 9 and leaves the rest.
  const std::vector<Case> cases = {
      {"[]", std::vector<std::string>{}, 2},
      {"[]]", std::vector<std::string>{}, 2},
      {R"(["a"])", std::vector<std::string>{"a"}, 5},
      {R"(["a","b"],"x")", std::vector<std::string>{"a", "b"}, 9},
      {R"(["a\u00e9","b"],)", std::vector<std::string>{"a\xC3\xA9", "b"}, 15},
      {R"(["",""])", std::vector<std::string>{"", ""}, 7},
      {"", std::nullopt},
      {"[", std::nullopt},
      {"[ ]", std::nullopt},
      {R"(["a", "b"])", std::nullopt},
      {R"(["a" ])", std::nullopt},
      {R"(["a",])", std::nullopt},
      {R"([,"a"])", std::nullopt},
      {R"(["a")", std::nullopt},
      {R"(["a",)", std::nullopt},
      {R"(["a"x)", std::nullopt},
      {"[1]", std::nullopt},
      {R"(["\ud83d"])", std::nullopt},
      {R"("a")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = parse_json_string_array(as_bytes(c.in));
    ASSERT_EQ(got.has_value(), c.items.has_value());
    if (!got) continue;
    EXPECT_EQ(got->value, *c.items);
    EXPECT_EQ(got->consumed, c.consumed);
  }
}

TEST(PrefsScanners, ParseJsonBool) {
  struct Case {
    std::string in;
    std::optional<bool> value;
    std::size_t consumed = 0;
  };
  // Only the exact lower-case literal at the first byte counts, and the bytes after it are not
  // checked. So "truex" yields true with 4 consumed.
  const std::vector<Case> cases = {
      {"true", true, 4},     {"false", false, 5},     {"truex", true, 4},     {"false,", false, 5},
      {"tru", std::nullopt}, {"fals", std::nullopt},  {"TRUE", std::nullopt}, {"", std::nullopt},
      {"1", std::nullopt},   {" true", std::nullopt}, {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = parse_json_bool(as_bytes(c.in));
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (!got) continue;
    EXPECT_EQ(got->value, *c.value);
    EXPECT_EQ(got->consumed, c.consumed);
  }
}

TEST(PrefsScanners, ParseJsonUint) {
  struct Case {
    std::string in;
    std::optional<std::uint64_t> value;  // nullopt: error 7
    std::size_t digits = 0;
  };
  // Leading zeros are accepted and counted, so 24 zeros and a 1 give the value 1 with 25 digits
  // consumed. The 32-bit limit is 4294967295, and signs, a leading space and empty input are
  // refused.
  const std::vector<Case> cases32 = {
      {"007,", 7, 3},
      {"0", 0, 1},
      {"12", 12, 2},
      {"4294967295}", 4294967295u, 10},
      {"0000000000000000000000001", 1, 25},
      {"4294967296", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
  };
  for (const Case& c : cases32) {
    SCOPED_TRACE(c.in);
    const auto got = parse_json_uint(as_bytes(c.in));
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (!got) {
      // Every 32-bit failure reports the Json error.
      EXPECT_EQ(got.error(), SingletonBlobError::Json);
      continue;
    }
    EXPECT_EQ(got->value, *c.value);
    EXPECT_EQ(got->consumed, c.digits);
  }
  // 4294967296 passes here although the 32-bit reader refused it. 18446744073709551615 is the
  // 64-bit limit, and one more fails. This loop does not check the error kind.
  const std::vector<Case> cases64 = {
      {"18446744073709551615,", 18446744073709551615u, 20},
      {"4294967296", 4294967296u, 10},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases64) {
    SCOPED_TRACE(c.in);
    const auto got = parse_json_uint64(as_bytes(c.in));
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (!got) continue;
    EXPECT_EQ(got->value, *c.value);
    EXPECT_EQ(got->consumed, c.digits);
  }
}

TEST(PrefsScanners, FindTopLevelMarker) {
  struct Case {
    std::string name;
    std::string body;
    std::size_t start;
    std::optional<std::size_t> at;  // counted from start
  };
  constexpr std::string_view kMarker = R"("k":)";
  // at is relative to start: in "counted from the start offset" the second key sits at byte 6 and
  // start is 5, so the result is 1. The string skipper honours escapes, so "\"k\":" inside a value
  // is passed over. A quoted "k" followed by a comma is a value, not a key, and "kk" is not taken
  // for the shorter marker.
  const std::vector<Case> cases = {
      {"first key", R"("k":1)", 0, 0},
      {"after a nested object", R"("a":{"k":1},"k":2)", 0, 12},
      {"after a nested array", R"("a":[{"k":1}],"k":2)", 0, 14},
      {"marker text in an escaped string value", R"("a":"\"k\":","k":2)", 0, 13},
      {"string ending in an escaped backslash", R"("a":"x\\","k":1)", 0, 10},
      {"a string value equal to the key", R"("a":"k","k":1)", 0, 8},
      {"a longer key with the same start", R"("kk":1,"k":2)", 0, 7},
      {"counted from the start offset", R"("k":1,"k":2)", 5, 1},
      {"only nested", R"("a":{"k":1})", 0, std::nullopt},
      {"absent", R"("a":1,"b":2)", 0, std::nullopt},
      {"start at the end", R"("k":1)", 5, std::nullopt},
      {"start past the end", R"("k":1)", 9, std::nullopt},
      {"empty body", "", 0, std::nullopt},
      {"marker cut short by the end", R"("k")", 0, std::nullopt},
      {"string runs to the end", R"("a":"xyz)", 0, std::nullopt},
      {"backslash is the last byte", R"("a":"x\)", 0, std::nullopt},
      // A closer with nothing open ends the search; a counter that wrapped
      // below zero would come back to zero at the next opener and take the
      // nested key for a top-level one.
      {"stray brace", R"(}"k":1)", 0, std::nullopt},
      {"stray bracket", R"(]"k":1)", 0, std::nullopt},
      {"stray brace, then an opener", R"(}{"k":1})", 0, std::nullopt},
      {"stray bracket, then an opener", R"(]["k":1])", 0, std::nullopt},
      {"closer after balanced containers", R"("a":{}},"k":1)", 0, std::nullopt},
      {"stray closer at the very end", "\"a\":1}", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_top_level_marker(as_bytes(c.body), c.start, kMarker), c.at);
  }
}

TEST(PrefsScanners, FindTopLevelMarkerHandlesDeepNesting) {
  // Depth is a counter, not recursion: a million openers cost nothing more.
  const std::string deep = std::string(1'000'000, '[') + R"("k":)";
  EXPECT_EQ(find_top_level_marker(as_bytes(deep), 0, R"("k":)"), std::nullopt);
  // The 100,000 openers are all closed again, back to depth 0, and the comma adds one byte, so the
  // key starts at 200,001.
  const std::string balanced = std::string(100'000, '{') + std::string(100'000, '}') + R"(,"k":1)";
  EXPECT_EQ(find_top_level_marker(as_bytes(balanced), 0, R"("k":)"), 200'001u);
}

// A plain search for the first occurrence of the bytes, blind to nesting, so it finds the nested
// key at 6. In the escaped string the backslash splits the needle's bytes, so the first match
// there is the real key at 13.
TEST(PrefsScanners, FindSubslice) {
  struct Case {
    std::string hay;
    std::optional<std::size_t> at;
  };
  constexpr std::string_view kNeedle = R"("k":)";
  const std::vector<Case> cases = {
      {R"("k":1)", 0}, {R"({"a":{"k":1}})", 6},  {R"("s":"\"k\":","k":1)", 13},
      {R"(x"k":)", 1}, {R"("k")", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hay);
    EXPECT_EQ(find_subslice(as_bytes(c.hay), kNeedle), c.at);
  }
}

TEST(PrefsScanners, KeyMarker) {
  // The literal wraps the key in quotes and appends a colon: 25 letters plus three bytes make 28.
  EXPECT_EQ("theme"_marker, R"("theme":)");
  EXPECT_EQ("screen_capture_protection"_marker.size(), 28u);
}

}  // namespace protocol_prefs_scanners_test
}  // namespace ulno_protocol::prefs
