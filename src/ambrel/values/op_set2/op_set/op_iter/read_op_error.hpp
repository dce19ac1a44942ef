// The error of reading one operation row from the operation columns. Strict
// reads return it for the first cell of a row that is missing or malformed;
// a stored document whose rows do not read does not load.
//
//   variant       payload                 text
//   InvalidOpId   why the id is invalid   "invalid OpId: {}"
//   InvalidKey    the row, when known     "invalid key", "invalid key at row {}"
//   MissingKey    the row, when known     "missing key", "missing key at row {}"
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
// quoted, inner errors in their debug form): MissingValue("insert"); a key
// error's row shows only in its text. Texts are fixed, so the error is a
// small value that copies freely.
//
// The readers of rows name the row (counted from the operation set's
// first) of a key that does not read; they write nothing anywhere, as a
// key's cells may hold a note's own words.
#pragma once

#include <cstdint>
#include <optional>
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

  // The same error naming row `row`, when it is InvalidKey or MissingKey;
  // any other is returned as it is.
  ReadOpError at_row(std::uint64_t row) const noexcept {
    ReadOpError e = *this;
    if (kind_ == Kind::InvalidKey || kind_ == Kind::MissingKey) e.row_ = row;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // The row a key error names, if any.
  std::optional<std::uint64_t> row() const noexcept {
    if (row_ == kNoRow) return std::nullopt;
    return row_;
  }
  // The column a MissingValue names, or the text of an InvalidOpId,
  // OutOfOrder or InvalidRow.
  std::string_view column() const noexcept { return column_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const ReadOpError&, const ReadOpError&) = default;

 private:
  static constexpr std::uint64_t kNoRow = UINT64_MAX;

  // " at row {}", or nothing without a row.
  std::string row_text() const;

  explicit ReadOpError(Kind k) noexcept : kind_(k) {}
  Kind kind_;
  std::uint64_t row_ = kNoRow;
  ReadRawError raw_ = ReadRawError::CrossBoundary;
  ReadScalarError scalar_ = ReadScalarError::Uleb;
  std::string_view column_;
};

}  // namespace ambrel::op_set2::op_set::op_iter
