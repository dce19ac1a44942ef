// Front matter: finding the block and reading plain text values from it.
#include "format/notes/title_extract.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace ulno_format::notes::title_extract {
namespace format_title_extract_test {

using namespace std::string_view_literals;

TEST(ScanFrontmatter, FindsBlockAndBody) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> block;
    std::size_t body;
  } cases[] = {
      {"---\ntitle: a\n---\nbody"sv, "title: a\n"sv, 17},
      {"---\n---"sv, ""sv, 7},  // closing line ends the text: empty block, empty body
      {"---\n---\n"sv, ""sv, 8},
      {"---\n\n---\nx"sv, "\n"sv, 9},
      // "--- " and "----" do not close; the next exact "---" does.
      {"---\na\n--- \n----\n---\nb"sv, "a\n--- \n----\n"sv, 20},
      {"---\ntitle: a\n---\n---\n"sv, "title: a\n"sv, 17},      // first closing line wins
      {"---\r\ntitle: a\n---\n"sv, std::nullopt, 0},            // CR after the opening
      {"\xEF\xBB\xBF---\ntitle: a\n---\n"sv, std::nullopt, 0},  // byte-order mark
      {"---\ntitle: a\n---\r\n"sv, std::nullopt, 0},            // CR on the closing line
      {"---\ntitle: a\n"sv, std::nullopt, 0},                   // never closed
      {" ---\n---\n"sv, std::nullopt, 0},
      {"---"sv, std::nullopt, 0},
      {"---\n"sv, std::nullopt, 0},
      {""sv, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const FrontMatter fm = scan_frontmatter(c.text);
    EXPECT_EQ(fm.block, c.block);
    EXPECT_EQ(fm.body_offset, c.body);
    if (fm.block) {
      // The block is a slice of the text starting after "---\n".
      EXPECT_EQ(fm.block->data(), c.text.data() + 4);
    }
  }
}

TEST(FmScalar, CleansTheFirstMatchingLine) {
  const struct {
    std::string_view block;
    std::optional<std::string> want;
  } cases[] = {
      {"title: Plan\n"sv, "Plan"},
      {"folder: x\ntitle:Plan"sv, "Plan"},  // last line without LF, no blank after the key
      {"title: \t Plan  \r\n"sv, "Plan"},
      {"title:\xE3\x80\x80Plan\xC2\xA0\xC2\x85\n"sv, "Plan"},  // U+3000, U+00A0, U+0085
      {"title: a  b\n"sv, "a  b"},
      {"title: 'It''s'\n"sv, "It''s"},  // outer quotes only, no escapes
      {"title: \"Plan\"\n"sv, "Plan"},
      {"title: \" Plan \"\n"sv, "Plan"},              // trimmed again inside quotes
      {"title: 'Plan' # note\n"sv, "'Plan' # note"},  // no closing quote at the end
      {"title: 'Plan\"\n"sv, "'Plan\""},              // quotes differ
      {"title: '\n"sv, "'"},                          // one character is no pair
      {"title: ''\n"sv, std::nullopt},
      {"title: ' '\n"sv, std::nullopt},
      {"title: |\n  text\n"sv, std::nullopt},  // block scalars
      {"title: >-\n"sv, std::nullopt},
      {"title: \n"sv, std::nullopt},
      {"title:\ntitle: Second\n"sv, std::nullopt},  // first line decides
      {"title: First\ntitle: Second\n"sv, "First"},
      {" title: Indented\n"sv, std::nullopt},
      {"Title: Case\n"sv, std::nullopt},
      {"titles: Other key\n"sv, std::nullopt},
      {""sv, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.block));
    EXPECT_EQ(fm_scalar(c.block, "title:"), c.want);
  }
}

}  // namespace format_title_extract_test
}  // namespace ulno_format::notes::title_extract
