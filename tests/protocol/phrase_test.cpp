// Recovery phrase normalisation and the 24-word check.
#include "protocol/phrase.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ulno_protocol::phrase {
namespace protocol_phrase_test {

std::string normalized(std::string_view in) {
  return std::string(ulno::base::as_text(normalize_user_phrase(in)));
}

TEST(NormalizeUserPhrase, Table) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      // Leading, inner and trailing white space of several kinds.
      {"  Abandon\u3000ABOUT\t\n zoo  ", "abandon about zoo"},
      {"\u00a0\u2028a\u0085\u200a\u205fb\u3000", "a b"},
      {"a\r\n\v\fb", "a b"},
      // Compatibility decomposition first, then only ASCII capitals lowered.
      {"\uff21", "a"},
      {"\u00c9", "e\u0301"},
      {"\u00d1", "n\u0303"},
      {"\u0391\u0411", "\u0391\u0411"},  // Greek and Cyrillic capitals stay
      {"\ufb01", "fi"},
      // Not White_Space: zero width space, its neighbours, and U+180E.
      {"a\u200bb", "a\u200bb"},
      {"a\u200d\u180eb", "a\u200d\u180eb"},
      // Nothing but white space.
      {"", ""},
      {" \t\n\u3000 ", ""},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalized(c.in), c.out);
  }
}

TEST(NormalizeUserPhrase, BufferStartsAtInputLengthAndGrowsWhenNeeded) {
  const std::string typed = "  ABANDON  ";
  const auto out = normalize_user_phrase(typed);
  EXPECT_EQ(ulno::base::as_text(out), "abandon");
  EXPECT_EQ(out.capacity(), typed.size());

  // U+FDFA (3 bytes) decomposes to 18 code points.
  const auto grown = normalize_user_phrase("\ufdfa");
  EXPECT_GT(grown.size(), 3u);
}

constexpr std::string_view kValid24 =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
    "worth useful legal winner thank year wave sausage worth title";

TEST(IsValidRecoveryPhrase, AcceptsOnlyNormalized24WordPhrases) {
  struct Case {
    std::string_view phrase;
    bool ok;
  };
  const Case cases[] = {
      {kValid24, true},
      // 12 valid words.
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon about",
       false},
      // Wrong checksum word.
      {"legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
       "worth useful legal winner thank year wave sausage worth zoo",
       false},
      // One word outside the list.
      {"legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
       "worth useful legal winnre thank year wave sausage worth title",
       false},
      // The typed form is not normalised yet.
      {"Legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
       "worth useful legal winner thank year wave sausage worth title",
       false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    EXPECT_EQ(is_valid_recovery_phrase(c.phrase), c.ok);
  }
}

TEST(IsValidRecoveryPhrase, TypedPhraseIsValidAfterNormalizing) {
  const std::string typed =
      "\tLEGAL  winner\u3000thank year wave sausage worth useful legal winner thank year wave "
      "sausage worth useful legal winner thank year wave sausage worth Title \n";
  EXPECT_FALSE(is_valid_recovery_phrase(typed));
  const auto n = normalize_user_phrase(typed);
  EXPECT_EQ(ulno::base::as_text(n), kValid24);
  EXPECT_TRUE(is_valid_recovery_phrase(ulno::base::as_text(n)));
}

}  // namespace protocol_phrase_test
}  // namespace ulno_protocol::phrase
