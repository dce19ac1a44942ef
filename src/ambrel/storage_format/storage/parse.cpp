/*
 * Text forms for the parse layer's failures: how many bytes an incomplete parse wanted, and the
 * message and variant name of each strict LEB128 error.
 */
#include "ambrel/storage_format/storage/parse.hpp"

#include <string>

namespace ambrel::storage::parse {

std::string Needed::debug() const {
  // Needed stores Unknown as a count of 0, so "Size(0)" is never printed; Needed::size(3) prints
  // "Size(3)".
  if (is_unknown()) return "Unknown";
  return "Size(" + std::to_string(n_) + ")";
}

namespace leb128 {

std::string_view message(Error e) noexcept {
  switch (e) {
    case Error::Leb128TooLarge:
      return "leb128 was too large for the destination type";
    case Error::Leb128Overlong:
      return "leb128 was improperly encoded";
    case Error::UnexpectedZero:
      return "leb128 was zero when it was expected to be nonzero";
  }
  // Reached only by a byte outside the three enumerators, which gets the Overlong text.
  return "leb128 was improperly encoded";
}

std::string_view debug(Error e) noexcept {
  switch (e) {
    case Error::Leb128TooLarge:
      return "Leb128TooLarge";
    case Error::Leb128Overlong:
      return "Leb128Overlong";
    case Error::UnexpectedZero:
      return "UnexpectedZero";
  }
  return "Leb128Overlong";
}

}  // namespace leb128
}  // namespace ambrel::storage::parse
