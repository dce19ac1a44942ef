// Logical columns: raw columns grouped by the layout rules that the column
// readers rely on.
//
//   single column   one Actor, Integer, DeltaInteger, Boolean or String column
//   value column    a ValueMetadata column and the Value column of the same id
//                   that may follow it (the value range is empty without one)
//   group column    a Group column (the counts) and the columns of the same id
//                   that follow it: singles and value members
// Example, words 0x80 0x81 0x83 0x96 0x97 with lengths 2 3 4 1 5: a group of
// id 8 (counts 0..2; an actor member 2..5 and a delta member 5..9), then a
// value column of id 9 (metadata 9..10, values 10..15).
//
// Columns must be contiguous, inside the data, in ascending normalised word
// order, without a repeated word; a value column without metadata, a value of
// another id after metadata, and a group inside a group are errors
// (BadColumnLayout).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ambrel/storage_format/storage/columns/column_spec.hpp"
#include "ambrel/storage_format/storage/columns/raw_column.hpp"
#include "ambrel/storage_format/storage/parse.hpp"
#include "base/small_vec.hpp"

namespace ambrel::storage::columns {

using parse::Range;

class BadColumnLayout {
 public:
  enum class Kind : std::uint8_t {
    DuplicateColumnSpecs,  // payload: the word
    OutOfOrder,
    NestedGroup,
    LoneRawValueColumn,
    MismatchingValueMetadataId,
    NonContiguousColumns,
    DataOutOfRange,
  };

  explicit BadColumnLayout(Kind k, std::uint32_t word = 0) noexcept : kind_(k), word_(word) {}
  Kind kind() const noexcept { return kind_; }
  // REQUIRES: kind() == DuplicateColumnSpecs.
  std::uint32_t word() const noexcept { return word_; }

  // "duplicate column specifications: 128", "out of order columns", ...
  std::string message() const;
  // The variant name; "DuplicateColumnSpecs(128)".
  std::string debug() const;

  friend bool operator==(const BadColumnLayout&, const BadColumnLayout&) = default;

 private:
  Kind kind_;
  std::uint32_t word_;
};

// How a single column's bytes are read. Actor and Integer columns are both
// run-length integers.
enum class SimpleColKind : std::uint8_t { RleInt, String, DeltaInt, Boolean };

struct SingleColumn {
  ColumnSpec spec;
  SimpleColKind kind;
  Range range;
};

struct ValueColumn {
  ColumnSpec spec;  // the metadata column's word
  Range meta;
  Range value;  // empty when the metadata column stands alone
  // Metadata start to value end, or to metadata end without values.
  Range range() const noexcept { return {meta.start, value.empty() ? meta.end : value.end}; }
};

struct GroupMember {
  struct Single {
    SimpleColKind kind;
    Range range;
  };
  std::variant<Single, ValueColumn> col;  // a value member's spec is its metadata word
  Range range() const noexcept {
    if (const auto* s = std::get_if<Single>(&col)) return s->range;
    return std::get_if<ValueColumn>(&col)->range();
  }
};

struct GroupColumn {
  ColumnSpec spec;
  Range count;
  ulno::base::SmallVec<GroupMember, 2> members;
};

class Column {
 public:
  using Variant = std::variant<SingleColumn, ValueColumn, GroupColumn>;
  explicit Column(Variant v) : v_(std::move(v)) {}

  const Variant& variant() const noexcept { return v_; }
  const SingleColumn* single() const noexcept { return std::get_if<SingleColumn>(&v_); }
  const ValueColumn* value() const noexcept { return std::get_if<ValueColumn>(&v_); }
  const GroupColumn* group() const noexcept { return std::get_if<GroupColumn>(&v_); }

  // The word of the column (a value column's metadata word, a group's count
  // word).
  ColumnSpec spec() const noexcept {
    if (const auto* s = single()) return s->spec;
    if (const auto* v = value()) return v->spec;
    return group()->spec;
  }
  // The whole byte range: a single column's range; a value column's; a
  // group's from the count start to the end of its last member, or to the
  // count end without members. (Inline: the layout parser asks for every
  // column's.)
  Range range() const noexcept {
    if (const auto* s = single()) return s->range;
    if (const auto* v = value()) return v->range();
    const GroupColumn& g = *group();
    if (g.members.empty()) return g.count;
    return Range{g.count.start, g.members.back().range().end};
  }

 private:
  Variant v_;
};

// Receives logical columns one at a time, in stored order.
class ColumnSink {
 public:
  virtual void column(Column&& c) = 0;

 protected:
  ~ColumnSink() = default;
};

class Columns {
 public:
  // Groups `raw` (in stored order) over a column data area of `data_len`
  // bytes.
  static std::expected<Columns, BadColumnLayout> parse2(std::uint64_t data_len,
                                                        std::span<const raw_column::RawColumn> raw);
  // The same grouping without keeping the columns: each goes to `sink` as
  // soon as it is complete. On an error the sink may have had the columns
  // before it; the error is parse2's.
  static std::expected<void, BadColumnLayout> parse_each(std::uint64_t data_len,
                                                         std::span<const raw_column::RawColumn> raw,
                                                         ColumnSink& sink);

  // The grouping's check alone: parse2's error, or nothing, building no
  // column (for callers that keep the raw list).
  static std::expected<void, BadColumnLayout> check(std::uint64_t data_len,
                                                    std::span<const raw_column::RawColumn> raw);

  std::span<const Column> columns() const noexcept { return cols_; }
  std::size_t size() const noexcept { return cols_.size(); }
  auto begin() const noexcept { return cols_.begin(); }
  auto end() const noexcept { return cols_.end(); }
  const Column& operator[](std::size_t i) const noexcept { return cols_[i]; }

 private:
  explicit Columns(std::vector<Column> cols) : cols_(std::move(cols)) {}
  std::vector<Column> cols_;
};

}  // namespace ambrel::storage::columns
