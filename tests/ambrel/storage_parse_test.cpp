// Strict LEB128 readers, fixed takes and the parse combinators.
#include "ambrel/storage_format/storage/parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/byte_literals.hpp"

namespace ambrel::storage::parse {
namespace ambrel_storage_parse_test {

using ulno_test::hex_bytes;
using ulno_test::Vec;

// Expected outcome of one read: a value with its length, an error, or a
// shortfall.
template <class T>
struct Case {
  const char* hex;
  std::optional<T> value;
  std::optional<leb128::Error> error;
  std::uint64_t incomplete = 0;
};

template <class T, class R>
void check(const Case<T>& c, const R& r, const Vec& in) {
  if (c.value) {
    // A filled `value` means success, which also requires the read to consume the whole input; a
    // filled `error` means a hard error; when neither is set the read must report a shortfall of
    // exactly `incomplete` bytes.
    ASSERT_TRUE(r.has_value()) << c.hex << ": " << r.error().debug();
    EXPECT_EQ(r->value, *c.value) << c.hex;
    EXPECT_EQ(r->rest.position(), in.size()) << c.hex;
    EXPECT_TRUE(r->rest.is_empty()) << c.hex;
  } else if (c.error) {
    ASSERT_FALSE(r.has_value()) << c.hex;
    ASSERT_TRUE(r.error().is_error()) << c.hex << ": " << r.error().debug();
    EXPECT_EQ(r.error().error(), *c.error) << c.hex;
  } else {
    ASSERT_FALSE(r.has_value()) << c.hex;
    ASSERT_TRUE(r.error().is_incomplete()) << c.hex << ": " << r.error().debug();
    EXPECT_EQ(r.error().needed(), Needed::size(c.incomplete)) << c.hex;
  }
}

constexpr auto kTooLarge = leb128::Error::Leb128TooLarge;
constexpr auto kOverlong = leb128::Error::Leb128Overlong;

// Worked number: "ac02" is 0x2c plus 0x02 shifted by 7, that is 44 + 256 = 300. Ten bytes hold 63
// bits in the first nine plus bit 63 in the tenth, so a tenth byte of 01 gives UINT64_MAX, while
// 02, or 81 with its continuation bit set, is too large rather than incomplete. A final 00 byte
// adds nothing and is overlong.
TEST(StrictLeb128, Unsigned) {
  const std::vector<Case<std::uint64_t>> cases = {
      {"00", 0, {}},
      {"7f", 127, {}},
      {"ac02", 300, {}},
      {"8000", {}, kOverlong},
      {"ff00", {}, kOverlong},
      {"80", {}, {}, 1},
      {"", {}, {}, 1},
      {"ffffffffffffffffff01", UINT64_MAX, {}},
      {"ffffffffffffffffff02", {}, kTooLarge},
      {"ffffffffffffffffff81", {}, kTooLarge},
      {"ffffffffffffffffff00", {}, kOverlong},
      {"ffffffffffffffffff", {}, {}, 1},
  };
  for (const auto& c : cases) {
    const Vec in = hex_bytes(c.hex);
    check(c, leb128_u64(Input(in)), in);
  }
}

// The final byte's 0x40 bit carries the sign: "40" is -64, but 64 needs "c000" because its second
// byte holds the clear sign bit, so that form is not overlong. "ff7f" is overlong since -1 fits in
// the single byte 7f.
TEST(StrictLeb128, Signed) {
  const std::vector<Case<std::int64_t>> cases = {
      {"00", 0, {}},
      {"40", -64, {}},
      {"7e", -2, {}},
      {"c000", 64, {}},
      {"807f", -128, {}},
      {"8000", {}, kOverlong},
      {"ff7f", {}, kOverlong},
      {"808080808080808080 7f", INT64_MIN, {}},
      {"ffffffffffffffffff 00", INT64_MAX, {}},
      {"ffffffffffffffffff 01", {}, kTooLarge},
      {"808080808080808080 80", {}, kTooLarge},
      {"ff", {}, {}, 1},
      {"", {}, {}, 1},
  };
  for (const auto& c : cases) {
    const Vec in = hex_bytes(c.hex);
    check(c, leb128_i64(Input(in)), in);
  }
}

// 0xffffffff is the largest value the 32-bit reader accepts, and 2^32 reports too large. The
// nonzero reader turns a well-formed 0 into UnexpectedZero.
TEST(StrictLeb128, NarrowAndNonZeroForms) {
  const Vec max32 = hex_bytes("ffffffff0f");   // 4294967295
  const Vec over32 = hex_bytes("8080808010");  // 4294967296
  check(Case<std::uint32_t>{"ffffffff0f", 0xffffffffu, {}}, leb128_u32(Input(max32)), max32);
  check(Case<std::uint32_t>{"8080808010", {}, kTooLarge}, leb128_u32(Input(over32)), over32);

  const Vec zero = hex_bytes("00");
  const Vec one = hex_bytes("01");
  check(Case<std::uint64_t>{"00", {}, leb128::Error::UnexpectedZero},
        nonzero_leb128_u64(Input(zero)), zero);
  check(Case<std::uint64_t>{"01", 1, {}}, nonzero_leb128_u64(Input(one)), one);
}

// After the number the rest still points into the full three-byte buffer: its position is 2 from
// the buffer's start and one byte remains.
TEST(StrictLeb128, RestFollowsTheNumber) {
  const Vec in = hex_bytes("ac02 ff");
  auto r = leb128_u64(Input(in).skip(0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rest.position(), 2u);
  EXPECT_EQ(r->rest.size(), 1u);
  EXPECT_EQ(r->rest.buffer().size(), 3u);
  // A reset input counts positions from its own first byte.
  EXPECT_EQ(r->rest.reset().position(), 0u);
  EXPECT_EQ(r->rest.reset().buffer().size(), 1u);
}

TEST(ParseErrorText, MessagesAndDebugForms) {
  EXPECT_EQ(leb128::message(kTooLarge), "leb128 was too large for the destination type");
  EXPECT_EQ(leb128::message(kOverlong), "leb128 was improperly encoded");
  EXPECT_EQ(leb128::message(leb128::Error::UnexpectedZero),
            "leb128 was zero when it was expected to be nonzero");

  // The debug form names the variant and its payload, which the failure messages in check print.
  auto err = ParseError<leb128::Error>::make_error(kOverlong);
  EXPECT_EQ(err.message(), "leb128 was improperly encoded");
  EXPECT_EQ(err.debug(), "Error(Leb128Overlong)");
  auto short_input = ParseError<leb128::Error>::make_incomplete(Needed::size(3));
  EXPECT_EQ(short_input.message(), "not enough data");
  EXPECT_EQ(short_input.debug(), "Incomplete(Size(3))");
  EXPECT_EQ(ParseError<leb128::Error>::make_incomplete(Needed::unknown()).debug(),
            "Incomplete(Unknown)");
}

// A caller's error type that wraps the LEB128 error.
struct TestError {
  enum class Kind { Leb128, BadUtf8 } kind;
  leb128::Error leb{};
  // Implicit so that a leb128::Error can stand where a TestError is expected; the rethrow test
  // reads the wrapped error back through `leb`.
  TestError(leb128::Error e) : kind(Kind::Leb128), leb(e) {}  // NOLINT: implicit by design
  explicit TestError(Kind k) : kind(k) {}
  std::string message() const { return kind == Kind::BadUtf8 ? "invalid UTF-8" : "leb"; }
  std::string debug() const { return "TestError"; }
};

// Owns a copy of the bytes, as an actor id does.
struct OwnedId {
  // Copies the bytes into its own vector, so the value does not refer into the input buffer.
  explicit OwnedId(Bytes b) : bytes(b.begin(), b.end()) {}
  Vec bytes;
};

// The shortfall is the requested length minus what remains: 7 - 3 = 4. With UINT64_MAX it is
// UINT64_MAX - 3, not a wrapped small number.
TEST(FixedTakes, ShortfallIsTheMissingCount) {
  const Vec in = hex_bytes("010203");
  auto ok = take<TestError>(2, Input(in));
  ASSERT_TRUE(ok);
  EXPECT_EQ(Vec(ok->value.begin(), ok->value.end()), hex_bytes("0102"));
  EXPECT_EQ(ok->rest.position(), 2u);

  auto short_take = take<TestError>(7, Input(in));
  ASSERT_FALSE(short_take);
  EXPECT_EQ(short_take.error().needed(), Needed::size(4));
  // A length far beyond the input does not wrap.
  auto huge = take<TestError>(UINT64_MAX, Input(in));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().needed(), Needed::size(UINT64_MAX - 3));
}

// "68c3a9" is three valid UTF-8 bytes; taking four includes ff and yields the caller's error.
// Taking six of four bytes reports a shortfall of 2 before any validation. An actor id is a length
// byte and then that many bytes: "03 aabbcc" ends at position 4, and "05 aabb" lacks 5 - 2 = 3.
TEST(FixedTakes, Utf8AndActorIds) {
  const TestError bad(TestError::Kind::BadUtf8);
  const Vec text = hex_bytes("68c3a9 ff");
  auto s = utf_8<TestError>(3, Input(text), bad);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value, "h\xc3\xa9");
  auto invalid = utf_8<TestError>(4, Input(text), bad);
  ASSERT_FALSE(invalid);
  ASSERT_TRUE(invalid.error().is_error());
  EXPECT_EQ(invalid.error().message(), "invalid UTF-8");
  auto cut = utf_8<TestError>(6, Input(text), bad);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().needed(), Needed::size(2));

