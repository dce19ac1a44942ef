// The operation columns of a change chunk: which column holds which
// operation field, and reading the operations back one at a time.
//
//   field                id  type            word  error path
//   object actor         0   actor           01    obj:actor
//   object counter       0   integer         02    obj:counter
//   key actor            1   actor           11    key:actor
//   key counter          1   delta integer   13    key:counter
//   key string           1   string          15    key:string
//   insert               3   boolean         34    insert
//   action               4   integer         42    action
//   value metadata       5   value metadata  56    value:meta
//   value                5   value           57    value:value
//   predecessor count    7   group           70    pred:num
//   predecessor actor    7   actor           71    pred:actor
//   predecessor counter  7   delta integer   73    pred:counter
//   expand               9   boolean         94    expand
//   mark name            10  string          A5    mark_name
//
// Every column holds one item per operation; the action column decides how
// many operations there are. A missing column is empty. Unknown columns are
// skipped. Action codes as stored: 0 make map, 1 set, 2 make list, 3 delete,
// 4 make text, 5 increment, 6 make table, 7 mark.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/storage_format/columnar/column_range/key.hpp"
#include "ambrel/storage_format/columnar/column_range/obj_id.hpp"
#include "ambrel/storage_format/columnar/column_range/opid_list.hpp"
#include "ambrel/storage_format/columnar/column_range/value.hpp"
#include "ambrel/storage_format/columnar/encoding.hpp"
#include "ambrel/storage_format/storage/columns.hpp"
#include "ambrel/storage_format/storage/columns/layout_parser.hpp"
#include "ambrel/storage_format/storage/parse.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel::storage::change::change_op_columns {

using columnar::encoding::DecodeColumnError;
using parse::Range;

// "mismatching column at {}." for the logical column (counted from 0) whose
// shape does not fit its field.
struct ParseChangeColumnsError {
  std::size_t index = 0;
  std::string message() const;
  std::string debug() const;  // MismatchingColumn { index: 5 }
  friend bool operator==(const ParseChangeColumnsError&, const ParseChangeColumnsError&) = default;
};

// The error of reading one operation.
class ReadChangeOpError {
 public:
  enum class Kind : std::uint8_t {
    DecodeError,
    UnknownAction,
    NonNumericInc,
    CounterTooLarge,
    TooManyOps,
    Cancelled,  // the process's cancel flag was raised (platform/cancel.hpp)
  };

  ReadChangeOpError(DecodeColumnError e)  // NOLINT: wraps
      : kind_(Kind::DecodeError), decode_(std::move(e)) {}
  static ReadChangeOpError unknown_action(std::uint64_t code) {
    ReadChangeOpError e(Kind::UnknownAction);
    e.code_ = code;
    return e;
  }
  static ReadChangeOpError non_numeric_inc() { return ReadChangeOpError(Kind::NonNumericInc); }
  static ReadChangeOpError counter_too_large() { return ReadChangeOpError(Kind::CounterTooLarge); }
  static ReadChangeOpError cancelled() { return ReadChangeOpError(Kind::Cancelled); }
  // A change of `bytes` bytes whose columns declare `ops` operations and
  // `preds` predecessors, more than the load budget
  // (storage/load_budget.hpp) lets a load hold.
  static ReadChangeOpError too_many_ops(std::uint64_t ops, std::uint64_t bytes,
                                        std::uint64_t preds = 0) {
    ReadChangeOpError e(Kind::TooManyOps);
    e.code_ = ops;
    e.bytes_ = bytes;
    e.preds_ = preds;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  // REQUIRES: kind() == DecodeError.
  const DecodeColumnError& decode_error() const { return *decode_; }

  // The column error's text, "unrecognized action index {}", "non numeric
  // argument for inc op", "counter too large", "change declares {}
  // operations in {} bytes, more than a load may hold" (with " and {}
  // predecessors" after the operations when it declares any) or "load
  // cancelled".
  std::string message() const;
  // DecodeError(..), InvalidOpType(UnknownAction(8)),
  // InvalidOpType(NonNumericInc), CounterTooLarge,
  // TooManyOps { ops: 4294967295, bytes: 59 } (", preds: {}" before the
  // brace when it declares any), Cancelled.
  std::string debug() const;

 private:
  explicit ReadChangeOpError(Kind k) : kind_(k) {}
  Kind kind_;
  std::optional<DecodeColumnError> decode_;
  std::uint64_t code_ = 0;  // the action code, or the operation count
  std::uint64_t bytes_ = 0;
  std::uint64_t preds_ = 0;
};

// One operation as stored in a change. Actor indexes are the change's own
// (0 the author, then its other actors).
struct ChangeOpRecord {
  types::ObjId obj;
  columnar::column_range::key::Key key;
  bool insert = false;
  std::uint64_t action = 0;
  value::ScalarValue value;
  std::vector<types::OpId> pred;
  bool expand = false;
  std::optional<std::string> mark_name;
};

// One operation as next_raw reads it: the strings and the value viewed in
// the column bytes, the value in its stored form (its type code and bytes,
// none for null and the booleans), checked as ChangeOpRecord's are.
// Actor indexes are the change's own.
struct RawChangeOp {
  types::ObjId obj;
  std::optional<std::string_view> prop;  // a map key; else the key is `elem`
  types::ElemId elem;
  bool insert = false;
  std::uint64_t action = 0;
  std::uint8_t value_type = 0;
  parse::Bytes value;
  std::vector<types::OpId> pred;
  bool expand = false;
  std::optional<std::string_view> mark_name;
};

// Why a change's column list does not give its operation fields: a bad
// layout ("bad column layout for {}s" and its kin) or a column of the wrong
// shape for its field.
using InvalidColumnsError = std::variant<columns::BadColumnLayout, ParseChangeColumnsError>;

class ChangeOpsIter;

// Each field's byte range within the change's operation column data (0..0
// when the column is missing). The object ranges count only when both are
// non-empty; otherwise every operation is in the root object.
struct ChangeOpsColumns {
  std::optional<std::pair<Range, Range>> obj;  // actor, counter
  Range key_actor;
  Range key_counter;
  Range key_string;
  Range insert;
  Range action;
  Range val_meta;
  Range val_raw;
  Range pred_count;
  Range pred_actor;
  Range pred_counter;
  Range expand;
  Range mark_name;

