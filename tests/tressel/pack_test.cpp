// Packed value forms, their lenient reading, weights and PackError texts.
#include "tressel/pack.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "support/byte_literals.hpp"
#include "tressel/maybe_packable.hpp"

namespace tressel::pack {
namespace tressel_pack_test {

using ulno::base::LebError;
using ulno_test::hex_bytes;

// Packs v, checks that width predicted the number of bytes written, and returns those bytes as
// hex.
template <class T>
std::string packed_hex(const T& v) {
  std::vector<std::uint8_t> out;
  Pack<T>::pack(v, out);
  EXPECT_EQ(out.size(), Pack<T>::width(v));
  return ulno::base::to_hex(out);
}

TEST(PackForms, ShortestFormsRoundTrip) {
  struct U {
    std::uint64_t v;
    const char* hex;
  };
  // Unsigned values take the shortest LEB128 form: 300 = 0x12C gives 0x2C|0x80 = ac, then 02.
  // unpack also reports how many bytes it consumed.
  for (const U& c : {U{0, "00"}, U{127, "7f"}, U{128, "8001"}, U{300, "ac02"},
                     U{UINT64_MAX, "ffffffffffffffffff01"}}) {
    EXPECT_EQ(packed_hex(c.v), c.hex) << c.v;
    auto back = Pack<std::uint64_t>::unpack(hex_bytes(c.hex));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, c.v);
    EXPECT_EQ(back->len, std::string_view(c.hex).size() / 2);
  }
  struct S {
    std::int64_t v;
    const char* hex;
  };
  // Signed forms need a spare sign bit. 63 fits in 3f, but 64 needs c0 00 because a lone 40 reads
  // as -64.
  for (const S& c : {S{-1, "7f"}, S{63, "3f"}, S{64, "c000"}, S{-64, "40"}, S{-65, "bf7f"},
                     S{-123456, "c0bb78"}, S{INT64_MIN, "8080808080808080807f"}}) {
    EXPECT_EQ(packed_hex(c.v), c.hex) << c.v;
    auto back = Pack<std::int64_t>::unpack(hex_bytes(c.hex));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, c.v);
  }
  // Text is a LEB128 length followed by its bytes, so the empty text is the single byte 00.
  EXPECT_EQ(packed_hex(std::string_view("abc")), "03616263");
  EXPECT_EQ(packed_hex(std::string_view("")), "00");
}

TEST(PackForms, TextIsAViewIntoTheInput) {
  const auto in = hex_bytes("0261 62ff");
  // The 02 length covers 61 62 and the trailing ff is left unread, so len is 3.
  auto r = Pack<std::string_view>::unpack(in);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "ab");
  EXPECT_EQ(r->len, 3u);
  // The value points at the input's own bytes just after the length, so the input must outlive the
  // view.
  EXPECT_EQ(static_cast<const void*>(r->value.data()), static_cast<const void*>(in.data() + 1));
}

TEST(PackForms, LenientReadsAcceptLongForms) {
  // 80 00 is a two-byte form of 0; it is accepted and counted as two bytes consumed.
  auto zero = Pack<std::uint64_t>::unpack(hex_bytes("8000"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->value, 0u);
  EXPECT_EQ(zero->len, 2u);
  const auto text_bytes = hex_bytes("8100 61");
  auto text = Pack<std::string_view>::unpack(text_bytes);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value, "a");
  EXPECT_EQ(text->len, 3u);
}

