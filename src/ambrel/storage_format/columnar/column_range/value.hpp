// Values of change operations, read from a value-metadata column
// (run-length unsigned) and the raw value column. Each metadata word holds
// the value's byte length from bit 4 up and its type code in bits 0-3:
//
//   code  value       raw bytes
//   0     Null        none, whatever the length says
//   1/2   false/true  none
//   3     Uint        strict unsigned LEB128, all `length` bytes
//   4     Int         strict signed LEB128
//   5     F64         exactly 8 bytes, little-endian
//   6     Str         UTF-8
//   7     Bytes       as they are
//   8     Counter     strict signed LEB128 (its start value)
//   9     Timestamp   strict signed LEB128
//   10-15 Unknown     as they are, with the code
// Example: metadata 14 over value byte 7F is Int -1; 24 over 80 00 fails
// with "leb128 was improperly encoded"; 24 over 01 01 with "extra bytes".
//
// Bad value bytes are invalid values of column "value"; a value column with
// fewer than `length` bytes left fails without consuming any.
#pragma once

#include <expected>
#include <optional>

#include "ambrel/storage_format/columnar/encoding.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel::columnar::column_range {

using encoding::DecodeColumnError;

// A value as next_raw gives it: its type code and its bytes in the value
// column (none for null and the booleans), checked as next() checks them.
struct RawValue {
  std::uint8_t code = 0;
  encoding::Bytes bytes;
};

// The value of a RawValue that next_raw gave. REQUIRES: it came from
// next_raw (its bytes were checked).
value::ScalarValue to_value(const RawValue& r);

class ValueIter {
 public:
  ValueIter(encoding::Bytes meta, encoding::Bytes raw) : meta_(meta), raw_(raw) {}

  // The next value, nothing when the metadata column has ended.
  std::optional<std::expected<value::ScalarValue, DecodeColumnError>> next();
  // The same, the value left in its stored form.
  std::optional<std::expected<RawValue, DecodeColumnError>> next_raw();

 private:
  encoding::RleDecoder<std::uint64_t> meta_;
  encoding::RawDecoder raw_;
};

}  // namespace ambrel::columnar::column_range