  // The fields of the logical columns of a change, in stored order.
  static std::expected<ChangeOpsColumns, ParseChangeColumnsError> from_columns(
      const columns::Columns& cols);

  // The fields of a change's raw column list, over a column data area as
  // long as the columns' lengths added up: the list is grouped into logical
  // columns, then assigned as `from_columns` does.
  // REQUIRES: no column is deflated (the change parser rejects those first).
  static std::expected<ChangeOpsColumns, InvalidColumnsError> from_raw_columns(
      const columns::raw_column::RawColumns& raw);
  // The same into `out`, as default-constructed, over a data area of
  // `data_len` bytes; on failure `out` holds only some fields.
  static std::expected<void, InvalidColumnsError> assign_raw_columns(
      std::uint64_t data_len, std::span<const columns::raw_column::RawColumn> raw,
      ChangeOpsColumns& out);

  // A reader over `data`, the change's operation column data.
  // REQUIRES: every range lies within data (the change parser checks it).
  ChangeOpsIter iter(parse::Bytes data) const;

  // (column word, range) of the non-empty columns, in the order a
  // change is written: 01 02 11 13 15 34 42 56 57 70 71 73 94 A5; 71 and 73
  // only when the predecessor actor column is non-empty.
  std::vector<std::pair<std::uint32_t, Range>> raw_columns() const;
  // The same columns as a change chunk's column list (the layout of
  // RawColumns::write: uleb count, then uleb word and uleb length each),
  // written at p; the end of what was written.
  // REQUIRES: room for 1 + 15 * 14 bytes at p.
  std::uint8_t* put_column_list(std::uint8_t* p) const;

 private:
  // Calls f(word, range) for each column raw_columns() lists, in order.
  template <class F>
  void for_each_raw_column(F&& f) const;
};

// A column's (id, type) as one number, for switching on both.
constexpr std::uint32_t field(columns::ColumnId id, columns::ColumnType type) {
  return id * 8 + static_cast<std::uint32_t>(type);
}

// Assigns the logical columns of a change to operation fields as they come,
// in stored order (a column sink for Columns::parse_each, or a receiver for
// parse_layout, which inlines it), writing each field straight into a
// ChangeOpsColumns.
class ChangeOpsColumnsBuilder final : public columns::ColumnSink {
 public:
  // REQUIRES: `out` is as default-constructed, and outlives the builder.
  explicit ChangeOpsColumnsBuilder(ChangeOpsColumns& out) noexcept : out_(&out) {}

  // The next logical column. The first whose shape does not fit its field
  // is the error; later ones are then ignored.
  void add(const columns::Column& col) {
    std::visit([this](const auto& c) { take(c); }, col.variant());
  }
  void column(columns::Column&& col) override { add(col); }

