// Change-column decoders: lenient numbers, byte strings, run-length,
// boolean and delta columns, and column errors with their paths.
#include "ambrel/storage_format/columnar/encoding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/byte_literals.hpp"

namespace ambrel::columnar::encoding {
namespace ambrel_columnar_encoding_test {

using ulno_test::hex_bytes;
using ulno_test::Vec;

// Every item of a decoder as text: values, "null", and a final "end" or the
// error's message.
template <class D>
std::string drain(D& d, int limit = 20) {
  // Each item is an expected around an optional: an error ends the text with its message, an empty
  // optional ends it with "end", and anything else is printed.
  std::string out;
  // After limit items the text ends with "..." instead, so a decoder that would run for a very
  // long time still gives a finite string, as the null run of 2^64 - 1 items below does.
  for (int i = 0; i < limit; ++i) {
    auto item = d.try_next();
    if (!out.empty()) out += " ";
    if (!item) return out + "error:" + item.error().message();
    if (!*item) return out + "end";
    // Boolean decoders yield a plain bool, so there is no null to test; the other decoders yield
    // an optional value, which prints as "null" when empty.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(**item)>, bool>) {
      out += **item ? "true" : "false";
    } else if (!**item) {
      out += "null";
    } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(***item)>, std::string>) {
      out += ***item;
    } else {
      // Numbers go through std::to_string, so the signed values of the delta column print with a
      // minus sign.
      out += std::to_string(***item);
    }
  }
  return out + " ...";
}

// Headers are signed LEB128: a positive n repeats the next value n times ("0205" gives 5 5), a
// negative one starts a literal of that many values (0x7d is -3, so "7d010203" gives 1 2 3), and 0
// is followed by an unsigned count of nulls ("0003" gives three nulls). A header with nothing
// after it ("03") and a literal short of values ("7e05", a literal of 2 with one stored) both
// fail.
TEST(RleColumn, UnsignedTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"0205", "5 5 end"},
      {"7f05", "5 end"},
      {"7d010203", "1 2 3 end"},
      {"0003", "null null null end"},
      {"00000207", "7 7 end"},
      {"", "end"},
      {"03", "error:bad leb128"},
      {"7e05", "5 error:bad leb128"},
      {"02 808000", "0 0 end"},  // overlong value forms are read
      {"0201 7e0203 0001 0109", "1 1 2 3 null 9 end"},
  };
  for (const auto& [hex, expected] : cases) {
    const Vec in = hex_bytes(hex);
    RleDecoder<std::uint64_t> d(in);
    EXPECT_EQ(drain(d), expected) << hex;
  }
}

TEST(RleColumn, RunCountsAreUnsigned) {
  // Header -2^63: a literal of 2^63 values, of which two are stored.
  const Vec literal = hex_bytes("808080808080808080 7f 05 06");
  // The first two values come out before the missing third one fails, so the count is read as the
  // magnitude 2^63 and not as a negative number.
  RleDecoder<std::uint64_t> lit(literal);
  EXPECT_EQ(drain(lit), "5 6 error:bad leb128");

  // A null run of 2^64 - 1 items, then a header that runs out.
  const Vec nulls = hex_bytes("00 ffffffffffffffffff01");
  RleDecoder<std::uint64_t> n(nulls);
  // The count ff..ff01 is 2^64 - 1; after three items, with a limit of 3, the run is far from used
  // up, so done() is still false.
  EXPECT_EQ(drain(n, 3), "null null null ...");
  EXPECT_FALSE(n.done());
}

TEST(RleColumn, StringRunsReadTheirBytesOnce) {
  // The header 02 runs "hi" twice; the bytes are read once, the length 02 and then 6869, leaving
  // the offset at 1 + 1 + 2 = 4, and the second item reads nothing.
  const Vec in = hex_bytes("02 026869 7f 03 61c3a9");
  RleDecoder<std::string> d(in);
  auto first = d.try_next();
  const std::size_t after_first = d.offset();
  EXPECT_EQ(after_first, 4u);
  auto second = d.try_next();
  EXPECT_EQ(d.offset(), after_first);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(**first, "hi");
  EXPECT_EQ(**second, "hi");
  EXPECT_EQ(drain(d), "a\xc3\xa9 end");

  // Length 1 with the byte ff, which is not valid UTF-8.
  const Vec bad = hex_bytes("7f 01ff");
  RleDecoder<std::string> b(bad);
  EXPECT_EQ(drain(b), "error:invalid string encoding");
  // Length 3 with only the two bytes of "hi" behind it.
  const Vec cut = hex_bytes("7f 036869");
  RleDecoder<std::string> c(cut);
  EXPECT_EQ(drain(c), "error:failed to fill whole buffer");
}

