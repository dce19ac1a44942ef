// Value reader of change columns.
#include "ambrel/storage_format/columnar/column_range/value.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "ambrel/storage_format/storage/parse.hpp"
#include "platform/unicode.hpp"

namespace ambrel::columnar::column_range {

namespace {

using value::ScalarValue;
namespace parse = storage::parse;

// Every failure of the value bytes is an invalid value of column "value".
DecodeColumnError bad_value(std::string why) {
  return DecodeColumnError::invalid_value("value", std::move(why));
}

// A strict LEB128 number that must fill `bytes` exactly.
template <class T, class Read>
std::expected<T, DecodeColumnError> whole_number(encoding::Bytes bytes, Read read) {
  // `read` is one of the strict parse readers; its error message becomes the reason, and any byte
  // left after the number is refused.
  auto r = read(parse::Input(bytes));
  if (!r) return std::unexpected(bad_value(r.error().message()));
  if (!r->rest.is_empty()) return std::unexpected(bad_value("extra bytes"));
  return r->value;
}

// Where and how UTF-8 first fails: "invalid utf-8 sequence of 1 bytes from
// index 0", or "incomplete utf-8 byte sequence from index 3" when the bytes
// end inside a sequence that was valid so far.
std::string utf8_fault(std::string_view s) {
  // Steps over whole code points; i ends at the first position where decoding fails.
  std::size_t i = 0;
  while (i < s.size()) {
    auto cp = ulno::platform::decode_utf8(s.substr(i));
    if (!cp) break;
    i += cp->len;
  }
  const auto lead = static_cast<std::uint8_t>(s[i]);
  // The expected sequence length comes from the lead byte: F0 and up gives 4, E0 and up gives 3,
  // C2 and up gives 2, and anything else (ASCII, a stray continuation byte, C0 or C1) gives 1.
  const std::size_t want = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 1;
  // Continuation bytes that could still belong to the sequence.
  std::size_t k = 0;
  while (want > 1 && k + 1 < want && i + 1 + k < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i + 1 + k]);
    std::uint8_t lo = 0x80, hi = 0xbf;
    // Only the second byte has a narrower range, for leads that would otherwise allow overlong
    // forms or surrogates (E0, F0, ED) or code points past U+10FFFF (F4).
    if (k == 0) {
      if (lead == 0xe0) lo = 0xa0;
      if (lead == 0xed) hi = 0x9f;
      if (lead == 0xf0) lo = 0x90;
      if (lead == 0xf4) hi = 0x8f;
    }
    if (c < lo || c > hi) break;
    ++k;
  }
  // Trace: for bytes 61 E2 82, i stops at 1 with want 3 and k 1; i + 1 + k equals the size 3, so
  // the report is "incomplete utf-8 byte sequence from index 1".
  if (want > 1 && lead <= 0xf4 && i + 1 + k == s.size()) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(i);
  }
  // Leads above F4 count as a 1-byte fault whatever follows.
  return "invalid utf-8 sequence of " + std::to_string(want > 1 && lead <= 0xf4 ? k + 1 : 1) +
         " bytes from index " + std::to_string(i);
}

}  // namespace

std::optional<std::expected<RawValue, DecodeColumnError>> ValueIter::next_raw() {
  auto m = meta_.try_next();
  if (!m) return std::unexpected(DecodeColumnError::decode_raw("meta", m.error()));
  if (!*m) return std::nullopt;
  if (!**m) return std::unexpected(DecodeColumnError::unexpected_null("meta"));
  const std::uint64_t word = ***m;
  // Example: word 38 (0x26) is code 6 (Str) with a length of 2.
  const auto code = static_cast<std::uint8_t>(word & 0x0f);
  const std::uint64_t len = word >> 4;
  // The value column is not advanced for these codes.
  if (code <= 2) return RawValue{code, {}};
  auto raw = raw_.read_bytes(len);
  if (!raw) return std::unexpected(bad_value(raw.error().message()));
  const encoding::Bytes b = *raw;
  const auto u64 = [](parse::Input in) { return parse::leb128_u64(in); };
  const auto i64 = [](parse::Input in) { return parse::leb128_i64(in); };
  // Numbers are parsed only to check them; the result is dropped, and to_value parses the same
  // bytes again.
  switch (code) {
    case 3:
      if (auto v = whole_number<std::uint64_t>(b, u64); !v) return std::unexpected(v.error());
      break;
    case 4:
    case 8:
    case 9:
      if (auto v = whole_number<std::int64_t>(b, i64); !v) return std::unexpected(v.error());
      break;
    case 5:
      if (b.size() != 8) {
        return std::unexpected(bad_value("float should have length 8, had " + std::to_string(len)));
      }
      break;
    case 6: {
      const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
      if (!ulno::platform::is_valid_utf8(s)) return std::unexpected(bad_value(utf8_fault(s)));
      break;
    }
    // Codes 7 and 10-15 keep their bytes unchecked.
    default:
      break;
  }
  return RawValue{code, b};
}

std::optional<std::expected<ScalarValue, DecodeColumnError>> ValueIter::next() {
  auto r = next_raw();
  // Errors pass through; only a checked raw value reaches to_value.
  if (!r) return std::nullopt;
  if (!*r) return std::unexpected(std::move(*r).error());
  return to_value(**r);
}

ScalarValue to_value(const RawValue& r) {
  const std::uint8_t code = r.code;
  const encoding::Bytes b = r.bytes;
  // The bytes were checked: the numbers read.
  const auto u64 = [&b] {
    return *whole_number<std::uint64_t>(b, [](parse::Input in) { return parse::leb128_u64(in); });
  };
  const auto i64 = [&b] {
    return *whole_number<std::int64_t>(b, [](parse::Input in) { return parse::leb128_i64(in); });
  };
  switch (code) {
    case 0:
      return ScalarValue{ScalarValue::Null{}};
    case 1:
      return ScalarValue{ScalarValue::Boolean{false}};
    case 2:
      return ScalarValue{ScalarValue::Boolean{true}};
    case 3:
      return ScalarValue{ScalarValue::Uint{u64()}};
    case 4:
      return ScalarValue{ScalarValue::Int{i64()}};
    case 8: {
      const std::int64_t v = i64();
      // Both Counter fields start from the stored value.
      return ScalarValue{value::Counter{v, v}};
    }
    case 9:
      return ScalarValue{ScalarValue::Timestamp{i64()}};
    case 5: {
      std::uint64_t bits = 0;
      // Byte 0 is the lowest: 00 00 00 00 00 00 F0 3F gives 0x3FF0000000000000, the double 1.0.
      for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{b[i]} << (8 * i);
      return ScalarValue{ScalarValue::F64{std::bit_cast<double>(bits)}};
    }
    case 6:
      return ScalarValue{
          ScalarValue::Str{std::string(reinterpret_cast<const char*>(b.data()), b.size())}};
    case 7:
      return ScalarValue{ScalarValue::Bytes{{b.begin(), b.end()}}};
    default:
      // Only codes 10-15 reach here, since the code has four bits.
      return ScalarValue{ScalarValue::Unknown{code, {b.begin(), b.end()}}};
  }
}

}  // namespace ambrel::columnar::column_range
