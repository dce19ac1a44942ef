/*
 * Groups raw columns into logical ones by running the shared layout parser with one of three
 * receivers: one that forwards to a virtual ColumnSink, a local sink that keeps them in a vector,
 * and one that drops them. parse2 goes through parse_each, and check uses the same parser, so all
 * three report the same first layout error. It also renders that error as message and debug text.
 */
#include "ambrel/storage_format/storage/columns.hpp"

#include <string>
#include <type_traits>
#include <utility>

#include "ambrel/storage_format/storage/columns/layout_parser.hpp"

namespace ambrel::storage::columns {

namespace {

// Hands each logical column on to a ColumnSink as a Column.
struct ToSink {
  ColumnSink* sink;
  template <class C>
  void take(C&& col) {
    // Builds the variant in place from the decayed column type, so a group handed over as an
    // rvalue from the parser's state is moved into the Column.
    sink->column(
        Column(Column::Variant(std::in_place_type<std::remove_cvref_t<C>>, std::forward<C>(col))));
  }
};

// Drops every logical column.
struct Discard {
  // Builds nothing, so check runs only the layout rules.
  template <class C>
  void take(C&&) noexcept {}
};

}  // namespace

std::string BadColumnLayout::message() const {
  switch (kind_) {
    case Kind::DuplicateColumnSpecs:
      // The only kind with a payload: word 128 gives "duplicate column specifications: 128".
      return "duplicate column specifications: " + std::to_string(word_);
    case Kind::OutOfOrder:
      return "out of order columns";
    case Kind::NestedGroup:
      return "nested group";
    case Kind::LoneRawValueColumn:
      return "raw value column without metadata column";
    case Kind::MismatchingValueMetadataId:
      return "value metadata followed by value column with different column ID";
    case Kind::NonContiguousColumns:
      return "non contiguous columns";
    // Falls out of the switch to the shared return below.
    case Kind::DataOutOfRange:
      break;
  }
  return "data out of range";
}

std::string BadColumnLayout::debug() const {
  switch (kind_) {
    case Kind::DuplicateColumnSpecs:
      return "DuplicateColumnSpecs(" + std::to_string(word_) + ")";
    case Kind::OutOfOrder:
      return "OutOfOrder";
    case Kind::NestedGroup:
      return "NestedGroup";
    case Kind::LoneRawValueColumn:
      return "LoneRawValueColumn";
    case Kind::MismatchingValueMetadataId:
      return "MismatchingValueMetadataId";
    case Kind::NonContiguousColumns:
      return "NonContiguousColumns";
    case Kind::DataOutOfRange:
      break;
  }
  return "DataOutOfRange";
}

std::expected<void, BadColumnLayout> Columns::parse_each(std::uint64_t data_len,
                                                         std::span<const raw_column::RawColumn> raw,
                                                         ColumnSink& sink) {
  ToSink to{&sink};
  return parse_layout(data_len, raw, to);
}

std::expected<Columns, BadColumnLayout> Columns::parse2(
    std::uint64_t data_len, std::span<const raw_column::RawColumn> raw) {
  struct Keep final : ColumnSink {
    std::vector<Column> cols;
    void column(Column&& c) override { cols.push_back(std::move(c)); }
  } keep;
  // No more logical columns than raw ones, which are already in memory.
  keep.cols.reserve(raw.size());
  // On failure the partly filled vector is dropped; only the error comes back.
  if (auto r = parse_each(data_len, raw, keep); !r) return std::unexpected(r.error());
  return Columns(std::move(keep.cols));
}

std::expected<void, BadColumnLayout> Columns::check(std::uint64_t data_len,
                                                    std::span<const raw_column::RawColumn> raw) {
  Discard none;
  return parse_layout(data_len, raw, none);
}

}  // namespace ambrel::storage::columns