// Counts are unsigned and alternate between false and true, starting with false: "0201" is two
// false then one true, and "0002" is zero false then two true.
TEST(BooleanColumn, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"0201", "false false true end"},  {"0002", "true true end"}, {"", "end"},
      {"01 00 00 01", "false true end"},  // empty runs still alternate
      {"80", "error:bad leb128"},
  };
  for (const auto& [hex, expected] : cases) {
    const Vec in = hex_bytes(hex);
    BooleanDecoder d(in);
    EXPECT_EQ(drain(d), expected) << hex;
  }
}

// Each item adds a delta, read as in the run-length column, to a running value that starts at 0:
// "0302" adds 2 three times. A null adds nothing, so after 5 the literal 1 gives 6, and the
// literal -2, -1 gives -2 then -3.
TEST(DeltaColumn, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"0302", "2 4 6 end"},
      {"7f05 0001 7f01", "5 null 6 end"},
      {"7e 7e 7f", "-2 -3 end"},
      // The running value clamps instead of overflowing.
      {"02 ffffffffffffffffff00", "9223372036854775807 9223372036854775807 end"},
  };
  for (const auto& [hex, expected] : cases) {
    const Vec in = hex_bytes(hex);
    DeltaDecoder d(in);
    EXPECT_EQ(drain(d), expected) << hex;
  }
}

// Unsigned LEB128 takes ten bytes at most: a tenth byte of 01 fills bit 63, 02 would go past 64
// bits, and 81 asks for an eleventh byte. Forms with extra zero groups ("8000", the ten-byte 127)
// are accepted, and any failure leaves the offset at 0.
TEST(LenientNumbers, TenthByteAndOverlongForms) {
  struct Case {
    const char* hex;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"ffffffffffffffffff01", UINT64_MAX}, {"ffffffffffffffffff02", {}},
      {"ffffffffffffffffff81", {}},         {"8000", 0},
      {"ff80808080808080 8000", 127},       {"80", {}},
  };
  for (const Case& c : cases) {
    const Vec in = hex_bytes(c.hex);
    RawDecoder d(in);
    auto r = d.read<std::uint64_t>();
    if (c.value) {
      ASSERT_TRUE(r) << c.hex;
      EXPECT_EQ(*r, *c.value) << c.hex;
      // A read that succeeds uses up every byte of the case.
      EXPECT_EQ(d.offset(), in.size());
    } else {
      ASSERT_FALSE(r) << c.hex;
      EXPECT_EQ(r.error().message(), "bad leb128") << c.hex;
      EXPECT_EQ(d.offset(), 0u) << c.hex;
    }
  }
  // As a signed value, a tenth byte of 7f gives -1, while 01, which is accepted when unsigned, is
  // rejected.
  const Vec signed_ok = hex_bytes("ffffffffffffffffff7f");
  RawDecoder s(signed_ok);
  EXPECT_EQ(s.read<std::int64_t>().value_or(0), -1);
  const Vec signed_bad = hex_bytes("ffffffffffffffffff01");
  RawDecoder sb(signed_bad);
  EXPECT_FALSE(sb.read<std::int64_t>());
}

// The length prefix is compared with the cap of 1,000,000,000 before any buffer is made, so the
// oversized length fails without moving the offset.
TEST(ByteStrings, CapIsCheckedBeforeAllocation) {
  // Length 1,000,000,001 with no bytes behind it.
  const Vec over = hex_bytes("8194ebdc03");
  RawDecoder d(over);
  auto r = d.read<ByteString>();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "attempted to allocate 1000000001 which is larger than the maximum of 1000000000");
  EXPECT_EQ(d.offset(), 0u);

  // Exactly the cap passes the cap check and then finds the bytes missing.
  const Vec at_cap = hex_bytes("8094ebdc03");
  RawDecoder c(at_cap);
  EXPECT_EQ(c.read<ByteString>().error().message(), "failed to fill whole buffer");

  const Vec cut = hex_bytes("03 0102");
  RawDecoder s(cut);
  EXPECT_EQ(s.read<ByteString>().error().message(), "failed to fill whole buffer");

  const Vec ok = hex_bytes("02 0102 00");
  RawDecoder o(ok);
  EXPECT_EQ(o.read<ByteString>().value_or(Vec{}), hex_bytes("0102"));
  // value_or with a one-byte default shows that the trailing 00 really was read as an empty
  // string.
  EXPECT_EQ(o.read<ByteString>().value_or(Vec{9}), Vec{});
  EXPECT_TRUE(o.done());
}

// A read past the end fails whole and leaves the offset where it was, so the read of three bytes
// afterwards still starts at 0; a count of UINT64_MAX gets the same kind of error.
TEST(RawReads, ReadBytesPastTheEnd) {
  const Vec in = hex_bytes("010203");
  RawDecoder d(in);
  auto r = d.read_bytes(4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "trying to read past end");
  EXPECT_EQ(d.offset(), 0u);
  auto ok = d.read_bytes(3);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 3u);
  EXPECT_EQ(d.read_bytes(UINT64_MAX).error().kind(), raw::Error::Kind::TryingToReadPastEnd);
  EXPECT_EQ(raw::Error::buffer_size_did_not_change().message(), "buffer size did not change");
}