  const Vec id = hex_bytes("03 aabbcc dd");
  auto a = actor_id<OwnedId, TestError>(Input(id));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value.bytes, hex_bytes("aabbcc"));
  EXPECT_EQ(a->rest.position(), 4u);
  const Vec cut_id = hex_bytes("05 aabb");
  auto c = actor_id<OwnedId, TestError>(Input(cut_id));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().needed(), Needed::size(3));
}

// The three reads take 1 + 2 + 1 bytes, so the rest starts at 4. With the count of a million,
// three values are read and the fourth read on empty input reports a shortfall of 1. With
// length_prefixed, the leading 02 is the count, so 07 and 08 are read and 09 remains at position
// 3.
TEST(Combinators, ApplyNAndLengthPrefixed) {
  const Vec in = hex_bytes("01 ac02 05 ff");
  auto three = apply_n(3, leb128_u64<leb128::Error>, Input(in));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->value, (std::vector<std::uint64_t>{1, 300, 5}));
  EXPECT_EQ(three->rest.position(), 4u);

  // A count of a million over three bytes reads what is there and stops.
  const Vec small = hex_bytes("010203");
  auto many = apply_n(1000000, leb128_u64<leb128::Error>, Input(small));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().needed(), Needed::size(1));

  // The first failure is passed on unchanged.
  const Vec bad = hex_bytes("01 8000 02");
  auto failed = apply_n(3, leb128_u64<leb128::Error>, Input(bad));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error(), kOverlong);

  const Vec prefixed = hex_bytes("02 07 08 09");
  auto list = length_prefixed(leb128_u64<leb128::Error>, Input(prefixed));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->value, (std::vector<std::uint64_t>{7, 8}));
  EXPECT_EQ(list->rest.position(), 3u);
}

