// The operation columns of a bundle chunk: one row per operation of all
// its changes together, each with its own id, read back as OpBuilders.
// Columns are known by column id and type (the deflate bit aside):
//
//   word  field                 encoding
//   01    object actor          run-length actor index
//   03    object counter        delta
//   11    key actor             run-length actor index
//   13    key counter           delta
//   15    key string            run-length strings
//   21    op id actor           run-length actor index
//   23    op id counter         delta
//   34    insert                boolean
//   42    action                run-length action codes
//   56    value metadata        run-length (length << 4 | type code)
//   57    value bytes           raw, back to back
//   70    predecessor count     run-length unsigned
//   71    predecessor actor     run-length actor index, every op's list
//   73    predecessor counter   delta, likewise
//   94    expand                boolean
//   A5    mark name             run-length strings
// Actor indexes are positions in the bundle's actor list.
//
// A row, in this order of reads (a column that does not decode is Pack):
//   id       the id cells; when they form no id (absent at the end of the
//            columns, a null, a negative or too wide counter) the list of
//            operations ends there, without an error
//   obj      both absent or counter 0: the root; else ObjId::try_load_i's
//            error as ReadOp
//   key      KeyRef::try_load's error as ReadOp
//   action   "missing value: action" when missing
//   insert, expand   false when missing;  mark name   none when missing
//   value    "missing value: value_meta" without metadata; the metadata's
//            length in bytes from the value column, and a length past the
//            column or bytes that do not decode as its type are "missing
//            value: value"
//   pred     count (0 when missing), then per predecessor its id cells,
//            OpId::try_load's error as ReadOp
// Example, the one operation (1, actor 0) setting root key "k" to Int 5:
//   15 7F 01 6B | 21 7F 00 | 23 7F 01 | 42 7F 01 | 56 7F 14 | 57 05
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "ambrel/values/op_set2/op/op_builder.hpp"
#include "ambrel/storage_format/storage/bundle/cells.hpp"
#include "ambrel/storage_format/storage/bundle/error.hpp"
#include "ambrel/storage_format/storage/columns/raw_column.hpp"

namespace ambrel::storage::bundle {

using columns::raw_column::RawColumn;
using columns::raw_column::RawColumns;
using op_set2::op::OpBuilder;
using parse::Bytes;
using parse::Range;

// Each operation field's byte range within the operation column data
// (empty when the column is absent).
struct OpColumns {
  Range obj_actor, obj_ctr, key_actor, key_ctr, key_str, id_actor, id_ctr, insert, action, val_meta,
      val_raw, pred_count, pred_actor, pred_ctr, expand, mark_name;

  // The fields of a column list; the first column whose (id, type) is not
  // listed above is InvalidOpColumn with its word. A field listed twice
  // takes the later column.
  static std::expected<OpColumns, error::ParseError> assign(std::span<const RawColumn> cols);
};

class OpIterUnverified {
 public:
  // A reader over `data`, the operation column data, with the columns of
  // `cols` assigned to their fields (the failure is InvalidOpColumn).
  // REQUIRES: every column's range lies within data (the bundle parser
  // checks it).
  static std::expected<OpIterUnverified, error::ParseError> try_new(const RawColumns& cols,
                                                                    Bytes data);
  OpIterUnverified(const OpColumns& c, Bytes data);

  // The next operation, none after the last; its key string, value and
  // mark name borrow `data`. The first error is returned once; after it the
  // reader yields only the end. A predecessor list grows as its ids are
  // read: it reads as many as the columns hold, so callers price the
  // columns before reading untrusted ones (BundleStorage::verify).
  std::expected<std::optional<OpBuilder>, error::ParseError> next();

 private:
  std::expected<std::optional<OpBuilder>, error::ParseError> read_one();

  cells::Cells<cells::ActorCursor> id_actor_;
  cells::Cells<cells::DeltaCursor> id_ctr_;
  cells::Cells<cells::ActorCursor> obj_actor_;
  cells::Cells<cells::DeltaCursor> obj_ctr_;
  cells::Cells<cells::StrCursor> key_str_;
  cells::Cells<cells::ActorCursor> key_actor_;
  cells::Cells<cells::DeltaCursor> key_ctr_;
  cells::Cells<cells::ActionCursor> action_;
  cells::Cells<cells::BooleanCursor> insert_, expand_;
  cells::Cells<cells::StrCursor> mark_name_;
  cells::Cells<cells::MetaCursor> meta_;
  cells::RawCells value_;
  cells::Cells<cells::UintCursor> pred_count_;
  cells::Cells<cells::ActorCursor> pred_actor_;
  cells::Cells<cells::DeltaCursor> pred_ctr_;
  bool done_ = false;
};

}  // namespace ambrel::storage::bundle
