// The shared JSON string lexer at its edges: surrogates alone and in pairs,
// bad and short \u digits, control and non-UTF-8 bytes, truncated escapes.
// The same table runs into a plain string and into secret bytes, and the
// three grammars built on the lexer are checked to agree with it.
#include "protocol/json_string.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "protocol/attachments_catalog.hpp"
#include "protocol/json_parser.hpp"
#include "protocol/prefs_scanners.hpp"

namespace ulno_protocol::json_string {
namespace protocol_json_string_test {

using namespace std::string_literals;
using ulno::base::as_bytes;

struct Case {
  std::string name;
  std::string in;
  std::optional<std::string> text;  // nullopt: rejected
  std::size_t consumed = 0;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"empty", R"("")", "", 2},
      {"stops at the closing quote", R"("ab"cd")", "ab", 4},
      {"one-letter escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t", 18},
      {"\\u of either case", R"("\u00E9\u00e9")", "\xC3\xA9\xC3\xA9", 14},
      {"\\u0000 is a character", R"("a\u0000b")", "a\0b"s, 10},
      {"\\u one, two and three bytes", R"("\u0041\u07ff\uffff")", "A\xDF\xBF\xEF\xBF\xBF", 20},
      {"raw control bytes are copied", "\"\x01\t\n\x1F\"", "\x01\t\n\x1F", 6},
      {"raw multi-byte UTF-8", "\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80", 6},
      {"lone high surrogate", R"("\ud800")", std::nullopt},
      {"lone low surrogate", R"("\uDFFF")", std::nullopt},
      {"paired surrogates", R"("\ud83d\ude00")", std::nullopt},
      {"bad hex digit", R"("\u00g0")", std::nullopt},
      {"hex digit past f", R"("\u00G0")", std::nullopt},
      {"three hex digits then quote", R"("\u123")", std::nullopt},
      {"truncated \\u", R"("\u12)", std::nullopt},
      {"truncated after backslash", "\"ab\\", std::nullopt},
      {"unknown escape", R"("\x41")", std::nullopt},
      {"escaped quote does not close", R"("\")", std::nullopt},
      {"unterminated", R"("abc)", std::nullopt},
      {"no opening quote", "abc\"", std::nullopt},
      {"empty input", "", std::nullopt},
      {"lone quote", "\"", std::nullopt},
      {"invalid UTF-8 byte", "\"\xFF\"", std::nullopt},
      {"truncated UTF-8 sequence", "\"\xC3\"", std::nullopt},
      {"UTF-8 encoded surrogate", "\"\xED\xA0\x80\"", std::nullopt},
  };
  return table;
}

template <class Out>
std::string plain(const Out& out) {
  return std::string(detail::text_of(out));
}

template <class Out>
void check_table() {
  for (const Case& c : cases()) {
    Out out;
    const auto consumed = read_string(as_bytes(c.in), out);
    if (!c.text) {
      EXPECT_FALSE(consumed.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(consumed.has_value()) << c.name;
    EXPECT_EQ(*consumed, c.consumed) << c.name;
    EXPECT_EQ(plain(out), *c.text) << c.name;
  }
}

TEST(JsonString, TableIntoString) {
  check_table<std::string>();
}

TEST(JsonString, TableIntoSecretBytes) {
  check_table<SecretBytes>();
}

// Each grammar reads a lone string literal the way the lexer does: the
// preferences scanner, the saved-view parser (a top-level string value) and
// the catalog (the string as an entry name).
TEST(JsonString, GrammarsAgreeWithTheLexer) {
  for (const Case& c : cases()) {
    if (c.in.empty() || c.in.front() != '"') continue;
    const bool accepted = c.text.has_value() && c.consumed == c.in.size();
    const bool lexed = c.text.has_value();

    const auto scanned = prefs::parse_json_string(as_bytes(c.in));
    EXPECT_EQ(scanned.has_value(), lexed) << c.name;

    json::BasicJsonParser<json::SavedViewDialect> parser(as_bytes(c.in));
    const auto parsed = parser.parse_value();
    EXPECT_EQ(parsed.has_value(), lexed) << c.name;
    if (parsed) {
      EXPECT_EQ(parser.position(), c.consumed) << c.name;
    }

    const std::string catalog =
        "{" + c.in + R"(:{"content_type":"a","filename":"b","size":1,"created_at":2}})";
    const auto read = attachments_catalog::canonical_json_decode(as_bytes(catalog));
    EXPECT_EQ(read.has_value(), accepted) << c.name;
    if (read && c.text) {
      EXPECT_EQ(read->begin()->first, *c.text) << c.name;
    }
  }
}

}  // namespace protocol_json_string_test
}  // namespace ulno_protocol::json_string
