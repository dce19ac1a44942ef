// The error of the strict LEB128 readers of saved CRDT data (parse.hpp).
// Every chunk-level error type wraps it in a variant of its own that prints
// the message below unchanged.
#pragma once

#include <cstdint>
#include <string_view>

namespace ambrel::storage::parse::leb128 {

enum class Error : std::uint8_t {
  Leb128TooLarge,  // "leb128 was too large for the destination type"
  Leb128Overlong,  // "leb128 was improperly encoded"
  UnexpectedZero,  // "leb128 was zero when it was expected to be nonzero"
};

std::string_view message(Error e) noexcept;
// The variant name: "Leb128TooLarge", ...
std::string_view debug(Error e) noexcept;

}  // namespace ambrel::storage::parse::leb128
