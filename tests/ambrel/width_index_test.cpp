// A text width index: an unsigned column holding each operation's width in
// the document's text encoding, spliced with widths computed on the fly from
// the operations' strings. The column's Acc at an operation's position is
// that operation's text position.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ranges>
#include <string_view>
#include <vector>

#include "ambrel/values/types.hpp"
#include "tressel/columndata.hpp"
#include "tressel/rle.hpp"

namespace ambrel::types {
namespace ambrel_width_index_test {

using Col = tressel::columndata::ColumnData<tressel::rle::UintCursor>;

// Each text's width, one item per text, drawn once while the splice reads.
auto widths(const std::vector<std::string_view>& texts, TextEncoding enc) {
  return texts | std::views::transform([enc](std::string_view t) {
           return std::optional<std::uint64_t>(enc.width(t));
         });
}

TEST(WidthIndex, SplicesReturnTextPositions) {
  // a, e-acute, a grinning face, the French flag, CR LF
  const std::vector<std::string_view> texts = {"a", "\xc3\xa9", "\xf0\x9f\x98\x80",
                                               "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", "\r\n"};
  struct Case {
    TextEncoding enc;
    std::vector<std::uint64_t> before;  // text position of each operation
  };
  const Case cases[] = {
      {TextEncoding::UnicodeCodePoint, {0, 1, 2, 3, 5}},
      {TextEncoding::Utf8CodeUnit, {0, 1, 3, 7, 15}},
      {TextEncoding::Utf16CodeUnit, {0, 1, 2, 4, 8}},
      {TextEncoding::GraphemeCluster, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.enc.debug()));
    Col col = Col::init_empty(0);
    EXPECT_EQ(col.splice(0, 0, widths(texts, c.enc)), 0u);
    for (std::size_t k = 0; k < texts.size(); ++k) {
      // Inserting in front of operation k returns its text position; the
      // deletion takes the inserted operation out again.
      EXPECT_EQ(col.splice(k, 0, widths({"x"}, c.enc)), c.before[k]);
      EXPECT_EQ(col.splice(k, 1, widths({}, c.enc)), c.before[k]);
    }
    EXPECT_EQ(col.len(), texts.size());
    EXPECT_EQ(col.slabs().weight().acc, c.before.back() + c.enc.width(texts.back()));
  }
}

}  // namespace ambrel_width_index_test
}  // namespace ambrel::types
