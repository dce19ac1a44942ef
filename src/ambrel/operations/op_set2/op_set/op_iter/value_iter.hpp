// ValueIter: the value of each row, from its value_meta cell and the bytes
// the cell's length covers in the value column. The value bytes of the rows
// lie back to back, so the reader of the value column only moves forward by
// each length; a skip re-seeks it to the summed lengths of the rows before
// (the accumulated weight of value_meta) through the column's span tree.
// Values borrow their text and bytes from the value column's slabs; a value
// never spans two slabs.
//
// ActionValueIter: the action and the value of each row, read in step.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <tuple>

#include "ambrel/operations/op_set2/op_set/op_iter/readers.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "tressel/raw.hpp"

namespace ambrel::op_set2::op_set::op_iter {

// The value column read front to back: the value of each value_meta cell
// in turn, its bytes the next ones of the column.
class ValueBytes {
 public:
  using Tree = tressel::raw::RawValueReader::Tree;

  // Reads the value column `value` from byte `start` on.
  ValueBytes(const Tree& value, std::uint64_t start) : values_(value) { values_.jump_to(start); }

  // Makes byte p of the column the start of the next value.
  void jump_to(std::uint64_t p) { values_.jump_to(p); }

  // The value `m` describes, read from the next bytes into `out`; the error
  // when it does not read (bytes missing from the column are ReadValue,
  // bytes that do not decode InvalidValue).
  std::optional<ReadOpError> read_into(meta::ValueMeta m, types::ScalarValue& out) {
    tressel::pack::Bytes bytes;
    tressel::raw::ReadRawError raw;
    if (!values_.read_into(static_cast<std::size_t>(m.length()), bytes, raw))
      return ReadOpError::read_value(raw);
    // Text, the value of typed text, without the call.
    const auto e = m.type_code() == 6 ? types::ScalarValue::read_str(bytes, out)
                                      : types::ScalarValue::read_raw(m, bytes, out);
    if (e) return ReadOpError::invalid_value(*e);
    return std::nullopt;
  }

 private:
  tressel::raw::RawValueReader values_;
};

class ValueIter {
 public:
  using Tree = ValueBytes::Tree;

  // Reads the rows of `meta`'s range; `value` is the value column and
  // `start` the byte position of the range's first value.
  ValueIter(Reader<MetaCursor> meta, const Tree& value, std::uint64_t start)
      : meta_(std::move(meta)), values_(value, start) {}

  // The next row's value. The end of the range or a null value_meta cell
  // is MissingValue("value_meta"); bytes missing from the value column are
  // ReadValue; bytes that do not decode are InvalidValue.
  std::expected<types::ScalarValue, ReadOpError> try_next() {
    auto m = meta_.next();
    if (!m || !*m) return std::unexpected(ReadOpError::missing_value("value_meta"));
    return read(**m);
  }

  // try_next into `out`: false with the error in `err`.
  bool next_into(types::ScalarValue& out, ReadOpError& err) {
    std::optional<meta::ValueMeta> m;
    if (!meta_.next_into(m) || !m) [[unlikely]] {
      err = ReadOpError::missing_value("value_meta");
      return false;
    }
    if (auto e = values_.read_into(*m, out)) [[unlikely]] {
      err = *e;
      return false;
    }
    return true;
  }

  // The value of the row n rows on.
  std::expected<types::ScalarValue, ReadOpError> try_nth(std::uint64_t n) {
    if (n == 0) return try_next();
    auto m = meta_.nth(n);
    if (!m || !*m) return std::unexpected(ReadOpError::missing_value("value_meta"));
    reseek(**m);
    return read(**m);
  }

  // try_nth into `out`, reusing what it holds: false on any failure
  // (`out` then holds some value, or is left alone).
  bool nth_into(std::uint64_t n, types::ScalarValue& out) {
    const std::optional<std::optional<meta::ValueMeta>> m = n == 0 ? meta_.next() : meta_.nth(n);
    if (!m || !*m) return false;
    if (n != 0) reseek(**m);
    return !values_.read_into(**m, out);
  }

  // Moves to range.start, makes range.end the end, and reads the value
  // there; none at the end or on any failure.
  // REQUIRES: range.start is not before the current row.
  std::optional<types::ScalarValue> shift_next(PosRange range) {
    auto m = meta_.shift_next(range);
    if (!m || !*m) return std::nullopt;
    reseek(**m);
    auto v = read(**m);
    if (!v) return std::nullopt;
    return std::move(*v);
  }

  std::uint64_t pos() const noexcept { return meta_.pos(); }

 private:
  // Places the value reader at the first byte of the value whose metadata
  // was just read: the summed lengths of every row before it.
  void reseek(meta::ValueMeta m) {
    const std::uint64_t after = meta_.current_acc();
    const std::uint64_t len = m.length();
    values_.jump_to(after >= len ? after - len : 0);
  }

  std::expected<types::ScalarValue, ReadOpError> read(meta::ValueMeta m) {
    types::ScalarValue v;
    if (auto e = values_.read_into(m, v)) return std::unexpected(*e);
    return v;
  }

  Reader<MetaCursor> meta_;
  ValueBytes values_;
};

class ActionValueIter {
 public:
  struct Item {
    types::Action action;
    types::ScalarValue value;
    std::uint64_t pos;
  };

  ActionValueIter(Reader<ActionCursor> action, ValueIter values)
      : action_(std::move(action)), values_(std::move(values)) {}

  // The row n rows on; none when either column has no such row, the action
  // is null or the value does not read. Both readers always move.
  std::optional<Item> nth(std::uint64_t n) {
    auto a = action_.nth(n);
    auto v = values_.try_nth(n);
    return make(a, v);
  }

  // nth into `action` and `value`, the value reusing what it holds: false
  // where nth gives none (both then hold some value, or are left alone).
  bool nth_into(std::uint64_t n, types::Action& action, types::ScalarValue& value) {
    const auto a = action_.nth(n);
    const bool v = values_.nth_into(n, value);
    if (!a || !*a || !v) return false;
    action = **a;
    return true;
  }

  // As nth, at range.start, with range.end the new end of both readers.
  std::optional<Item> shift_next(PosRange range) {
    auto a = action_.shift_next(range);
    auto v = values_.shift_next(range);
    if (!a || !*a || !v) return std::nullopt;
    return Item{**a, std::move(*v), action_.pos() - 1};
  }

 private:
  std::optional<Item> make(const std::optional<std::optional<types::Action>>& a,
                           std::expected<types::ScalarValue, ReadOpError>& v) const {
    if (!a || !*a || !v) return std::nullopt;
    return Item{**a, std::move(*v), action_.pos() - 1};
  }

  Reader<ActionCursor> action_;
  ValueIter values_;
};

}  // namespace ambrel::op_set2::op_set::op_iter
