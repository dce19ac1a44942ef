// Big-endian loads and appends, the bounds of ByteReader, and the LEB128
// readers and writers in both modes.
#include "base/bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/byte_literals.hpp"

namespace ulno::base {
namespace base_bytes_test {

// Short alias for the hex-to-bytes helper used all through this file.
constexpr auto* unhex = &ulno_test::hex_bytes;

// The reads take a byte offset. Bytes such as 0xff and 0x80 in high position come back unchanged,
// with no sign extension. The appends write the most significant byte first.
TEST(BigEndian, LoadsAndAppendsKeepHighBits) {
  const std::vector<std::uint8_t> b = unhex("fffe80000001f00d");
  EXPECT_EQ(load_be16(b, 0), 0xfffeu);
  EXPECT_EQ(load_be16(b, 6), 0xf00du);
  EXPECT_EQ(load_be32(b, 2), 0x80000001u);
  EXPECT_EQ(load_be64(b, 0), 0xfffe80000001f00dull);

  std::vector<std::uint8_t> out;
  append_be16(out, 0xfffe);
  append_be32(out, 0x80000001);
  append_be64(out, 0x0102030405060708);
  EXPECT_EQ(to_hex(out), "fffe800000010102030405060708");
}

// Each successful read moves pos forward by its width. A read that would pass the end returns an
// empty result and leaves pos at 7. take with SIZE_MAX is a bounds case that must fail rather than
// wrap. take(0) succeeds even at the end and gives an empty span.
TEST(ByteReader, ReadsInOrderAndFailsWithoutMovingAtTheEnd) {
  const std::vector<std::uint8_t> b = unhex("010203040506070809");
  ByteReader r(b);
  EXPECT_EQ(r.u8(), 0x01);
  EXPECT_EQ(r.be16(), 0x0203);
  EXPECT_EQ(r.be32(), 0x04050607u);
  EXPECT_EQ(r.pos(), 7u);
  EXPECT_EQ(r.remaining(), 2u);

  EXPECT_FALSE(r.be32());
  EXPECT_FALSE(r.be64());
  EXPECT_FALSE(r.take(3));
  EXPECT_FALSE(r.take(std::numeric_limits<std::size_t>::max()));
  EXPECT_EQ(r.pos(), 7u);
  EXPECT_EQ(to_hex(r.rest()), "0809");

  auto tail = r.take(2);
  ASSERT_TRUE(tail);
  EXPECT_EQ(to_hex(*tail), "0809");
  EXPECT_TRUE(r.at_end());
  EXPECT_FALSE(r.u8());
  EXPECT_FALSE(r.be16());
  auto none = r.take(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ByteReader, EmptyInput) {
  ByteReader r(Bytes{});
  EXPECT_TRUE(r.at_end());
  EXPECT_FALSE(r.u8());
  EXPECT_FALSE(r.be64());
  EXPECT_FALSE(r.take(1));
  EXPECT_TRUE(r.take(0));
}

// What one read should give: a value and the bytes used, or an error.
template <class T>
struct Outcome {
  // When ok is false only error matters; when ok is true, value and len are checked and error is
  // ignored.
  bool ok;
  T value;
  std::size_t len;
  LebError error;
};
template <class T>
Outcome<T> ok(T value, std::size_t len) {
  // The error field is filler here and is never compared on success.
  return {true, value, len, LebError::UnexpectedEnd};
}
template <class T>
Outcome<T> fail(LebError e) {
  return {false, T{}, 0, e};
}

template <class T>
void expect_outcome(const std::expected<Leb<T>, LebError>& got, const Outcome<T>& want,
                    const char* mode) {
  SCOPED_TRACE(mode);
  // On failure the messages print the error text, or the value and length that were read
  // unexpectedly.
  if (want.ok) {
    ASSERT_TRUE(got.has_value()) << message(got.error());
    EXPECT_EQ(got->value, want.value);
    EXPECT_EQ(got->len, want.len);
  } else {
    ASSERT_FALSE(got.has_value()) << "read " << got->value << " using " << got->len << " bytes";
    EXPECT_EQ(got.error(), want.error) << message(got.error());
  }
}

template <class T>
struct LebCase {
  // One input read in both modes, with the expected result for each mode.
  const char* hex;
  Outcome<T> lenient;
  Outcome<T> strict;
};

constexpr auto kEnd = LebError::UnexpectedEnd;
constexpr auto kTooLarge = LebError::TooLarge;
constexpr auto kOverlong = LebError::Overlong;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

TEST(Leb128, UnsignedReads) {
  using U = std::uint64_t;
  // Worked example for ac02: 0xac has the continuation bit set and low bits 44, and 0x02 adds 2<<7
  // = 256, giving 300. For e58e26: 101 + 14<<7 + 38<<14 = 624485. A trailing byte with its top bit
  // set and no byte after it gives UnexpectedEnd.
  const LebCase<U> cases[] = {
      {"", fail<U>(kEnd), fail<U>(kEnd)},
      {"00", ok<U>(0, 1), ok<U>(0, 1)},
      {"7f", ok<U>(127, 1), ok<U>(127, 1)},
      {"8001", ok<U>(128, 2), ok<U>(128, 2)},
      {"ac02", ok<U>(300, 2), ok<U>(300, 2)},
      {"e58e26", ok<U>(624485, 3), ok<U>(624485, 3)},
      {"05ff", ok<U>(5, 1), ok<U>(5, 1)},  // bytes after the number are not read
      {"80", fail<U>(kEnd), fail<U>(kEnd)},
      {"ff80", fail<U>(kEnd), fail<U>(kEnd)},
      // Longer than needed.
      {"8000", ok<U>(0, 2), fail<U>(kOverlong)},
      {"ff00", ok<U>(127, 2), fail<U>(kOverlong)},
      {"80808080808080808000", ok<U>(0, 10), fail<U>(kOverlong)},
      {"ffffffffffffffffff00", ok<U>(kU64Max >> 1, 10), fail<U>(kOverlong)},
      // The tenth byte carries bit 63 only.
      {"ffffffffffffffffff01", ok<U>(kU64Max, 10), ok<U>(kU64Max, 10)},
      {"80808080808080808001", ok<U>(U{1} << 63, 10), ok<U>(U{1} << 63, 10)},
      {"ffffffffffffffffff02", fail<U>(kTooLarge), fail<U>(kTooLarge)},
      {"ffffffffffffffffff7f", fail<U>(kTooLarge), fail<U>(kTooLarge)},
      // No form is longer than 10 bytes, not even one padded with zero groups.
      // Lenient reads on to the end of the form before it reports the
      // overflow, and so sees a form cut short as cut short.
      {"8080808080808080808000", fail<U>(kTooLarge), fail<U>(kTooLarge)},
      {"808080808080808080808000", fail<U>(kTooLarge), fail<U>(kTooLarge)},
      {"ffffffffffffffffff8101", fail<U>(kTooLarge), fail<U>(kTooLarge)},
      {"ffffffffffffffffff81", fail<U>(kEnd), fail<U>(kTooLarge)},
      {"ffffffffffffffffff8180", fail<U>(kEnd), fail<U>(kTooLarge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const auto in = unhex(c.hex);
    expect_outcome(read_uleb128(in, LebMode::Lenient), c.lenient, "lenient");
    expect_outcome(read_uleb128(in, LebMode::Strict), c.strict, "strict");
  }
  // Lenient is the default.
  EXPECT_EQ(read_uleb128(unhex("8000"))->len, 2u);
}

TEST(Leb128, SignedReads) {
  using I = std::int64_t;
  // In a last byte, bit 0x40 is the sign. For bf7f: 63 + 127<<7 = 16319, and with the sign set,
  // 16319 - (1<<14) = -65. The single byte 40 is therefore -64.
  const LebCase<I> cases[] = {
      {"", fail<I>(kEnd), fail<I>(kEnd)},
      {"00", ok<I>(0, 1), ok<I>(0, 1)},
      {"3f", ok<I>(63, 1), ok<I>(63, 1)},
      {"40", ok<I>(-64, 1), ok<I>(-64, 1)},
      {"7f", ok<I>(-1, 1), ok<I>(-1, 1)},
      {"c000", ok<I>(64, 2), ok<I>(64, 2)},
      {"bf7f", ok<I>(-65, 2), ok<I>(-65, 2)},
      {"807f", ok<I>(-128, 2), ok<I>(-128, 2)},
      {"c0bb78", ok<I>(-123456, 3), ok<I>(-123456, 3)},
      {"7fff", ok<I>(-1, 1), ok<I>(-1, 1)},
      {"80", fail<I>(kEnd), fail<I>(kEnd)},
      {"ffff", fail<I>(kEnd), fail<I>(kEnd)},
      // A last byte that only repeats the sign of the byte before it.
      {"8000", ok<I>(0, 2), fail<I>(kOverlong)},
      {"ff7f", ok<I>(-1, 2), fail<I>(kOverlong)},
      {"80808080808080808000", ok<I>(0, 10), fail<I>(kOverlong)},
      {"ffffffffffffffffff7f", ok<I>(-1, 10), fail<I>(kOverlong)},
      // Ten bytes: the tenth is 00 or 7F, supplying bit 63.
      {"8080808080808080807f", ok<I>(kI64Min, 10), ok<I>(kI64Min, 10)},
      {"ffffffffffffffffff00", ok<I>(kI64Max, 10), ok<I>(kI64Max, 10)},
      {"ffffffffffffffffff01", fail<I>(kTooLarge), fail<I>(kTooLarge)},
      {"80808080808080808040", fail<I>(kTooLarge), fail<I>(kTooLarge)},
      {"8080808080808080807e", fail<I>(kTooLarge), fail<I>(kTooLarge)},
      // Nothing longer than 10 bytes.
      {"8080808080808080808000", fail<I>(kTooLarge), fail<I>(kTooLarge)},
      {"ffffffffffffffffffff7f", fail<I>(kTooLarge), fail<I>(kTooLarge)},
      {"ffffffffffffffffffff", fail<I>(kEnd), fail<I>(kTooLarge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const auto in = unhex(c.hex);
    expect_outcome(read_sleb128(in, LebMode::Lenient), c.lenient, "lenient");
    expect_outcome(read_sleb128(in, LebMode::Strict), c.strict, "strict");
  }
}

// Shortest forms: what the writers emit, what the size helpers count, and
// what Strict reads back.
TEST(Leb128, UnsignedShortestForms) {
  // Each value is paired with its shortest encoding; a few sit at a byte-count boundary or at the
  // type limit.
  const struct {
    std::uint64_t value;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {127, "7f"},
      {128, "8001"},
      {300, "ac02"},
      {0xffffffff, "ffffffff0f"},
      {std::uint64_t{1} << 63, "80808080808080808001"},
      {kU64Max, "ffffffffffffffffff01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    std::vector<std::uint8_t> out{0xaa};  // appends after what is there
    append_uleb128(out, c.value);
    EXPECT_EQ(to_hex(out), std::string("aa") + c.hex);
    // The size helper must count exactly the bytes just appended, not counting the 0xaa marker.
    EXPECT_EQ(uleb128_size(c.value), out.size() - 1);
    // Reading back in Strict mode past the marker shows that the writer never emits an overlong
    // form.
    const auto back = read_uleb128(Bytes(out).subspan(1), LebMode::Strict);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, c.value);
    EXPECT_EQ(back->len, out.size() - 1);
  }
}

TEST(Leb128, SignedShortestForms) {
  const struct {
    std::int64_t value;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {-1, "7f"},
      {63, "3f"},
      {64, "c000"},
      {-64, "40"},
      {-65, "bf7f"},
      {-123456, "c0bb78"},
      {std::numeric_limits<std::int32_t>::min(), "8080808078"},
      {kI64Max, "ffffffffffffffffff00"},
      {kI64Min, "8080808080808080807f"},
      {kI64Min + 1, "8180808080808080807f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    std::vector<std::uint8_t> out;
    append_sleb128(out, c.value);
    EXPECT_EQ(to_hex(out), c.hex);
    EXPECT_EQ(sleb128_size(c.value), out.size());
    const auto back = read_sleb128(out, LebMode::Strict);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, c.value);
    EXPECT_EQ(back->len, out.size());
  }
}

TEST(Leb128, ErrorTexts) {
  // Two of the messages are fixed strings; for Overlong the test only requires some text.
  EXPECT_EQ(message(LebError::UnexpectedEnd), "failed to fill whole buffer");
  EXPECT_EQ(message(LebError::TooLarge), "The number being read is larger than can be represented");
  EXPECT_FALSE(message(LebError::Overlong).empty());
}

}  // namespace base_bytes_test
}  // namespace ulno::base
