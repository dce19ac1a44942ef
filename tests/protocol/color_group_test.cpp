// Colour groups: conversion, errors (the saved-view codes passed through) and
// first-member lookups.
#include "protocol/color_group.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_literals.hpp"
#include "support/preference_items.hpp"

namespace protocol_color_group_test {

using ulno_test::cat;
using ulno_test::preference_items::group;

using namespace ulno_protocol::color_group;
using ulno_protocol::saved_view::PropertyOp;

// Copies the text into bytes and reads one array. The result holds the groups and how many bytes
// were consumed.
std::expected<ParsedList<ColorGroup>, SavedViewError> parse(std::string_view text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return parse_color_groups_array(bytes);
}

TEST(ColorGroup, ReadsGroupsInOrder) {
  // Unlike the catalog reader, this reader accepts blanks around tokens. The second group comes
  // from group() with its defaults, and ", \"next\":1}" follows the array.
  const std::string doc =
      "  [ { \"color\" : \"#ff0000\" , \"enabled\" : false , \"id\" : \"g1\" , \"name\" : "
      "\"Urgent\" , \"filter\" : { \"kind\" : \"property\" , \"key\" : \"p\" , \"op\" : "
      "\"contains\" , \"value\" : \"x\" } , \"enabled\" : true } , " +
      group() + " ] , \"next\":1}";
  auto r = parse(doc);
  ASSERT_TRUE(r) << static_cast<int>(r.error());
  // consumed stops just after ']', before the following blank. The reader takes only the array and
  // leaves the rest to its caller.
  EXPECT_EQ(r->consumed, doc.find(" , \"next\""));
  ASSERT_EQ(r->items.size(), 2u);
  const ColorGroup& g = r->items[0];
  EXPECT_EQ(g.id, "g1");
  EXPECT_EQ(g.name, "Urgent");
  EXPECT_EQ(g.color, "#ff0000");
  EXPECT_FALSE(g.enabled);  // the first "enabled" wins
  EXPECT_EQ(g.filter, (FilterNode{FilterNode::Property{"p", PropertyOp::Contains, "x"}}));
  EXPECT_TRUE(r->items[1].enabled);
  // Unchanged, group() yields an enabled group whose filter is All.
  EXPECT_EQ(r->items[1].filter, FilterNode{FilterNode::All{}});

  auto empty = parse(" []");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  // The leading blank counts: " []" consumes 3 bytes.
  EXPECT_EQ(empty->consumed, 3u);
}

TEST(ColorGroup, RejectedDocuments) {
  using E = SavedViewError;
  // Leaving out id, color, enabled or filter each gives MissingField. Wrong JSON types give
  // WrongType, and the filter reader's codes come through unchanged. The last two cases show the
  // read order: a missing id is reported before later bad values, and a bad "enabled" is reported
  // before a bad filter kind.
  const struct {
    std::string text;
    SavedViewError error;
  } cases[] = {
      {R"([{"name":"n","color":"c","enabled":true,"filter":{"kind":"all"}}])", E::MissingField},
      {R"([{"id":"g","name":"n","enabled":true,"filter":{"kind":"all"}}])", E::MissingField},
      {R"([{"id":"g","name":"n","color":"c","filter":{"kind":"all"}}])", E::MissingField},
      {R"([{"id":"g","name":"n","color":"c","enabled":true}])", E::MissingField},
      {cat({"[", group(R"("id":1)"), "]"}), E::WrongType},
      {cat({"[", group(R"("color":null)"), "]"}), E::WrongType},
      {cat({"[", group(R"("enabled":"true")"), "]"}), E::WrongType},
      {cat({"[", group(R"("enabled":1)"), "]"}), E::WrongType},
      {cat({"[", group(R"("enabled":null)"), "]"}), E::WrongType},
      // the filter reader's codes pass through unchanged
      {cat({"[", group(R"("filter":{})"), "]"}), E::MissingField},
      {cat({"[", group(R"("filter":null)"), "]"}), E::WrongType},
      {cat({"[", group(R"("filter":{"kind":"hastag","tag":"x"})"), "]"}), E::BadValue},
      {cat({"[", group(R"("filter":{"kind":"property","key":"k","op":"=","value":"v"})"), "]"}),
       E::BadValue},
      // "id", "name", "color", "enabled", "filter" are read in this order
      {R"([{"filter":{"kind":"x"},"enabled":1,"color":2}])", E::MissingField},
      {R"([{"id":"g","name":"n","color":"c","filter":{"kind":"x"},"enabled":1}])", E::WrongType},
  };
  // The input text is printed with each failure, since there is no SCOPED_TRACE here.
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace protocol_color_group_test
