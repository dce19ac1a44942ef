// The error of reading one operation row from the operation columns. Strict
// reads return it for the first cell of a row that is missing or malformed;
// a stored document whose rows do not read does not load.
//
//   variant       payload                 text
//   InvalidOpId   why the id is invalid   "invalid OpId: {}"
//   InvalidKey    -                       "invalid key"
//   MissingKey    -                       "missing key"
//   MissingValue  the column's name       "missing value: {}"
//   ReadValue     ReadRawError            "error reading value column: {}"
//   InvalidValue  ReadScalarError         "invalid value: {}"
//   OutOfOrder    which order is broken   "operations out of order: {}"
//   InvalidRow    what the row breaks     "invalid operation: {}"
//
// OutOfOrder and InvalidRow are raised by the load walk (load_walk.hpp),
// which reads every stored row once and checks the row order and the rows
// that later readers rely on.
//
// The debug form is the variant name with its payload in parentheses (text
// quoted, inner errors in their debug form): MissingValue("insert"). Texts
// are fixed, so the error is a small value that copies freely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ambrel/values/op_set2/types/read_scalar_error.hpp"
#include "tressel/raw.hpp"

namespace ambrel::op_set2::op_set::op_iter {

using tressel::raw::ReadRawError;
using types::ReadScalarError;

class ReadOpError {
 public:
  enum class Kind : std::uint8_t {
    InvalidOpId,
    InvalidKey,
    MissingKey,
    MissingValue,
    ReadValue,
    InvalidValue,
    OutOfOrder,
    InvalidRow,
    Cancelled,  // the process's cancel flag was raised (platform/cancel.hpp)
  };

  // REQUIRES: `why` is a string literal (it is kept as a view).
  static ReadOpError invalid_op_id(std::string_view why) noexcept {
    ReadOpError e(Kind::InvalidOpId);
    e.column_ = why;
    return e;
  }
  static ReadOpError invalid_key() noexcept { return ReadOpError(Kind::InvalidKey); }
  static ReadOpError missing_key() noexcept { return ReadOpError(Kind::MissingKey); }
  // REQUIRES: `column` is a string literal (it is kept as a view).
  static ReadOpError missing_value(std::string_view column) noexcept {
    ReadOpError e(Kind::MissingValue);
    e.column_ = column;
    return e;
  }
  static ReadOpError read_value(ReadRawError r) noexcept {
    ReadOpError e(Kind::ReadValue);
    e.raw_ = r;
    return e;
  }
  static ReadOpError invalid_value(ReadScalarError s) noexcept {
    ReadOpError e(Kind::InvalidValue);
    e.scalar_ = s;
    return e;
  }

  // REQUIRES: `what` is a string literal.
  static ReadOpError out_of_order(std::string_view what) noexcept {
    ReadOpError e(Kind::OutOfOrder);
    e.column_ = what;
    return e;
  }

  // REQUIRES: `what` is a string literal.
  static ReadOpError invalid_row(std::string_view what) noexcept {
    ReadOpError e(Kind::InvalidRow);
    e.column_ = what;
    return e;
  }

  static ReadOpError cancelled() noexcept { return ReadOpError(Kind::Cancelled); }

  Kind kind() const noexcept { return kind_; }
  // The column a MissingValue names, or the text of an InvalidOpId,
  // OutOfOrder or InvalidRow.
  std::string_view column() const noexcept { return column_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ReadOpError&, const ReadOpError&) = default;

 private:
  explicit ReadOpError(Kind k) noexcept : kind_(k) {}
  Kind kind_;
  ReadRawError raw_ = ReadRawError::CrossBoundary;
  ReadScalarError scalar_ = ReadScalarError::Uleb;
  std::string_view column_;
};

}  // namespace ambrel::op_set2::op_set::op_iter