  // The same, one shape at a time. A single column is one of the simple
  // fields, a value column only the value field (id 5), a group only the
  // predecessors (id 7); any other is skipped.
  void take(const columns::SingleColumn& c) {
    using columns::ColumnType;
    if (!next()) return;
    const columns::ColumnSpec spec = c.spec;
    switch (field(spec.id(), spec.type())) {
      case field(0, ColumnType::Actor):
        obj_actor_ = c.range;
        break;
      case field(0, ColumnType::Integer):
        obj_counter_ = c.range;
        break;
      case field(1, ColumnType::Actor):
        out_->key_actor = c.range;
        break;
      case field(1, ColumnType::DeltaInteger):
        out_->key_counter = c.range;
        break;
      case field(1, ColumnType::String):
        out_->key_string = c.range;
        break;
      case field(3, ColumnType::Boolean):
        out_->insert = c.range;
        break;
      case field(4, ColumnType::Integer):
        out_->action = c.range;
        break;
      case field(9, ColumnType::Boolean):
        out_->expand = c.range;
        break;
      case field(10, ColumnType::String):
        out_->mark_name = c.range;
        break;
      default:
        break;  // not an operation field of a change: skipped
    }
  }
  void take(const columns::ValueColumn& v) {
    if (!next() || v.spec.id() != 5) return;
    out_->val_meta = v.meta;
    out_->val_raw = v.value;
  }
  void take(const columns::GroupColumn& g) {
    if (!next() || g.spec.id() != 7) return;
    take_pred(g);
  }

  // Completes `out` (its object columns), or gives the first error (`out`
  // then holds only some fields and is not to be used).
  std::expected<void, ParseChangeColumnsError> finish();

 private:
  // Counts the column; false once an error is held.
  bool next() noexcept {
    ++index_;
    return !error_;
  }
  // The predecessor group: its count, and either no members or an actor
  // and a delta member.
  void take_pred(const columns::GroupColumn& g);

  ChangeOpsColumns* out_;
  Range obj_actor_;
  Range obj_counter_;
  std::size_t index_ = 0;
  std::optional<ParseChangeColumnsError> error_;
};

// assign_raw_columns for a change parser that reads the column list with
// raw_column::parse_each and assigns it in the same pass: each raw column is
// laid out as it comes (with the checks such a list leaves open; see
// columns::LayoutChecks), and each logical column goes straight to its field.
class ChangeOpsColumnsAssigner {
 public:
  // REQUIRES: `out` is as default-constructed, and outlives the assigner.
  explicit ChangeOpsColumnsAssigner(ChangeOpsColumns& out) noexcept
      : fields_(out), layout_(fields_) {}
  ChangeOpsColumnsAssigner(const ChangeOpsColumnsAssigner&) = delete;
  ChangeOpsColumnsAssigner& operator=(const ChangeOpsColumnsAssigner&) = delete;

  // The next column as parse_each hands it on; after a layout error the
  // rest are ignored.
  [[gnu::always_inline]] void add(columns::ColumnSpec spec, const Range& r) {
    if (error_) return;
    if (auto laid = layout_.add_column(spec, r); !laid) error_ = laid.error();
  }

  // What assign_raw_columns gives for the whole list (once parse_each has
  // read it without failing): the first layout error, else the first column
  // that does not fit its field.
  std::expected<void, InvalidColumnsError> finish();

 private:
  ChangeOpsColumnsBuilder fields_;
  columns::LayoutParser<ChangeOpsColumnsBuilder, columns::LayoutChecks::AfterListRead> layout_;
  std::optional<columns::BadColumnLayout> error_;
};

// Reads operations until the action column ends or the first error, which
// it yields once; after that it yields only the end.
class ChangeOpsIter {
 public:
  // The next operation, nothing at the end.
  std::expected<std::optional<ChangeOpRecord>, ReadChangeOpError> next();
  // The same into `op` (its list reused), borrowing from the column bytes:
  // false at the end.
  std::expected<bool, ReadChangeOpError> next_raw(RawChangeOp& op);

 private:
  friend struct ChangeOpsColumns;
  ChangeOpsIter(parse::Bytes data, const ChangeOpsColumns& c);

  // One operation into `op`; the error, if any.
  std::optional<ReadChangeOpError> read_one(RawChangeOp& op);

  std::optional<columnar::column_range::ObjIdIter> obj_;
  columnar::column_range::KeyIter key_;
  columnar::encoding::BooleanDecoder insert_;
  columnar::encoding::RleDecoder<std::uint64_t> action_;
  columnar::column_range::ValueIter value_;
  columnar::column_range::OpIdListIter pred_;
  columnar::encoding::BooleanDecoder expand_;
  columnar::encoding::RleDecoder<std::string_view> mark_name_;
  bool failed_ = false;
};

}  // namespace ambrel::storage::change::change_op_columns
