// The JSON reader core in both dialects: accepted and refused forms, numbers
// at their limits, string escapes, nesting limits, truncation and very deep
// input.
#include "protocol/json_parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_literals.hpp"

namespace protocol_json_parser_test {

using ulno_test::cat;

using namespace ulno_protocol::json;
using SvParser = BasicJsonParser<SavedViewDialect>;
using PeParser = BasicJsonParser<PairedExtDialect>;

// A compact rendering of a parsed value, so that a case states its expected
// tree in one string. Strings are shown byte for byte.
template <class N>
std::string dump(const BasicJsonValue<N>& v) {
  // Renders a value as compact JSON-like text; strings are not re-escaped, so the escapes case
  // dumps an escaped quote as a bare quote and the dump is not always valid JSON.
  switch (v.kind()) {
    case JsonKind::Bool:
      return *v.as_bool() ? "true" : "false";
    case JsonKind::Number:
      return std::to_string(*v.as_number());
    case JsonKind::String:
      return cat({"\"", text_of(*v.as_string()), "\""});
    case JsonKind::Array: {
      std::string out = "[";
      for (const auto& item : *v.as_array())
        out.append(out.size() > 1 ? "," : "").append(dump(item));
      return out + "]";
    }
    case JsonKind::Object: {
      std::string out = "{";
      for (const auto& m : *v.as_object()) {
        // Members come out in the order the parser stored them, which is how the duplicate-key
        // case shows both "k" members.
        out += cat({out.size() > 1 ? ",\"" : "\"", text_of(m.key), "\":", dump(m.value)});
      }
      return out + "}";
    }
    case JsonKind::Null:
      return "null";
  }
  // Reached only for a kind outside the six enumerators.
  return "?";
}

// The input is copied into a buffer of exactly its size, so that a read past
// the end is caught by the address sanitizer.
template <class Parser>
struct Parsed {
  // When ok is false, dumped stays empty and consumed stays zero.
  bool ok = false;
  std::string dumped;
  // The parser's position after the value, counted from the start of the input.
  std::size_t consumed = 0;
};
template <class Parser>
Parsed<Parser> parse(std::string_view text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  Parser p(bytes);
  auto v = p.parse_value();
  // A refused value gives the default Parsed, with ok false.
  if (!v) return {};
  // Leading white space counts toward the position but trailing white space does not: " \t\r\n[
  // \n]  " has ten bytes and is consumed to 8, just past the closing bracket.
  return {true, dump(*v), p.position()};
}

// One accepted form: its input, its dump and the number of bytes the parser stops after.
struct Accepted {
  std::string_view text;
  std::string_view dumped;
  std::size_t consumed;
};

// Forms both dialects read alike.
const Accepted kCommon[] = {
    {"[]", "[]", 2},
    {"{}", "{}", 2},
    {" \t\r\n[ \n]  ", "[]", 8},
    {"{ \"a\" : [ 1 , \"x\" , true , false , null ] , \"b\":{}}",
     "{\"a\":[1,\"x\",true,false,null],\"b\":{}}", 51},
    {"{\"k\":1,\"k\":2}", "{\"k\":1,\"k\":2}", 13},  // duplicates kept in order
    {"007", "7", 3},
    {"12x", "12", 2},      // what follows a number is the caller's
    {"truex", "true", 4},  // so is what follows a literal
    {"false", "false", 5},
    {"null,", "null", 4},
    {"\"\"", "\"\"", 2},
    {"\"\\u00e9\\u00C9\"", "\"\xC3\xA9\xC3\x89\"", 14},
    {"\"\\uFFFF\\u0800\\u07ff\"", "\"\xEF\xBF\xBF\xE0\xA0\x80\xDF\xBF\"", 20},
    {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\"\\/\b\f\n\r\t\"", 18},
    {"\"a\tb\x01\"", "\"a\tb\x01\"", 6},  // raw control bytes are copied
    {"\"\xE2\x82\xAC\"", "\"\xE2\x82\xAC\"", 5},
    {std::string_view("\"\\u0000\"", 8), std::string_view("\"\0\"", 3), 8},
};

// Forms both dialects refuse.
const std::string_view kCommonRejected[] = {
    "", " \t", "\v1", "\f1", "+1", "-", "-x", "1.5", "1e3", "1E3", "0.0", "-1.", "tru", "nul",
    "fals", "True", "NULL", "'a'", "]", "}", ",",
    // arrays and objects
    "[", "[1", "[1,", "[1,]", "[,1]", "[1 2]", "[1;2]", "{", "{\"a\"", "{\"a\":", "{\"a\":1",
    "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "{1:1}", "{,}", "{\"a\":1 \"b\":2}", "[1.5]", "{\"x\":1e3}",
    // strings
    "\"abc", "\"\\", "\"\\\"", "\"\\x\"", "\"\\U00e9\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\u00e",
    "\"\\ud800\"", "\"\\udfff\"", "\"\\ud83d\\ude00\"", "\"\xFF\"", "\"\xC3\"", "\"\xC0\x80\"",
    "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\""};

TEST(JsonParser, AcceptsTheSameFormsInBothDialects) {
  for (const auto& c : kCommon) {
    SCOPED_TRACE(c.text);
    const auto sv = parse<SvParser>(c.text);
    ASSERT_TRUE(sv.ok);
    EXPECT_EQ(sv.dumped, c.dumped);
    EXPECT_EQ(sv.consumed, c.consumed);
    const auto pe = parse<PeParser>(c.text);
    ASSERT_TRUE(pe.ok);
    EXPECT_EQ(pe.dumped, c.dumped);
    EXPECT_EQ(pe.consumed, c.consumed);
  }
}

// Each form here must fail in both dialects, whatever the dialects' number ranges or depth limits.
TEST(JsonParser, RefusesTheSameFormsInBothDialects) {
  for (std::string_view text : kCommonRejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse<SvParser>(text).ok);
    EXPECT_FALSE(parse<PeParser>(text).ok);
  }
}

TEST(JsonParser, NumberLimitsDifferByDialect) {
  struct Case {
    std::string_view text;
    std::string_view saved_view;  // empty: refused
    std::string_view paired_ext;
  };
  // The saved-view dialect keeps the sign and the signed 64-bit range, -9223372036854775808 to
  // 9223372036854775807. The paired-extension dialect drops the sign and takes magnitudes up to
  // 18446744073709551615. Leading zeros are allowed in both, so thirty digits ending in 1 read as
  // 1, while twenty nines overflow.
  const Case cases[] = {
      {"-0", "0", "0"},
      {"-12", "-12", "12"},  // the paired-extension dialect keeps the magnitude
      {"-007", "-7", "7"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "", "9223372036854775808"},
      {"-9223372036854775808", "-9223372036854775808", "9223372036854775808"},
      {"-9223372036854775809", "", "9223372036854775809"},
      {"18446744073709551615", "", "18446744073709551615"},
      {"-18446744073709551615", "", "18446744073709551615"},
      {"18446744073709551616", "", ""},
      {"99999999999999999999", "", ""},
      {"000000000000000000000000000001", "1", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto sv = parse<SvParser>(c.text);
    // A refused parse maps to the empty string, matching the table's convention that empty means
    // refused.
    EXPECT_EQ(sv.ok ? sv.dumped : "", c.saved_view);
    const auto pe = parse<PeParser>(c.text);
    EXPECT_EQ(pe.ok ? pe.dumped : "", c.paired_ext);
  }
}

std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}
// {"a":{"a":...{}...}} with `levels` objects.
std::string nested_objects(std::size_t levels) {
  std::string s;
  for (std::size_t i = 1; i < levels; ++i) s += "{\"a\":";
  return s.append("{}").append(levels - 1, '}');
}

TEST(JsonParser, NestingLimitIsSixtyFourOrEight) {
  struct Case {
    std::string text;
    bool saved_view_ok;
    bool paired_ext_ok;
  };
  // The saved-view dialect accepts up to 64 levels and the paired-extension one up to 8. Arrays
  // and objects count alike, so one array around 63 objects is 64 levels and passes, while one
  // around 64 objects fails.
  const Case cases[] = {
      {nested_arrays(8), true, true},
      {nested_arrays(9), true, false},
      {nested_objects(8), true, true},
      {nested_objects(9), true, false},
      {nested_arrays(64), true, false},
      {nested_arrays(65), false, false},
      {nested_objects(64), true, false},
      {nested_objects(65), false, false},
      {cat({"[", nested_objects(63), "]"}), true, false},
      {cat({"[", nested_objects(64), "]"}), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse<SvParser>(c.text).ok, c.saved_view_ok);
    EXPECT_EQ(parse<PeParser>(c.text).ok, c.paired_ext_ok);
  }
}

TEST(JsonParser, ClosedContainersGiveTheirDepthBack) {
  // Sibling containers do not add up: 64 levels, then 64 more beside them.
  const std::string text = cat({"[", nested_arrays(63), ",", nested_arrays(63), "]"});
  EXPECT_TRUE(parse<SvParser>(text).ok);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  SvParser p(bytes);
  ASSERT_TRUE(p.parse_value());
  // After a full parse the depth counter is back to zero.
  EXPECT_EQ(p.depth(), 0u);
}

TEST(JsonParser, VeryDeepInputFailsWithoutExhaustingTheStack) {
  // All three go past both nesting limits. The first two are also unterminated, while the third is
  // complete, so only the limit can refuse it.
  const std::string deep[] = {
      std::string(100'000, '['),
      [] {
        std::string s;
        for (int i = 0; i < 100'000; ++i) s += "{\"a\":";
        return s;
      }(),
      nested_arrays(100'000),
  };
  for (const auto& text : deep) {
    EXPECT_FALSE(parse<SvParser>(text).ok);
    EXPECT_FALSE(parse<PeParser>(text).ok);
  }
}

TEST(JsonParser, EveryProperPrefixOfADocumentFails) {
  const std::string_view documents[] = {
      " [ {\"id\" : \"v\\u00e9\\n\", \"n\":-12, \"b\":[true,false,null,{}]} , [ ] ]",
      "{\"a\":{\"b\":[1,22,333]},\"c\":\"\xE2\x82\xAC\\\"\"}",
  };
  for (std::string_view doc : documents) {
    ASSERT_TRUE(parse<SvParser>(doc).ok) << doc;
    ASSERT_TRUE(parse<PeParser>(doc).ok) << doc;
    // n starts at 0, so the empty input is tried too. Both documents close their outer container
    // on their last byte, so no shorter prefix is a complete value.
    for (std::size_t n = 0; n < doc.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_FALSE(parse<SvParser>(doc.substr(0, n)).ok);
      EXPECT_FALSE(parse<PeParser>(doc.substr(0, n)).ok);
    }
  }
}

TEST(JsonParser, ParseStringStartsOnTheOpeningQuote) {
  const std::string_view text = "\"a\\u00e9\" rest";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  SvParser p(bytes);
  auto s = p.parse_string();
  ASSERT_TRUE(s);
  EXPECT_EQ(text_of(*s), "a\xC3\xA9");
  EXPECT_EQ(p.position(), 9u);
  // The string reader does not skip white space and wants a quote.
  EXPECT_FALSE(p.parse_string());
  const std::vector<std::uint8_t> none;
  // An empty input has no quote and is refused.
  EXPECT_FALSE(SvParser(none).parse_string());
}

}  // namespace protocol_json_parser_test