// Positions count from the buffer's start: after the skipped ff, the length 05 and its five bytes
// span positions 1 through 7, a range of size 6 with 0a left after it.
TEST(Combinators, RangeOfCountsConsumedPositions) {
  const Vec in = hex_bytes("ff 05 0102030405 0a");
  const auto after_first = Input(in).skip(1);
  auto r = range_of(actor_id<OwnedId, TestError>, after_first);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value.range, (Range{1, 7}));
  EXPECT_EQ(r->value.range.size(), 6u);

  const Vec nine = hex_bytes("856f4a83 00000000 01");
  auto whole = range_of([](Input i) { return take<TestError>(9, i); }, Input(nine));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->value.range, (Range{0, 9}));
}

// rethrow passes a shortfall through with its Needed unchanged and converts a hard error into the
// caller's error type.
TEST(Combinators, RethrowKeepsIncompleteAndWrapsErrors) {
  auto wrapped = rethrow<TestError>(ParseError<leb128::Error>::make_error(kTooLarge));
  ASSERT_TRUE(wrapped.error().is_error());
  EXPECT_EQ(wrapped.error().error().leb, kTooLarge);
  auto short_input =
      rethrow<TestError>(ParseError<leb128::Error>::make_incomplete(Needed::size(2)));
  EXPECT_EQ(short_input.error().needed(), Needed::size(2));
}

}  // namespace ambrel_storage_parse_test
}  // namespace ambrel::storage::parse
