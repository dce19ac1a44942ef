// The bundle error: why a bundle chunk did not parse, verify or split into
// its changes. Variants, in declaration order:
//
//   variant               carries                   text
//   Needed                -                         "invalid end of input"
//   CompressedChangeCols  -                         "compression error in change columns"
//   CompressedOpCols      -                         "compression error in op columns"
//   InvalidColumns        a bundle error            "invalid change cols: {}"
//   Header                the chunk header error    "failed to parse header: {}"
//   InvalidChangeColumn   the column word           "invalid change column"
//   InvalidOpColumn       the column word           "invalid op column"
//   ParseColumns          the raw-column error      its own text
//   Leb128                the LEB128 error          its own text
//   ReadOp                the row-read error        its own text
//   Pack                  the column value error    its own text
//   Deflate               an I/O error              its own text
//   Unbundle              the change collector's    "failed to unbundle: {}"
//   TooManyRows           claimed rows, list        "bundle claims {} rows and {} list
//                         entries and bytes         entries in {} bytes, more than a
//                                                   load may hold"
// TooManyRows is raised by verification when the change and operation rows
// (and the predecessor and dependency entries) that the columns claim are
// more than the load budget (storage/load_budget.hpp) allows for the
// chunk's size. Needed, Header and Deflate are not raised by the bundle
// reader itself.
//
// Debug: the variant name, with the carried value in parentheses in its
// own debug form: InvalidColumns(InvalidOpColumn(2)), ReadOp(MissingValue(
// "seq")), TooManyRows { rows: 9, entries: 0, bytes: 40 }.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "ambrel/values/op_set2/change/collector/error.hpp"
#include "ambrel/values/op_set2/op_set/op_iter/read_op_error.hpp"
#include "ambrel/storage_format/storage/chunk/header.hpp"
#include "ambrel/storage_format/storage/columns/raw_column.hpp"
#include "ambrel/storage_format/storage/parse/leb128.hpp"
#include "platform/io_error.hpp"
#include "tressel/pack.hpp"

namespace ambrel::storage::bundle::error {

using op_set2::op_set::op_iter::ReadOpError;
using tressel::pack::PackError;

class ParseError {
 public:
  enum class Kind : std::uint8_t {
    Needed,
    CompressedChangeCols,
    CompressedOpCols,
    InvalidColumns,
    Header,
    InvalidChangeColumn,
    InvalidOpColumn,
    ParseColumns,
    Leb128,
    ReadOp,
    Pack,
    Deflate,
    Unbundle,
    TooManyRows,
  };

  ParseError(chunk::error::Header e) noexcept : v_(e) {}                        // NOLINT: wraps
  ParseError(columns::raw_column::ParseError e) noexcept : v_(std::move(e)) {}  // NOLINT: wraps
  ParseError(parse::leb128::Error e) noexcept : v_(e) {}                        // NOLINT: wraps
  ParseError(ReadOpError e) noexcept : v_(std::move(e)) {}                      // NOLINT: wraps
  ParseError(PackError e) noexcept : v_(std::move(e)) {}                        // NOLINT: wraps
  ParseError(ulno::platform::IoError e) noexcept : v_(e) {}                     // NOLINT: wraps
  ParseError(load::change_collector::Error e) noexcept : v_(e) {}               // NOLINT: wraps

  static ParseError needed() noexcept { return ParseError(Tag::Needed); }
  static ParseError compressed_change_cols() noexcept {
    return ParseError(Tag::CompressedChangeCols);
  }
  static ParseError compressed_op_cols() noexcept { return ParseError(Tag::CompressedOpCols); }
  static ParseError invalid_columns(ParseError inner) {
    return ParseError(Wrapped{std::make_shared<const ParseError>(std::move(inner))});
  }
  static ParseError invalid_change_column(std::uint32_t word) noexcept {
    return ParseError(Column{word, false});
  }
  static ParseError invalid_op_column(std::uint32_t word) noexcept {
    return ParseError(Column{word, true});
  }
  static ParseError too_many_rows(std::uint64_t rows, std::uint64_t entries,
                                  std::uint64_t bytes) noexcept {
    return ParseError(Claim{rows, entries, bytes});
  }

  Kind kind() const noexcept;
  // REQUIRES: kind() == InvalidColumns.
  const ParseError& inner() const noexcept { return *std::get<Wrapped>(v_).e; }
  // REQUIRES: kind() == InvalidChangeColumn or InvalidOpColumn.
  std::uint32_t word() const noexcept { return std::get<Column>(v_).word; }
  // REQUIRES: kind() == ReadOp.
  const ReadOpError& read_op() const noexcept { return std::get<ReadOpError>(v_); }
  // REQUIRES: kind() == Pack.
  const PackError& pack() const noexcept { return std::get<PackError>(v_); }

  std::string message() const;
  std::string debug() const;

 private:
  enum class Tag : std::uint8_t { Needed, CompressedChangeCols, CompressedOpCols };
  struct Wrapped {
    std::shared_ptr<const ParseError> e;  // never null
  };
  struct Column {
    std::uint32_t word;
    bool op;
  };
  struct Claim {
    std::uint64_t rows, entries, bytes;
  };
  explicit ParseError(Tag t) noexcept : v_(t) {}
  explicit ParseError(Wrapped w) noexcept : v_(std::move(w)) {}
  explicit ParseError(Column c) noexcept : v_(c) {}
  explicit ParseError(Claim c) noexcept : v_(c) {}

  std::variant<Tag, Wrapped, chunk::error::Header, Column, columns::raw_column::ParseError,
               parse::leb128::Error, ReadOpError, PackError, ulno::platform::IoError,
               load::change_collector::Error, Claim>
      v_;
};

}  // namespace ambrel::storage::bundle::error
