// Saved views and filter trees: a full view, the errors of each member (in
// the order the members are read), filter kinds and operators, first-member
// lookups and the nesting limits.
#include "protocol/saved_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_literals.hpp"
#include "support/preference_items.hpp"

namespace protocol_saved_view_test {

using ulno_test::cat;
using ulno_test::preference_items::view;

using namespace ulno_protocol::saved_view;
using ulno::base::as_bytes;

// Copies the text into a byte vector and hands it to parse_saved_views_array, so each test can
// write its document as a plain string; the result carries the parsed items and how many bytes
// were consumed.
std::expected<ParsedList<SavedView>, SavedViewError> parse(std::string_view text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return parse_saved_views_array(bytes);
}

// Builders for expected FilterNode values; each moves its arguments into the matching alternative.
FilterNode has_tag(std::string t) {
  return {FilterNode::HasTag{std::move(t)}};
}
FilterNode all() {
  return {FilterNode::All{}};
}
// The child is moved into a unique_ptr, so the built Not node owns its only child.
FilterNode not_(FilterNode n) {
  return {FilterNode::Not{std::make_unique<FilterNode>(std::move(n))}};
}
FilterNode property(std::string key, PropertyOp op, std::string value) {
  return {FilterNode::Property{std::move(key), op, std::move(value)}};
}

// Puts white space between every token and after the array's closing bracket, and ends the input
// with text that is not part of the array.
TEST(SavedView, ReadsEveryMemberWithWhiteSpaceBetweenTokens) {
  const std::string doc =
      " \n[ { \"id\" : \"v1\" , \"name\" : \"Work\" , \"view_type\" : \"cards\" ,\n"
      "  \"card_size\" : 4294967295 , \"columns\" : [ \"title\" , \"tags\" ] ,\n"
      "  \"sort\" : { \"key\" : \"updated\" , \"direction\" : \"desc\" } ,\n"
      "  \"group_by\" : \"folder\" , \"image\" : \"cover\" , \"image_aspect_ratio\" : \"4:3\" ,\n"
      "  \"filters\" : { \"kind\" : \"and\" , \"children\" : [\n"
      "    { \"kind\" : \"hasTag\" , \"tag\" : \"work\" } ,\n"
      "    { \"kind\" : \"not\" , \"child\" : { \"kind\" : \"property\" , \"key\" : \"done\" ,"
      " \"op\" : \"==\" , \"value\" : \"true\" } } ] } } , " +
      view() + " ]  ,\"next_key\":1}";
  auto r = parse(doc);
  ASSERT_TRUE(r) << message(r.error());
  // Only the array is consumed, leading white space included; the 16 bytes of trailing spaces,
  // comma, member and brace are left over, so consumed is doc.size() minus 16.
  EXPECT_EQ(r->consumed, doc.size() - std::string_view("  ,\"next_key\":1}").size());
  ASSERT_EQ(r->items.size(), 2u);
  const SavedView& v = r->items[0];
  EXPECT_EQ(v.id, "v1");
  EXPECT_EQ(v.name, "Work");
  EXPECT_EQ(v.view_type, ViewType::Cards);
  // 4294967295 is the largest value a uint32 card_size holds.
  EXPECT_EQ(v.card_size, 4294967295u);
  EXPECT_EQ(v.columns, (std::vector<std::string>{"title", "tags"}));
  EXPECT_EQ(v.sort, (ViewSort{"updated", SortDirection::Desc}));
  EXPECT_EQ(v.group_by, "folder");
  EXPECT_EQ(v.image, "cover");
  EXPECT_EQ(v.image_aspect_ratio, "4:3");
  FilterNode::And expected;
  expected.children.push_back(has_tag("work"));
  expected.children.push_back(not_(property("done", PropertyOp::Eq, "true")));
  EXPECT_EQ(v.filters, FilterNode{std::move(expected)});

  // The second view gets only the helper's members, so every absent optional member reads as
  // nullopt or empty and the filters compare equal to the All node.
  const SavedView& minimal = r->items[1];
  EXPECT_EQ(minimal.view_type, ViewType::List);
  EXPECT_EQ(minimal.card_size, std::nullopt);
  EXPECT_TRUE(minimal.columns.empty());
  EXPECT_EQ(minimal.sort, std::nullopt);
  EXPECT_EQ(minimal.group_by, std::nullopt);
  EXPECT_EQ(minimal.image, std::nullopt);
  EXPECT_EQ(minimal.image_aspect_ratio, std::nullopt);
  EXPECT_EQ(minimal.filters, all());
}

// Each extra member is added to the helper's view; leading zeros are read as decimal ("007" gives
// 7), an empty columns array is accepted, and an unknown member with any nested content is
// skipped.
TEST(SavedView, AcceptedMemberValues) {
  const struct {
    std::string extra;
    std::optional<std::uint32_t> card_size;
    ViewType view_type;
  } cases[] = {
      {"\"card_size\":0", 0u, ViewType::List},
      {"\"card_size\":4294967295", 4294967295u, ViewType::List},
      {"\"card_size\":007", 7u, ViewType::List},
      {"\"view_type\":\"table\"", std::nullopt, ViewType::Table},  // first of two wins
      {"\"view_type\":\"cards\"", std::nullopt, ViewType::Cards},
      {"\"columns\":[]", std::nullopt, ViewType::List},
      {"\"unknown\":{\"a\":[null,-1,{\"b\":\"\\u00e9\"}]}", std::nullopt, ViewType::List},
  };
  for (const auto& c : cases) {
    auto r = parse(cat({"[", view(c.extra), "]"}));
    ASSERT_TRUE(r) << c.extra << ": " << message(r.error());
    EXPECT_EQ(r->items[0].card_size, c.card_size) << c.extra;
    EXPECT_EQ(r->items[0].view_type, c.view_type) << c.extra;
  }
}

// Later duplicates are ignored even when their value has the wrong type (the second id is a
// number) or is invalid (kind "bogus", tag null), so the second copy is never checked.
TEST(SavedView, FirstOfDuplicateMembersWins) {
  auto r = parse(
      "[{\"name\":\"first\",\"name\":\"second\",\"id\":\"a\",\"id\":5,"
      "\"view_type\":\"table\",\"filters\":{\"kind\":\"hasTag\",\"tag\":\"x\","
      "\"tag\":null,\"kind\":\"bogus\"}}]");
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(r->items[0].name, "first");
  EXPECT_EQ(r->items[0].id, "a");
  EXPECT_EQ(r->items[0].filters, has_tag("x"));
}

// The expected error follows the order in which members are read: within sort, "direction" is
// checked before "key", so a bad direction gives BadValue even with key absent. card_size -1 and
// 4294967296 are WrongType, not BadValue, because they fall outside the uint32 range. view_type is
// matched case-sensitively. In the last four cases two members are wrong and only the one read
// first is reported, e.g. a bad view_type beats a numeric id.
TEST(SavedView, RejectedDocuments) {
  using E = SavedViewError;
  const struct {
    std::string text;
    SavedViewError error;
  } cases[] = {
      // a number beyond this dialect's signed range, in a member nobody reads
      {cat({"[", view("\"x\":9223372036854775808"), "]"}), E::Malformed},
      // required members
      {"[{\"id\":\"v\",\"name\":\"n\",\"filters\":{\"kind\":\"all\"}}]", E::MissingField},
      {"[{\"id\":\"v\",\"view_type\":\"list\",\"filters\":{\"kind\":\"all\"}}]", E::MissingField},
      {"[{\"name\":\"n\",\"view_type\":\"list\",\"filters\":{\"kind\":\"all\"}}]", E::MissingField},
      {"[{\"id\":\"v\",\"name\":\"n\",\"view_type\":\"list\"}]", E::MissingField},
      {cat({"[", view("\"view_type\":\"Table\""), "]"}), E::BadValue},
      {cat({"[", view("\"view_type\":\"\""), "]"}), E::BadValue},
      {cat({"[", view("\"view_type\":0"), "]"}), E::WrongType},
      {"[{\"id\":7,\"name\":\"n\",\"view_type\":\"list\",\"filters\":{\"kind\":\"all\"}}]",
       E::WrongType},
      {"[{\"id\":\"v\",\"name\":null,\"view_type\":\"list\",\"filters\":{\"kind\":\"all\"}}]",
       E::WrongType},
      {cat({"[", view("\"filters\":{}"), "]"}), E::MissingField},
      {cat({"[", view("\"filters\":[]"), "]"}), E::WrongType},
      {cat({"[", view("\"filters\":null"), "]"}), E::WrongType},
      // optional members: absent or of their kind
      {cat({"[", view("\"card_size\":-1"), "]"}), E::WrongType},
      {cat({"[", view("\"card_size\":4294967296"), "]"}), E::WrongType},
      {cat({"[", view("\"card_size\":\"1\""), "]"}), E::WrongType},
      {cat({"[", view("\"card_size\":null"), "]"}), E::WrongType},
      {cat({"[", view("\"columns\":[\"a\",1]"), "]"}), E::WrongType},
      {cat({"[", view("\"columns\":\"a\""), "]"}), E::WrongType},
      {cat({"[", view("\"columns\":null"), "]"}), E::WrongType},
      {cat({"[", view("\"sort\":null"), "]"}), E::WrongType},
      {cat({"[", view("\"sort\":[]"), "]"}), E::WrongType},
      {cat({"[", view("\"sort\":{}"), "]"}), E::MissingField},
      {cat({"[", view("\"sort\":{\"direction\":\"up\"}"), "]"}), E::BadValue},
      {cat({"[", view("\"sort\":{\"key\":\"k\",\"direction\":\"ASC\"}"), "]"}), E::BadValue},
      {cat({"[", view("\"sort\":{\"direction\":\"asc\"}"), "]"}), E::MissingField},
      {cat({"[", view("\"sort\":{\"direction\":\"asc\",\"key\":1}"), "]"}), E::WrongType},
      {cat({"[", view("\"group_by\":null"), "]"}), E::WrongType},
      {cat({"[", view("\"image\":1"), "]"}), E::WrongType},
      {cat({"[", view("\"image_aspect_ratio\":{}"), "]"}), E::WrongType},
      // members are read in a fixed order: view_type, card_size, columns,
      // sort, id, name, filters, then the optional texts
      {"[{\"view_type\":\"grid\",\"id\":1}]", E::BadValue},
      {"[{\"view_type\":\"list\",\"card_size\":-1,\"sort\":{\"direction\":\"x\"}}]", E::WrongType},
      {"[{\"view_type\":\"list\",\"sort\":{\"direction\":\"x\"},\"id\":1}]", E::BadValue},
      {"[{\"id\":\"v\",\"name\":\"n\",\"view_type\":\"list\",\"filters\":{\"kind\":\"x\"},"
       "\"group_by\":null}]",
       E::BadValue},
  };
  // Every case must fail, and it must fail with exactly the listed error.
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// One view whose unread member "x" nests so that the document reaches
// `levels` open arrays and objects (the outer array and the view are two).
std::string view_nested_to(std::size_t levels) {
  // levels must be at least 2, since the outer array and the view object already supply two
  // levels.
  std::string deep;
  for (std::size_t i = 2; i < levels; ++i) deep += "[";
  // For levels 64 this gives 62 opening and 62 closing brackets, which with the outer array and
  // the view object makes 64 levels open at once.
  deep += std::string(levels - 2, ']');
  return cat({"[", view(cat({"\"x\":", deep})), "]"});
}

// 64 levels are accepted and 65 are not. A run of 100000 unclosed brackets is also reported as
// Malformed.
TEST(SavedView, DocumentNestsSixtyFourLevels) {
  EXPECT_TRUE(parse(view_nested_to(64)));
  auto r = parse(view_nested_to(65));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SavedViewError::Malformed);
  r = parse(std::string(100'000, '['));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SavedViewError::Malformed);
}

// Parses a single value with JsonParser. On failure it records a non-fatal test failure and
// returns Null, so the caller still gets a value to pass on.
JsonValue json(std::string_view text) {
  JsonParser p(as_bytes(text));
  auto v = p.parse_value();
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : JsonValue{JsonValue::Null{}};
}

TEST(Filter, KindsAndOperators) {
  struct Case {
    std::string_view text;
    FilterNode expected;
  };
  // The cases are pushed one by one so each FilterNode is moved into the vector.
  std::vector<Case> cases;
  // An unknown extra member is ignored, and member order does not matter, as the hasTag case
  // shows.
  cases.push_back({R"({"kind":"all","extra":null})", all()});
  cases.push_back({R"({"tag":"t","kind":"hasTag"})", has_tag("t")});
  cases.push_back({R"({"kind":"inFolder","path":"a/b"})", {FilterNode::InFolder{"a/b"}}});
  // An empty query and an empty children list are both valid.
  cases.push_back({R"({"kind":"search","query":""})", {FilterNode::Search{""}}});
  cases.push_back({R"({"kind":"not","child":{"kind":"all"}})", not_(all())});
  cases.push_back({R"({"kind":"and","children":[]})", {FilterNode::And{}}});
  {
    FilterNode::Or either;
    either.children.push_back(all());
    either.children.push_back(has_tag("x"));
    cases.push_back({R"({"kind":"or","children":[{"kind":"all"},{"kind":"hasTag","tag":"x"}]})",
                     {std::move(either)}});
  }
  const struct {
    std::string_view text;
    PropertyOp op;
  } ops[] = {{"==", PropertyOp::Eq},
             {"!=", PropertyOp::Ne},
             {">", PropertyOp::Gt},
             {"<", PropertyOp::Lt},
             {">=", PropertyOp::Ge},
             {"<=", PropertyOp::Le},
             {"contains", PropertyOp::Contains}};
  // Reserving space for every operator stops the vector from reallocating, which would move short
  // strings stored inline and leave the string_views already in cases dangling.
  std::vector<std::string> texts;
  texts.reserve(std::size(ops));
  for (const auto& op : ops) {
    texts.push_back(cat({R"({"kind":"property","key":"k","op":")", op.text, R"(","value":"v"})"}));
    cases.push_back({texts.back(), property("k", op.op, "v")});
  }
  for (const auto& c : cases) {
    // Each node is parsed starting at depth 0.
    auto node = filter_from_json(json(c.text), 0);
    ASSERT_TRUE(node) << c.text << ": " << message(node.error());
    EXPECT_EQ(*node, c.expected) << c.text;
  }
}

// kind must be present and a string, and it is matched exactly ("hastag", "ALL" and "" are
// BadValue). It is checked before the kind's own members. Errors from children inside and/or/not
// come back unchanged. op is compared exactly, with no trimming or case folding, and it is checked
// before value is required, so a bad op with no value gives BadValue.
TEST(Filter, RejectedNodes) {
  using E = SavedViewError;
  const struct {
    std::string_view text;
    SavedViewError error;
  } cases[] = {
      {R"([])", E::WrongType},
      {R"("all")", E::WrongType},
      {R"({})", E::MissingField},
      {R"({"tag":"x"})", E::MissingField},
      {R"({"kind":null})", E::WrongType},
      {R"({"kind":"hastag","tag":"x"})", E::BadValue},
      {R"({"kind":"ALL"})", E::BadValue},
      {R"({"kind":""})", E::BadValue},
      {R"({"kind":"hasTag"})", E::MissingField},
      {R"({"kind":"hasTag","tag":1})", E::WrongType},
      {R"({"kind":"search","query":null})", E::WrongType},
      {R"({"kind":"inFolder","tag":"x"})", E::MissingField},
      {R"({"kind":"and"})", E::MissingField},
      {R"({"kind":"or","children":{}})", E::WrongType},
      {R"({"kind":"and","children":[{"kind":"all"},1]})", E::WrongType},
      {R"({"kind":"and","children":[{"kind":"all"},{}]})", E::MissingField},
      {R"({"kind":"or","children":[{"kind":"nope"}]})", E::BadValue},
      {R"({"kind":"not"})", E::MissingField},
      {R"({"kind":"not","child":null})", E::WrongType},
      {R"({"kind":"not","child":{"kind":"hasTag"}})", E::MissingField},
      {R"({"kind":"property","op":"==","value":"v"})", E::MissingField},
      {R"({"kind":"property","key":"k","value":"v"})", E::MissingField},
      {R"({"kind":"property","key":"k","op":"=","value":"v"})", E::BadValue},
      {R"({"kind":"property","key":"k","op":"","value":"v"})", E::BadValue},
      {R"({"kind":"property","key":"k","op":"== ","value":"v"})", E::BadValue},
      {R"({"kind":"property","key":"k","op":"Contains","value":"v"})", E::BadValue},
      {R"({"kind":"property","key":"k","op":1,"value":"v"})", E::WrongType},
      {R"({"kind":"property","key":"k","op":"<"})", E::MissingField},
      {R"({"kind":"property","key":"k","op":"bad"})", E::BadValue},  // op before value
  };
  for (const auto& c : cases) {
    auto node = filter_from_json(json(c.text), 0);
    ASSERT_FALSE(node) << c.text;
    EXPECT_EQ(node.error(), c.error) << c.text;
  }
}

// The depth passed in is the node's own level, and 64 is the deepest allowed: a leaf passes at 64
// and fails at 65. A not node at 64 fails because its child would sit at 65. An "and" with a child
// fails at 64 for the same reason, while an empty children list at 64 passes because no child is
// visited.
TEST(Filter, DepthAboveSixtyFourIsMalformed) {
  const JsonValue leaf = json(R"({"kind":"all"})");
  const JsonValue one_below = json(R"({"kind":"not","child":{"kind":"all"}})");
  const JsonValue in_list = json(R"({"kind":"and","children":[{"kind":"all"}]})");
  const JsonValue empty_list = json(R"({"kind":"and","children":[]})");
  EXPECT_TRUE(filter_from_json(leaf, 64));
  EXPECT_EQ(filter_from_json(leaf, 65).error(), SavedViewError::Malformed);
  EXPECT_TRUE(filter_from_json(one_below, 63));
  EXPECT_EQ(filter_from_json(one_below, 64).error(), SavedViewError::Malformed);
  EXPECT_EQ(filter_from_json(in_list, 64).error(), SavedViewError::Malformed);
  EXPECT_TRUE(filter_from_json(empty_list, 64));
  // A depth near the top of the range must not wrap round to a small one.
  EXPECT_EQ(filter_children(*in_list.as_object(), UINT32_MAX).error(), SavedViewError::Malformed);
}

// The duplicate "a" stays a separate member, so a, a, b and c sit at indices 0 to 3. Lookups
// return the first match. A null value is WrongType for req_string, and an absent key is
// MissingField. Key matching is case-sensitive. opt_string returns an empty optional for an absent
// key rather than an error, but still rejects a number.
TEST(Filter, LookupsTakeTheFirstMember) {
  const JsonValue v = json(R"({"a":"one","a":"two","b":null,"c":3})");
  const JsonObject& m = *v.as_object();
  EXPECT_EQ(req_string(m, "a").value(), "one");
  EXPECT_EQ(req_string(m, "b").error(), SavedViewError::WrongType);
  EXPECT_EQ(req_string(m, "z").error(), SavedViewError::MissingField);
  EXPECT_EQ(req(m, "A").error(), SavedViewError::MissingField);
  EXPECT_EQ(opt_string(m, "a").value(), std::optional<std::string_view>("one"));
  EXPECT_EQ(opt_string(m, "z").value(), std::optional<std::string_view>());
  EXPECT_EQ(opt_string(m, "c").error(), SavedViewError::WrongType);
  EXPECT_EQ(find(m, "c"), &m[3].value);
  // No member has the empty key, so find returns nullptr.
  EXPECT_EQ(find(m, ""), nullptr);
}

}  // namespace protocol_saved_view_test
