// Texts and debug forms of the row-read error.
#include "ambrel/values/op_set2/op_set/op_iter/read_op_error.hpp"

#include "base/quote.hpp"

namespace ambrel::op_set2::op_set::op_iter {

std::string ReadOpError::row_text() const {
  // Only at_row ever sets a row, and only for key errors, so every other kind gets an empty suffix
  // here.
  return row_ == kNoRow ? std::string() : " at row " + std::to_string(row_);
}

std::string ReadOpError::message() const {
  switch (kind_) {
    case Kind::InvalidOpId:
      // InvalidOpId, MissingValue, OutOfOrder and InvalidRow all print column_, the literal view
      // their factory stored, copied into the result.
      return "invalid OpId: " + std::string(column_);
    case Kind::InvalidKey:
      return "invalid key" + row_text();
    case Kind::MissingKey:
      return "missing key" + row_text();
    case Kind::MissingValue:
      return "missing value: " + std::string(column_);
    case Kind::ReadValue:
      // The raw read error supplies its own text from tressel.
      return "error reading value column: " + std::string(tressel::raw::message(raw_));
    case Kind::OutOfOrder:
      return "operations out of order: " + std::string(column_);
    case Kind::InvalidRow:
      return "invalid operation: " + std::string(column_);
    case Kind::Cancelled:
      return "load cancelled";
    case Kind::InvalidValue:
      break;
  }
  // InvalidValue is handled after the switch, so every kind returns a text. The scalar error's
  // text comes from types::message.
  return "invalid value: " + std::string(types::message(scalar_));
}

std::string ReadOpError::debug() const {
  switch (kind_) {
    case Kind::InvalidOpId:
      // The text payload is quoted, so an id with a negative counter shows as
      // InvalidOpId("negative counter").
      return "InvalidOpId(" + ulno::base::quote_debug(column_) + ")";
    case Kind::InvalidKey:
      // Key errors print no row in their debug form, even when at_row has set one.
      return "InvalidKey";
    case Kind::MissingKey:
      return "MissingKey";
    case Kind::MissingValue:
      return "MissingValue(" + ulno::base::quote_debug(column_) + ")";
    case Kind::ReadValue:
      return "ReadValue(" + std::string(tressel::raw::debug(raw_)) + ")";
    case Kind::OutOfOrder:
      return "OutOfOrder(" + ulno::base::quote_debug(column_) + ")";
    case Kind::InvalidRow:
      return "InvalidRow(" + ulno::base::quote_debug(column_) + ")";
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::InvalidValue:
      break;
  }
  return "InvalidValue(" + std::string(types::debug(scalar_)) + ")";
}

}  // namespace ambrel::op_set2::op_set::op_iter
