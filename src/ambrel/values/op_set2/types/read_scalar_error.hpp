// The error of decoding one stored value from its value-metadata type code
// and the bytes the metadata covers in the value column.
#pragma once

#include <cstdint>
#include <string_view>

namespace ambrel::op_set2::types {

enum class ReadScalarError : std::uint8_t {
  Uleb,   // "invalid uleb128": an unsigned value that is no shortest LEB128 form
  Leb,    // "invalid leb128": the same for a signed, counter or timestamp value
  Float,  // "invalid float": a float whose bytes are not exactly 8
  Str,    // "invalid string": text that is not UTF-8
};

std::string_view message(ReadScalarError e) noexcept;
// The variant name: "Uleb", "Leb", "Float", "Str".
std::string_view debug(ReadScalarError e) noexcept;

}  // namespace ambrel::op_set2::types
