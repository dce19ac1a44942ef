// Assigning change columns to operation fields, and reading operations.
#include "ambrel/storage_format/storage/change/change_op_columns.hpp"

namespace ambrel::storage::change::change_op_columns {

// Names the column by the index the builder recorded when a column's kind did not fit the field it
// was meant for.
std::string ParseChangeColumnsError::message() const {
  return "mismatching column at " + std::to_string(index) + ".";
}
std::string ParseChangeColumnsError::debug() const {
  return "MismatchingColumn { index: " + std::to_string(index) + " }";
}

// Every kind returns a string: CounterTooLarge breaks out of the switch and takes the return after
// it.
std::string ReadChangeOpError::message() const {
  switch (kind_) {
    case Kind::DecodeError:
      return decode_->message();
    case Kind::UnknownAction:
      return "unrecognized action index " + std::to_string(code_);
    case Kind::NonNumericInc:
      return "non numeric argument for inc op";
    // code_ holds the operation count here, as it holds the action number for UnknownAction. The
    // predecessor clause is left out when preds_ is 0, so 5 operations, 0 predecessors and 9 bytes
    // read "change declares 5 operations in 9 bytes, more than a load may hold".
    case Kind::TooManyOps:
      return "change declares " + std::to_string(code_) + " operations" +
             (preds_ == 0 ? "" : " and " + std::to_string(preds_) + " predecessors") + " in " +
             std::to_string(bytes_) + " bytes, more than a load may hold";
    case Kind::Cancelled:
      return "load cancelled";
    case Kind::CounterTooLarge:
      break;
  }
  return "counter too large";
}

std::string ReadChangeOpError::debug() const {
  switch (kind_) {
    case Kind::DecodeError:
      return "DecodeError(" + decode_->debug() + ")";
    case Kind::UnknownAction:
      return "InvalidOpType(UnknownAction(" + std::to_string(code_) + "))";
    case Kind::NonNumericInc:
      return "InvalidOpType(NonNumericInc)";
    // Same fields as message(), with preds also left out when it is 0.
    case Kind::TooManyOps:
      return "TooManyOps { ops: " + std::to_string(code_) + ", bytes: " + std::to_string(bytes_) +
             (preds_ == 0 ? "" : ", preds: " + std::to_string(preds_)) + " }";
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::CounterTooLarge:
      break;
  }
  return "CounterTooLarge";
}

// The count range is kept whatever the group holds. An empty group clears both predecessor ranges.
// Otherwise the group must hold exactly two single members, an RLE integer column and then a delta
// integer column. Any other shape records a mismatch at index_ - 1 and leaves the ranges as they
// were; finish() reports it.
void ChangeOpsColumnsBuilder::take_pred(const columns::GroupColumn& g) {
  using columns::SimpleColKind;
  out_->pred_count = g.count;
  if (g.members.empty()) {
    out_->pred_actor = {};
    out_->pred_counter = {};
    return;
  }
  using Single = columns::GroupMember::Single;
  const bool two = g.members.size() == 2;
  const auto* a = two ? std::get_if<Single>(&g.members[0].col) : nullptr;
  const auto* c = two ? std::get_if<Single>(&g.members[1].col) : nullptr;
  if (a == nullptr || c == nullptr || a->kind != SimpleColKind::RleInt ||
      c->kind != SimpleColKind::DeltaInt) {
    error_ = ParseChangeColumnsError{index_ - 1};
    return;
  }
  out_->pred_actor = a->range;
  out_->pred_counter = c->range;
}

// The first recorded error wins over anything assigned later. The object column pair is set only
// when both halves are present. With one half alone it stays unset, and read_one then gives every
// operation the root object.
std::expected<void, ParseChangeColumnsError> ChangeOpsColumnsBuilder::finish() {
  if (error_) return std::unexpected(*error_);
  if (!obj_actor_.empty() && !obj_counter_.empty()) out_->obj.emplace(obj_actor_, obj_counter_);
  return {};
}

// Feeds each parsed column to the builder in order; the builder fills out as it goes.
std::expected<ChangeOpsColumns, ParseChangeColumnsError> ChangeOpsColumns::from_columns(
    const columns::Columns& cols) {
  ChangeOpsColumns out;
  ChangeOpsColumnsBuilder b(out);
  for (const columns::Column& col : cols) b.add(col);
  if (auto r = b.finish(); !r) return std::unexpected(r.error());
  return out;
}

std::expected<ChangeOpsColumns, InvalidColumnsError> ChangeOpsColumns::from_raw_columns(
    const columns::raw_column::RawColumns& raw) {
  ChangeOpsColumns out;
  if (auto r = assign_raw_columns(raw.total_len(), raw.columns(), out); !r)
    return std::unexpected(std::move(r).error());
  return out;
}

// Either failure comes back wrapped as an InvalidColumnsError, so callers see a single error type.
std::expected<void, InvalidColumnsError> ChangeOpsColumns::assign_raw_columns(
    std::uint64_t data_len, std::span<const columns::raw_column::RawColumn> raw,
    ChangeOpsColumns& out) {
  // The layout goes straight into the field assignment, column by column; a
  // layout error anywhere still comes before a field that does not fit.
  ChangeOpsColumnsBuilder fields(out);
  if (auto laid = columns::parse_layout(data_len, raw, fields); !laid)
    return std::unexpected(InvalidColumnsError(laid.error()));
  if (auto fit = fields.finish(); !fit) return std::unexpected(InvalidColumnsError(fit.error()));
  return {};
}

std::expected<void, InvalidColumnsError> ChangeOpsColumnsAssigner::finish() {
  // As assign_raw_columns: a layout error first.
  if (error_) return std::unexpected(InvalidColumnsError(*error_));
  layout_.finish();
  if (auto fit = fields_.finish(); !fit) return std::unexpected(InvalidColumnsError(fit.error()));
  return {};
}

ChangeOpsIter ChangeOpsColumns::iter(parse::Bytes data) const {
  return ChangeOpsIter(data, *this);
}

// Calls f with the spec word and range of each non-empty range, in a fixed order of ascending
// words. Empty ranges are skipped, so an absent column is never listed.
template <class F>
void ChangeOpsColumns::for_each_raw_column(F&& f) const {
  const auto add = [&f](std::uint32_t word, Range r) {
    if (!r.empty()) f(word, r);
  };
  if (obj) {
    add(0x01, obj->first);
    add(0x02, obj->second);
  }
  add(0x11, key_actor);
  add(0x13, key_counter);
  add(0x15, key_string);
  add(0x34, insert);
  add(0x42, action);
  add(0x56, val_meta);
  add(0x57, val_raw);
  add(0x70, pred_count);
  // The predecessor counter is listed only together with a non-empty predecessor actor range, even
  // if its own range is non-empty.
  if (!pred_actor.empty()) {
    add(0x71, pred_actor);
    add(0x73, pred_counter);
  }
  add(0x94, expand);
  add(0xA5, mark_name);
}

std::vector<std::pair<std::uint32_t, Range>> ChangeOpsColumns::raw_columns() const {
  std::vector<std::pair<std::uint32_t, Range>> out;
  for_each_raw_column([&out](std::uint32_t word, Range r) { out.emplace_back(word, r); });
  return out;
}

// Counts the columns in a first pass, because the count comes before the entries. A second pass
// writes each spec word and length as ULEB128, as in the column list of the change body layout.
// The caller must provide enough room. The return value points just past the last byte written.
std::uint8_t* ChangeOpsColumns::put_column_list(std::uint8_t* p) const {
  std::uint64_t n = 0;
  for_each_raw_column([&n](std::uint32_t, Range) { ++n; });
  p = ulno::base::put_uleb128(p, n);
  for_each_raw_column([&p](std::uint32_t word, Range r) {
    p = ulno::base::put_uleb128(p, word);
    p = ulno::base::put_uleb128(p, r.size());
  });
  return p;
}

// Each column reads its own slice of data; an empty range gives an empty column. The object column
// pair is built only when the columns have one.
ChangeOpsIter::ChangeOpsIter(parse::Bytes data, const ChangeOpsColumns& c)
    : key_(slice(data, c.key_actor), slice(data, c.key_counter), slice(data, c.key_string)),
      insert_(slice(data, c.insert)),
      action_(slice(data, c.action)),
      value_(slice(data, c.val_meta), slice(data, c.val_raw)),
      pred_(slice(data, c.pred_count), slice(data, c.pred_actor), slice(data, c.pred_counter)),
      expand_(slice(data, c.expand)),
      mark_name_(slice(data, c.mark_name)) {
  if (c.obj) obj_.emplace(slice(data, c.obj->first), slice(data, c.obj->second));
}

// Copies the borrowed views of a raw operation into an owned record. A property name becomes a
// string key; without one, the element id is the key.
std::expected<std::optional<ChangeOpRecord>, ReadChangeOpError> ChangeOpsIter::next() {
  RawChangeOp raw;
  auto more = next_raw(raw);
  if (!more) return std::unexpected(std::move(more).error());
  if (!*more) return std::nullopt;
  ChangeOpRecord op;
  op.obj = raw.obj;
  op.key =
      raw.prop
          ? columnar::column_range::key::Key{{columnar::column_range::key::Key::Prop{
                std::string(*raw.prop)}}}
          : columnar::column_range::key::Key{{columnar::column_range::key::Key::Elem{raw.elem}}};
  op.insert = raw.insert;
  op.action = raw.action;
  op.value = columnar::column_range::to_value({raw.value_type, raw.value});
  op.pred = std::move(raw.pred);
  op.expand = raw.expand;
  if (raw.mark_name) op.mark_name = std::string(*raw.mark_name);
  return op;
}

// After one failure, every later call returns false instead of reading on. The end of the
// operations is decided by the action column alone: when it is done, reading stops even if other
// columns still hold data.
std::expected<bool, ReadChangeOpError> ChangeOpsIter::next_raw(RawChangeOp& op) {
  if (failed_ || action_.done()) return false;
  if (auto e = read_one(op)) {
    failed_ = true;
    return std::unexpected(std::move(*e));
  }
  return true;
}

// Reads one value from each column in a fixed order. The action checks come only after every
// column has been read, so op holds the whole operation when they fail.
std::optional<ReadChangeOpError> ChangeOpsIter::read_one(RawChangeOp& op) {
  using columnar::encoding::maybe_next_in_col;
  using columnar::encoding::next_in_col;
  op.obj = types::ObjId::root();
  if (obj_) {
    auto o = next_in_col(*obj_, "obj");
    if (!o) return std::move(o).error();
    op.obj = *o;
  }
  // A key column with nothing left stands for a missing value and is reported as an unexpected
  // null; a decode error is tagged with its column.
  auto key = key_.next_view();
  if (!key) return DecodeColumnError::unexpected_null("key");
  if (!*key) return std::move(*key).error().in_column("key");
  op.prop = (*key)->prop;
  op.elem = (*key)->elem;
  auto insert = next_in_col(insert_, "insert");
  if (!insert) return std::move(insert).error();
  op.insert = *insert;
  auto action = next_in_col(action_, "action");
  if (!action) return std::move(action).error();
  op.action = *action;
  auto val = value_.next_raw();
  if (!val) return DecodeColumnError::unexpected_null("value");
  if (!*val) return std::move(*val).error().in_column("value");
  op.value_type = (*val)->code;
  op.value = (*val)->bytes;
  // Here the decode error is checked first, and a false result then means the predecessor group
  // had nothing left.
  auto pred = pred_.next_into(op.pred);
  if (!pred) return std::move(pred).error().in_column("pred");
  if (!*pred) return DecodeColumnError::unexpected_null("pred");
  // The expand and mark name columns may run out; a missing expand value reads as false.
  auto expand = maybe_next_in_col(expand_, "expand");
  if (!expand) return std::move(expand).error();
  op.expand = expand->value_or(false);
  auto mark = maybe_next_in_col(mark_name_, "mark_name");
  if (!mark) return std::move(mark).error();
  op.mark_name = *mark;

  if (op.action >= 8) return ReadChangeOpError::unknown_action(op.action);
  // An increment's amount is an integer.
  if (op.action == 5 && op.value_type != 3 && op.value_type != 4)
    return ReadChangeOpError::non_numeric_inc();
  return std::nullopt;
}

}  // namespace ambrel::storage::change::change_op_columns
