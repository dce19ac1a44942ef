// Finding attachment embeds: exact ids, labels up to the first ']', and
// malformed candidates left as text.
#include "format/embed_span.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ulno_format::embed_span {
namespace format_embed_span_test {

const std::string kA(64, 'a');
const std::string kB = "0123456789abcdef" + std::string(48, 'f');

struct Want {
  std::string id;
  std::string label;
  std::size_t start, end;
};

TEST(ExtractAttEmbedSpans, FindsWellFormedEmbeds) {
  const std::string open = "![[att:";
  const struct {
    std::string text;
    std::vector<Want> want;
  } cases[] = {
      {"See " + open + kA + "]] here", {{kA, "", 4, 77}}},
      {open + kB + "|photo.png|w=300]]", {{kB, "photo.png|w=300", 0, 89}}},
      {open + kA + "|]]", {{kA, "", 0, 74}}},
      {open + kA + "|line one\nline two]]", {{kA, "line one\nline two", 0, 91}}},
      // Back to back, and a second candidate right after a failed one.
      {open + kA + "]]" + open + kB + "]]", {{kA, "", 0, 73}, {kB, "", 73, 146}}},
      {"![[att:" + open + kA + "]]", {{kA, "", 7, 80}}},
      // A candidate inside a label is part of the label.
      {open + kA + "|x " + open + kB + "|y]]", {{kA, "x " + open + kB + "|y", 0, 149}}},
      // A label closed by a single ']' fails; the scan finds the next embed.
      {open + kA + "|x] " + open + kB + "|y] " + open + kA + "|z]]", {{kA, "z", 150, 225}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto spans = extract_att_embed_spans(c.text);
    ASSERT_EQ(spans.size(), c.want.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].id, c.want[i].id);
      EXPECT_EQ(spans[i].label, c.want[i].label);
      EXPECT_EQ(spans[i].start, c.want[i].start);
      EXPECT_EQ(spans[i].end, c.want[i].end);
      // id and label are slices of the text itself.
      EXPECT_EQ(spans[i].id.data(), c.text.data() + c.want[i].start + 7);
    }
  }
}

TEST(ExtractAttEmbedSpans, LeavesMalformedCandidates) {
  const std::string open = "![[att:";
  std::string upper = kA;
  upper[10] = 'A';
  const std::string texts[] = {
      open + upper + "]]",
      open + kA.substr(1) + "]]",  // 63 digits
      open + kA + "a]]",           // 65 digits
      open + kA + "|a]b]]",        // ']' inside the label
      open + kA + "]",             // ends after one ']'
      open + kA + "] ]",
      open + kA,  // no byte after the id
      open + kA + "|unclosed",
      open + kA + "|x ![[att:" + kB + "|y",
      open + kA + " |x]]",
      "![[ att:" + kA + "]]",
      "![[ATT:" + kA + "]]",
      "![[att:",
      "",
  };
  for (const auto& t : texts) {
    EXPECT_TRUE(extract_att_embed_spans(t).empty()) << testing::PrintToString(t);
  }
}

}  // namespace format_embed_span_test
}  // namespace ulno_format::embed_span