// in_column adds an outer column name: the message reads outer:inner ("key:counter"), while the
// path lists the inner name first.
TEST(ColumnErrors, PathsAndTexts) {
  auto e = DecodeColumnError::unexpected_null("counter").in_column("key");
  EXPECT_EQ(e.kind(), DecodeColumnError::Kind::UnexpectedNull);
  EXPECT_EQ(e.message(), "unexpected null in column key:counter");
  EXPECT_EQ(e.path().debug(), "Path([\"counter\", \"key\"])");
  EXPECT_EQ(e.debug(),
            "DecodeColumnError { path: Path([\"counter\", \"key\"]), error: UnexpectedNull }");

  // decode_raw wraps a raw error as InvalidValue, with the raw error's text as its reason.
  auto v = DecodeColumnError::decode_raw("string", raw::Error(DecodeError::invalid_string()))
               .in_column("key");
  EXPECT_EQ(v.message(), "invalid value in column key:string: invalid string encoding");
  EXPECT_EQ(v.debug(),
            "DecodeColumnError { path: Path([\"string\", \"key\"]), error: InvalidValue { reason: "
            "\"invalid string encoding\" } }");
  EXPECT_EQ(DecodeColumnError::invalid_value("counter", "negative value for counter").message(),
            "invalid value in column counter: negative value for counter");
  EXPECT_EQ(DecodeError(storage::parse::leb128::Error::Leb128Overlong).message(),
            "leb128 was improperly encoded");
}

// A column-range reader yielding two items, then an error, then the end.
struct FakeReader {
  // Counts the calls: calls 1 and 2 yield 1 and 2, call 3 an error in column "actor", and every
  // later call the end.
  int n = 0;
  std::optional<std::expected<int, DecodeColumnError>> next() {
    ++n;
    if (n <= 2) return std::expected<int, DecodeColumnError>(n);
    if (n == 3) {
      return std::expected<int, DecodeColumnError>(std::unexpect,
                                                   DecodeColumnError::unexpected_null("actor"));
    }
    return std::nullopt;
  }
};

// next_in_col passes values through, puts its column name in front of an error's path
// ("obj:actor"), and reports the end of the column as an unexpected null in that column.
TEST(ColumnDecoder, NextInColumn) {
  FakeReader r;
  EXPECT_EQ(next_in_col(r, "obj").value_or(0), 1);
  EXPECT_EQ(next_in_col(r, "obj").value_or(0), 2);
  EXPECT_EQ(next_in_col(r, "obj").error().message(), "unexpected null in column obj:actor");
  EXPECT_EQ(next_in_col(r, "obj").error().message(), "unexpected null in column obj");

  // Action column: a value, a null, then a short column.
  const Vec actions = hex_bytes("7f01 0001 7f");
  RleDecoder<std::uint64_t> a(actions);
  EXPECT_EQ(next_in_col(a, "action").value_or(9), 1u);
  EXPECT_EQ(next_in_col(a, "action").error().message(), "unexpected null in column action");
  EXPECT_EQ(next_in_col(a, "action").error().message(),
            "invalid value in column action: bad leb128");

  // Zero false then one true; after the true the column has ended, and that also reads as an
  // unexpected null.
  const Vec flags = hex_bytes("0001");
  BooleanDecoder b(flags);
  EXPECT_EQ(next_in_col(b, "insert").value_or(false), true);
  EXPECT_EQ(next_in_col(b, "insert").error().message(), "unexpected null in column insert");

  // maybe_next_in_col turns the end of the column into an empty optional and not an error.
  BooleanDecoder expand(flags);
  EXPECT_EQ(maybe_next_in_col(expand, "expand").value(), std::optional<bool>(true));
  EXPECT_EQ(maybe_next_in_col(expand, "expand").value(), std::nullopt);

  // A literal "a", then a null run of 1, then the end: the null and the end both come back as an
  // empty optional.
  const Vec names = hex_bytes("7f 0161 0001");
  RleDecoder<std::string> m(names);
  EXPECT_EQ(maybe_next_in_col(m, "marks").value(), std::optional<std::string>("a"));
  EXPECT_EQ(maybe_next_in_col(m, "marks").value(), std::nullopt);
  EXPECT_EQ(maybe_next_in_col(m, "marks").value(), std::nullopt);
  // A string literal of length 5 with no bytes behind it, which still fails.
  const Vec broken = hex_bytes("7f 05");
  RleDecoder<std::string> mb(broken);
  EXPECT_EQ(maybe_next_in_col(mb, "marks").error().message(),
            "invalid value in column marks: failed to fill whole buffer");
}

}  // namespace ambrel_columnar_encoding_test
}  // namespace ambrel::columnar::encoding