TEST(PackForms, MalformedInputIsAnError) {
  const PackError end = PackError::invalid_number(LebError::UnexpectedEnd);
  const PackError big = PackError::invalid_number(LebError::TooLarge);
  struct C {
    const char* name;
    const char* hex;
    PackError want;
  };
  // Nine bytes carry 63 value bits, so a tenth byte may add only bit 63 and 02 there overflows. An
  // eleventh byte overflows even when every value bit is 0.
  const C unsigned_cases[] = {
      {"empty", "", end},
      {"ends inside", "8080", end},
      {"tenth byte 02", "ffffffffffffffffff02", big},
      {"eleven bytes", "8080808080808080808000", big},
  };
  for (const C& c : unsigned_cases) {
    auto r = Pack<std::uint64_t>::unpack(hex_bytes(c.hex));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
  const C signed_cases[] = {
      {"empty", "", end},
      {"tenth byte 01", "80808080808080808001", big},
  };
  for (const C& c : signed_cases) {
    auto r = Pack<std::int64_t>::unpack(hex_bytes(c.hex));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
  // A length running past the input is an unexpected end, even the largest length. The bytes
  // inside the length must be UTF-8: overlong forms, surrogates, cut sequences and code points
  // above U+10FFFF are all refused.
  const C text_cases[] = {
      {"length past the end", "056162", end},
      {"huge length", "ffffffffffffffffff01", end},
      {"not utf-8", "01ff", PackError::invalid_utf8()},
      {"overlong utf-8", "02c0af", PackError::invalid_utf8()},
      {"surrogate", "03eda080", PackError::invalid_utf8()},
      {"cut sequence", "02e282", PackError::invalid_utf8()},
      {"above U+10FFFF", "04f4908080", PackError::invalid_utf8()},
  };
  for (const C& c : text_cases) {
    auto r = Pack<std::string_view>::unpack(hex_bytes(c.hex));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
  // A complete four-byte sequence passes.
  const auto emoji = hex_bytes("04f09f9880");
  auto ok = Pack<std::string_view>::unpack(emoji);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->value, "\xf0\x9f\x98\x80");
}

// The fast decode reads what unpack reads, from every cut of the bytes:
// short forms inline, long forms and forms near the end through the full
// reader, and nothing where unpack gives an error.
template <class T>
void expect_decode_as_unpack(const std::vector<std::uint8_t>& bytes) {
  // Every prefix length m is tried, from 0 up to the whole input, so forms cut short at the end
  // are covered.
  for (std::size_t m = 0; m <= bytes.size(); ++m) {
    const Bytes cut(bytes.data(), m);
    const auto want = Pack<T>::unpack(cut);
    T got{};
    // decode returns the number of bytes used, 0 where unpack fails; the value is compared only
    // when something was used.
    const std::size_t used = Pack<T>::decode(cut.data(), m, got);
    EXPECT_EQ(used, want ? want->len : 0) << m;
    if (want && used != 0) {
      EXPECT_EQ(got, want->value) << m;
    }
  }
}

TEST(PackForms, FastDecodeMatchesUnpackAtEveryCut) {
  // Each byte string is read as unsigned, signed and text, so the same bytes drive one-byte forms,
  // longer forms and failures through all three readers.
  const char* cases[] = {
      "05 07 09",                          // one-byte forms
      "AC 02 01",                          // two bytes, then more
      "FF FF 7F",                          // three bytes, up to the end
      "80 80 80 01 00",                    // four bytes
      "85 80 00",                          // a long form of 5
      "FF FF FF FF FF FF FF FF FF 01",     // ten bytes, the greatest value
      "FF FF FF FF FF FF FF FF FF 02",     // ten bytes, too large
      "80 80 80 80 80 80 80 80 80 80 00",  // eleven bytes
      "03 61 62 63",                       // text: a length and its bytes
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    const auto bytes = hex_bytes(hex);
    expect_decode_as_unpack<std::uint64_t>(bytes);
    expect_decode_as_unpack<std::int64_t>(bytes);
    expect_decode_as_unpack<std::string_view>(bytes);
  }
}

TEST(PackWeights, UnsignedWeighsItselfBelowTwoToThe32) {
  // Unsigned values weigh themselves up to 2^32-1 and weigh 0 from 2^32 on; the signed 5 and the
  // text shown both weigh 0.
  EXPECT_EQ(Pack<std::uint64_t>::agg(0), 0u);
  EXPECT_EQ(Pack<std::uint64_t>::agg(7), 7u);
  EXPECT_EQ(Pack<std::uint64_t>::agg(4294967295u), 4294967295u);
  EXPECT_EQ(Pack<std::uint64_t>::agg(4294967296u), 0u);
  EXPECT_EQ(Pack<std::int64_t>::agg(5), 0u);
  EXPECT_EQ(Pack<std::string_view>::agg("x"), 0u);
}

TEST(PackWeights, TextOrderIsBytewise) {
  // Comparison goes byte by byte: a prefix sorts first, and c3 a9 sorts after the single byte 7a.
  EXPECT_TRUE(Pack<std::string_view>::compare("ab", "abc") < 0);
  EXPECT_TRUE(Pack<std::string_view>::compare("\xc3\xa9", "z") > 0);
  EXPECT_TRUE(Pack<std::string_view>::compare("a", "a") == 0);
}

// Owned values become packable views of themselves, moved, never copied.
TEST(MaybePackable, MovesOwnedValuesIntoKeeping) {
  OwnedValues keep;
  // An empty optional of either kind gives nothing back.
  EXPECT_EQ(keep.maybe_packable(std::optional<std::string>()), std::nullopt);
  EXPECT_EQ(keep.maybe_packable(std::optional<std::vector<std::uint8_t>>()), std::nullopt);

  std::optional<std::string> text(std::string(40, 't'));
  const char* text_bytes = text->data();
  // The view must point at the very buffer handed in, so the string was moved into keep rather
  // than copied.
  const auto view = keep.maybe_packable(std::move(text));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->data(), text_bytes);
  EXPECT_EQ(*view, std::string(40, 't'));

  std::optional<std::vector<std::uint8_t>> bytes(std::vector<std::uint8_t>{1, 2, 3});
  const std::uint8_t* raw_bytes = bytes->data();
  // Byte vectors come back as a wrapper whose bytes view the moved buffer itself.
  const auto bs = keep.maybe_packable(std::move(bytes));
  ASSERT_TRUE(bs);
  EXPECT_EQ(bs->bytes.data(), raw_bytes);

  // Earlier values stay where they are as more are kept (short texts live
  // inside the kept string itself).
  std::vector<std::string_view> shorts;
  // A hundred short texts are kept one after another; every view taken earlier, the long text's
  // included, must stay valid as keep grows.
  for (int i = 0; i < 100; ++i) {
    shorts.push_back(*keep.maybe_packable(std::optional<std::string>(std::to_string(i))));
  }
  for (int i = 0; i < 100; ++i) EXPECT_EQ(shorts[i], std::to_string(i));
  EXPECT_EQ(*view, std::string(40, 't'));
}

TEST(PackError, MessagesAndDebugForms) {
  struct C {
    PackError e;
    const char* message;
    const char* debug;
  };
  // The message and the debug form differ. invalid_value's debug form quotes its text and escapes
  // the quote and the newline, while the message keeps them raw.
  const C cases[] = {
      {PackError::invalid_number(LebError::UnexpectedEnd), "failed to fill whole buffer",
       "InvalidNumber(IoError(UnexpectedEof))"},
      {PackError::invalid_number(LebError::TooLarge),
       "The number being read is larger than can be represented", "InvalidNumber(Overflow)"},
      {PackError::invalid_utf8(), "invalid utf8", "InvalidUtf8"},
      {PackError::invalid_value("value too large : 4294967296"),
       "invalid value: value too large : 4294967296",
       "InvalidValue(\"value too large : 4294967296\")"},
      {PackError::invalid_value("a\"b\n"), "invalid value: a\"b\n", "InvalidValue(\"a\\\"b\\n\")"},
      {PackError::invalid_length(3, 5), "invalid load length len=3, expected=5",
       "InvalidLength(3, 5)"},
      {PackError::bad_format(), "malformed leb encoding", "BadFormat"},
      {PackError::invalid_resume(), "invalid resume", "InvalidResume"},
  };
  for (const C& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}

}  // namespace tressel_pack_test
}  // namespace tressel::pack
