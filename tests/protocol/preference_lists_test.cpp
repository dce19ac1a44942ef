// The three preference-list readers (colour groups, paired extensions, saved
// views) over the one JSON parser core: the documents each rejects the same
// way, the empty array, and that every proper prefix of a valid document is
// malformed. What differs between them stays in each reader's own tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/color_group.hpp"
#include "protocol/paired_extension.hpp"
#include "protocol/saved_view.hpp"
#include "support/byte_literals.hpp"
#include "support/preference_items.hpp"

namespace protocol_preference_lists_test {

using ulno_protocol::saved_view::SavedViewError;
using ulno_test::cat;
using namespace ulno_test::preference_items;

// Copies the text into a fresh byte vector, because the three readers take bytes. A prefix view
// passed in yields exactly that many bytes and nothing after them.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Reader traits: each of the three structs gives the typed tests the same static members. These
// are a display name, parse over text, one valid element with optional extra members spliced in,
// and a valid array whose element nests containers.
struct ColorGroups {
  static constexpr const char* kName = "ColorGroup";
  static auto parse(std::string_view text) {
    return ulno_protocol::color_group::parse_color_groups_array(bytes_of(text));
  }
  static std::string item(std::string_view extra = "") { return group(extra); }
  static std::string nested_document() {
    // The filter nests an object inside an object, so the prefix test cuts through two levels of
    // braces.
    return cat({"[", group(R"("filter":{"kind":"not","child":{"kind":"all"}})"), "]"});
  }
};

struct PairedExtensions {
  static constexpr const char* kName = "PairedExtension";
  static auto parse(std::string_view text) {
    return ulno_protocol::paired_extension::parse_paired_extensions_array(bytes_of(text));
  }
  static std::string item(std::string_view extra = "") { return ext(extra); }
  static std::string nested_document() {
    // A negative number, a nested object, an array and null, so prefixes end inside each of those
    // value forms.
    return cat({"[", ext(R"("paired_at":-12,"meta":{"a":["b",null]})"), "]"});
  }
};

struct SavedViews {
  static constexpr const char* kName = "SavedView";
  static auto parse(std::string_view text) {
    return ulno_protocol::saved_view::parse_saved_views_array(bytes_of(text));
  }
  static std::string item(std::string_view extra = "") { return view(extra); }
  static std::string nested_document() {
    // An object and an array inside the element, for the same prefix coverage as the other
    // readers.
    return cat(
        {"[", view("\"sort\":{\"key\":\"k\",\"direction\":\"asc\"},\"columns\":[\"a\"]"), "]"});
  }
};

template <class Reader>
class ListReader : public ::testing::Test {};

// Names each typed instantiation after its kName, so a failure reads with the reader's name rather
// than its index. The int index is ignored.
struct ReaderName {
  template <class Reader>
  static std::string GetName(int) {
    return Reader::kName;
  }
};

using Readers = ::testing::Types<ColorGroups, PairedExtensions, SavedViews>;
TYPED_TEST_SUITE(ListReader, Readers, ReaderName);

TYPED_TEST(ListReader, RejectedDocuments) {
  using E = SavedViewError;
  // Rows built on item put a valid element first, so any rejection must come from what follows it.
  // The three rows with an extra "x" member show that fractions, exponents and surrogate-pair
  // escapes are refused whatever the member is.
  const std::string item = TypeParam::item();
  const struct {
    std::string text;
    SavedViewError error;
  } cases[] = {
      // not an array
      {"{}", E::WrongType},
      {"null", E::WrongType},
      {"\"x\"", E::WrongType},
      {"\"[]\"", E::WrongType},
      // an element that is not an object
      {"[1]", E::WrongType},
      {"[[]]", E::WrongType},
      {cat({"[", item, ",null]"}), E::WrongType},
      {cat({"[", item, ",true]"}), E::WrongType},
      {cat({"[", item, ",[]]"}), E::WrongType},
      // an element without its members
      {"[{}]", E::MissingField},
      // JSON the core refuses, also in a member nobody reads
      {cat({"[", item}), E::Malformed},
      {cat({"[", item, ","}), E::Malformed},
      {cat({"[", item, ",]"}), E::Malformed},
      {cat({"[", TypeParam::item(R"("x":1.5)"), "]"}), E::Malformed},
      {cat({"[", TypeParam::item(R"("x":1e3)"), "]"}), E::Malformed},
      {cat({"[", TypeParam::item(R"("x":"\ud83d\ude00")"), "]"}), E::Malformed},
  };
  // The table checks each reader's error against SavedViewError values, so all three readers
  // report through that one enum.
  for (const auto& c : cases) {
    auto r = TypeParam::parse(c.text);
    // ASSERT_FALSE ends the case before error() would be called on a success.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// consumed counts the leading white space, the brackets and any space between them, and stops at
// the closing bracket. "\t\r\n [ ]" gives 4 + 3 = 7, and the "}" or ",\"x\":1}" after "[]" is left
// for the caller.
TYPED_TEST(ListReader, EmptyArrayConsumesItsBracketsAndLeadingWhiteSpace) {
  const struct {
    std::string_view text;
    std::size_t consumed;
  } cases[] = {{"[]", 2},  {"[]}", 2},        {"[],\"x\":1}", 2},
               {" []", 3}, {"\t\r\n [ ]", 7}, {" \t[ \n]", 6}};
  for (const auto& c : cases) {
    auto r = TypeParam::parse(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_TRUE(r->items.empty());
    EXPECT_EQ(r->consumed, c.consumed);
  }
}

TYPED_TEST(ListReader, EveryProperPrefixFails) {
  const std::string doc = TypeParam::nested_document();
  // The whole document must parse first, so the failures below come only from cutting it short.
  ASSERT_TRUE(TypeParam::parse(doc));
  // Lengths run from 0 to size minus 1, so both the empty input and the document missing only its
  // final bracket are included.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    auto r = TypeParam::parse(std::string_view(doc).substr(0, n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error(), SavedViewError::Malformed) << n;
  }
}

}  // namespace protocol_preference_lists_test
