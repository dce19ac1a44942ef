// The run header reader shared by the column layer and the change-column
// decoders, in both of its literal checks over the same bytes.
#include "tressel/run_header.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/byte_literals.hpp"

namespace tressel::run_header {
namespace tressel_run_header_test {

using ulno_test::hex_bytes;
using ulno_test::Vec;

std::string show(const std::expected<RunHeader, HeaderError>& h) {
  if (!h) {
    if (h.error().kind == HeaderError::Kind::kLiteralTooLong) return "too long";
    return h.error().leb == ulno::base::LebError::UnexpectedEnd ? "cut short" : "too large";
  }
  const char* kind = h->kind == RunKind::kRepeat    ? "repeat"
                     : h->kind == RunKind::kLiteral ? "literal"
                                                    : "nulls";
  return std::string(kind) + " " + std::to_string(h->count) + " in " + std::to_string(h->len);
}

TEST(RunHeader, BothLiteralChecksOverTheSameBytes) {
  struct Case {
    const char* hex;
    std::size_t at;  // where the header starts
    const char* checked;
    const char* unchecked;
  };
  const Case cases[] = {
      {"02 05", 0, "repeat 2 in 1", "repeat 2 in 1"},
      {"c801 05", 0, "repeat 200 in 2", "repeat 200 in 2"},
      {"00 03", 0, "nulls 0 in 1", "nulls 0 in 1"},
      {"808000 03", 0, "nulls 0 in 3", "nulls 0 in 3"},  // long forms are read
      {"7f 05", 0, "literal 1 in 1", "literal 1 in 1"},
      {"7e 05 06", 0, "literal 2 in 1", "literal 2 in 1"},
      // A literal whose count is not below the byte length cannot be whole:
      // the column layer refuses it at its header, a change decoder reads on.
      {"7e 05", 0, "too long", "literal 2 in 1"},
      {"808080808080808080 7f 05", 0, "too long", "literal 9223372036854775808 in 10"},
      // The bound is the length of all the bytes read, not what remains.
      {"02 05 7e 01", 2, "literal 2 in 1", "literal 2 in 1"},
      {"", 0, "cut short", "cut short"},
      {"80", 0, "cut short", "cut short"},
      {"ffffffffffffffffff 02", 0, "too large", "too large"},  // tenth byte not 00 or 7F
  };
  for (const Case& c : cases) {
    const Vec in = hex_bytes(c.hex);
    const Bytes rest = Bytes(in).subspan(c.at);
    EXPECT_EQ(show(read_run_header(rest, in.size(), LiteralCheck::kAgainstBytes)), c.checked)
        << c.hex;
    EXPECT_EQ(show(read_run_header(rest, in.size(), LiteralCheck::kNone)), c.unchecked) << c.hex;
  }
}

}  // namespace tressel_run_header_test
}  // namespace tressel::run_header
