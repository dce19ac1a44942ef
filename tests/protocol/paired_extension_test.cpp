// Paired extensions: conversion, the optional pairing time, errors, first-member
// lookups and the eight-level nesting limit of their JSON dialect.
#include "protocol/paired_extension.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_literals.hpp"
#include "support/preference_items.hpp"

namespace protocol_paired_extension_test {

using ulno_test::cat;
using ulno_test::preference_items::ext;

using namespace ulno_protocol::paired_extension;
using ulno::base::as_text;

// Copies the text into a vector of exactly its size and parses the array at its start.
std::expected<ParsedList<PairedExtension>, SavedViewError> parse(std::string_view text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return parse_paired_extensions_array(bytes);
}

TEST(PairedExtension, ReadsExtensionsInOrder) {
  const std::string doc =
      " \n[ { \"revoked\" : true , \"token_value\" : \"s3cr\\u00e9t\" , \"extension_id\" : "
      "\"ext.web\" , \"paired_at\" : 1700000000 , \"revoked\" : false } , " +
      ext() + " ] ,\"x\":1}";
  auto r = parse(doc);
  ASSERT_TRUE(r) << static_cast<int>(r.error());
  // consumed is measured from the start of the document, leading white space included, and stops
  // right after the closing bracket, leaving the trailing text to the caller.
  EXPECT_EQ(r->consumed, doc.find(" ,\"x\""));
  ASSERT_EQ(r->items.size(), 2u);
  const PairedExtension& a = r->items[0];
  EXPECT_EQ(a.extension_id, "ext.web");
  EXPECT_EQ(as_text(a.token_value), "s3cr\xC3\xA9t");
  EXPECT_TRUE(a.revoked);  // the first "revoked" wins
  EXPECT_EQ(a.paired_at, 1700000000u);
  // The element from ext() has no paired_at, which reads as nullopt rather than as an error.
  EXPECT_EQ(r->items[1].paired_at, std::nullopt);
}

TEST(PairedExtension, PairingTimeForms) {
  const struct {
    std::string_view value;
    std::optional<std::uint64_t> paired_at;  // nullopt: Malformed
  } cases[] = {
      {"0", 0u},
      {"007", 7u},
      {"-5", 5u},  // the sign is skipped: the magnitude is read
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"2E3", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each value is placed as the paired_at member of one element; the accepted range is 0 to
    // UINT64_MAX, while fractions, exponents and a lone sign are Malformed.
    auto r = parse(cat({"[", ext(cat({"\"paired_at\":", c.value})), "]"}));
    if (c.paired_at) {
      ASSERT_TRUE(r) << c.value;
      EXPECT_EQ(r->items[0].paired_at, c.paired_at) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error(), SavedViewError::Malformed) << c.value;
    }
  }
}

TEST(PairedExtension, RejectedDocuments) {
  using E = SavedViewError;
  const struct {
    std::string text;
    SavedViewError error;
  } cases[] = {
      {R"([{"token_value":"t","revoked":false}])", E::MissingField},
      {R"([{"extension_id":"e","revoked":false}])", E::MissingField},
      {R"([{"extension_id":"e","token_value":"t"}])", E::MissingField},
      {cat({"[", ext(R"("extension_id":1)"), "]"}), E::WrongType},
      {cat({"[", ext(R"("token_value":null)"), "]"}), E::WrongType},
      {cat({"[", ext(R"("revoked":"false")"), "]"}), E::WrongType},
      {cat({"[", ext(R"("revoked":0)"), "]"}), E::WrongType},
      {cat({"[", ext(R"("paired_at":null)"), "]"}), E::WrongType},
      {cat({"[", ext(R"("paired_at":"1")"), "]"}), E::WrongType},
      {cat({"[", ext(R"("paired_at":true)"), "]"}), E::WrongType},
      // "extension_id", "token_value", "revoked", "paired_at" in this order
      {R"([{"paired_at":null,"revoked":1,"token_value":2}])", E::MissingField},
      {R"([{"extension_id":"e","paired_at":null,"revoked":1,"token_value":2}])", E::WrongType},
  };
  // The last two cases hold several faults at once; the first reports MissingField for the absent
  // extension_id, even though later members have wrong types.
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(PairedExtension, NestsEightLevels) {
  // The array is level 1 and the element level 2; "x" nests down from level 3.
  auto with_levels = [](std::size_t levels) {
    // With 8 levels inner is 6: the array is level 1, the element level 2, and the six brackets
    // are levels 3 to 8.
    const std::size_t inner = levels - 2;
    return cat({"[", ext(cat({"\"x\":", std::string(inner, '['), std::string(inner, ']')})), "]"});
  };
  EXPECT_TRUE(parse(with_levels(8)));
  // Nine levels, sixty-four levels and 100000 unclosed brackets are each refused as Malformed.
  for (const std::string& text : {with_levels(9), with_levels(64), std::string(100'000, '[')}) {
    auto r = parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SavedViewError::Malformed);
  }
}

}  // namespace protocol_paired_extension_test
