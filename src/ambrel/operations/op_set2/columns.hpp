// The operation columns: every operation of a document is one row across
// sixteen columns, and the derived index columns (columns/indexes.hpp) sit
// beside them. A row holds the op's id, object, key, insert flag, action,
// value (metadata and bytes), mark name, expand flag and successor count;
// the successor entries and the value bytes of all rows are stored back to
// back in their own columns.
//
//   column      word  cells                       encoding (slab budget)
//   id_actor    0x21  ActorIdx of the op's id     run-length (64)
//   id_counter  0x23  counter of the op's id      delta (64)
//   obj_actor   0x01  object id's actor, root null    run-length (64)
//   obj_ctr     0x02  object id's counter, root null  run-length unsigned (64)
//   key_actor   0x11  element's actor; null for the head and map keys
//   key_ctr     0x13  element's counter (head 0); null for map keys   delta
//   key_str     0x15  the map key; null for sequence keys   strings (128)
//   succ_count  0x80  number of successors        run-length unsigned (64)
//   succ_actor  0x81  one cell per successor entry      run-length (64)
//   succ_ctr    0x83  one cell per successor entry      delta (64)
//   insert      0x34  inserts a sequence element  boolean (64)
//   action      0x42  the Action's column code    run-length (64)
//   value_meta  0x56  ValueMeta of the value      run-length (64)
//   value       0x57  the value bytes of all rows raw (4096)
//   mark_name   0xA5  a mark-begin's name, else null    strings (128)
//   expand      0x94  a mark's expand flag        boolean (64)
//
// Example: two rows setting "a" to Str "x" and "b" to Int 1 in the root,
// by actor 0 with counters 1 and 2:
//   id_actor 02 00   id_counter 02 01   key_str 7E 01 61 01 62
//   insert 02   action 02 01   value_meta 7E 16 14   value 78 01
// (absent object, key-element, successor, mark and expand columns are all
// null or false.) A succ_count cell weighs its value and a value_meta cell
// its byte length, so the accumulated weight of succ_count before row i is
// the position of row i's first successor entry, and that of value_meta the
// offset of row i's value bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "ambrel/operations/op_set2/columns/indexes.hpp"
#include "ambrel/storage_format/storage/columns/column_spec.hpp"
#include "ambrel/storage_format/storage/parse.hpp"
#include "ambrel/values/op_set2/meta.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "base/small_vec.hpp"
#include "tressel/boolean.hpp"
#include "tressel/columndata.hpp"
#include "tressel/delta.hpp"
#include "tressel/raw.hpp"
#include "tressel/rle.hpp"

namespace ambrel::op_set2::columns {

using ActorCursor = tressel::rle::RleCursor<types::ActorIdx, 64>;
using ActionCursor = tressel::rle::RleCursor<types::Action, 64>;
using MetaCursor = tressel::rle::RleCursor<meta::ValueMeta, 64>;
using storage::columns::ColumnSpec;
using storage::parse::Range;
using tressel::boolean::BooleanCursor;
using tressel::delta::DeltaCursor;
using tressel::pack::PackError;
using tressel::raw::RawCursor;
using tressel::rle::StrCursor;
using tressel::rle::UintCursor;

// The operation columns a document chunk lists: each column's word (the
// deflate flag cleared) and its byte range in the operation column data.
class ColumnMap {
 public:
  // Adds or replaces the entry of spec's word.
  void insert(ColumnSpec spec, Range range);
  // The range of the column whose word is spec's, the deflate flag ignored.
  std::optional<Range> find(ColumnSpec spec) const noexcept;

 private:
  struct Entry {
    std::uint32_t word;
    Range range;
  };
  ulno::base::SmallVec<Entry, 16> entries_;
};

struct Columns {
  Column<ActorCursor> id_actor;
  Column<DeltaCursor> id_counter;
  Column<ActorCursor> obj_actor;
  Column<UintCursor> obj_ctr;
  Column<ActorCursor> key_actor;
  Column<DeltaCursor> key_ctr;
  Column<StrCursor> key_str;
  Column<UintCursor> succ_count;
  Column<ActorCursor> succ_actor;
  Column<DeltaCursor> succ_ctr;
  Column<BooleanCursor> insert;
  Column<ActionCursor> action;
  Column<MetaCursor> value_meta;
  Column<RawCursor> value;
  Column<StrCursor> mark_name;
  Column<BooleanCursor> expand;
  Indexes indexes;

  // Sixteen columns of no cells and empty indexes.
  static Columns make_default();

  // The columns of a document chunk from `map` and the operation column data
  // `data`, with default indexes. n, the row count, is the length of id_actor
  // (0 when absent); s the summed succ_count cells; b the summed value
  // lengths. An absent column is n nulls (n false for flags; succ_actor and
  // succ_ctr s nulls); an absent value column is only allowed for b = 0.
  // Checked as the cells are decoded (text behind "invalid value: "):
  //   an actor index not below `actors`       "Invalid Actor {}"
  //   a stored counter difference >= 2^32     "value too large : {}"
  //   an obj_ctr or succ_count cell >= 2^32   "value too large : {}"
  //   a value_meta length >= 2^32             "value too large : {}"
  // and then every column's length: n cells each, s in succ_actor and
  // succ_ctr, b bytes in value (else InvalidLength(found, expected)). The
  // first failure is returned. Nothing is allocated from n, s or b.
  // REQUIRES: every range of `map` lies inside `data`.
  static std::expected<Columns, PackError> load(const ColumnMap& map, tressel::pack::Bytes data,
                                                std::size_t actors);

  // The column `spec` names, decoded from its range with `test` (called with
  // each stored value, a message failing the load), or `len` nulls when the
  // map has no range for it.
  template <tressel::cursor::ColumnCursor C, class Test>
  static std::expected<Column<C>, PackError> load_column(ColumnSpec spec, const ColumnMap& map,
                                                         tressel::pack::Bytes data,
                                                         std::uint64_t len, Test&& test) {
    const std::optional<Range> r = map.find(spec);
    if (!r) return Column<C>::init_empty(len);
    ULNO_ASSERT(r->end <= data.size() && r->start <= r->end, "column range outside the data");
    const auto bytes = data.subspan(static_cast<std::size_t>(r->start),
                                    static_cast<std::size_t>(r->end - r->start));
    auto loaded = C::load_with(bytes, std::forward<Test>(test));
    if (!loaded) return std::unexpected(std::move(loaded).error());
    return Column<C>::from_loaded(std::move(*loaded));
  }

  // Whether splice writes the new rows' cells of the mark index, or leaves
  // them to the caller (who then splices them into indexes.marks at the
  // same row before anything reads it, for instance once for several
  // splices in a row: a splice of the mark index costs the marks left open
  // around the place, however few its cells).
  enum class MarkCells : std::uint8_t { kWrite, kLeave };

  // Inserts the ops of `ops` (ops, or pointers or references to ops; see
  // columns/splice.hpp) as rows at row `pos`, each Delete left out; returns
  // the number of rows made. REQUIRES: pos <= len() (with marks left by an
  // earlier splice: pos <= the other columns' length).
  template <class X>
  std::size_t splice(std::uint64_t pos, std::span<const X> ops,
                     ambrel::types::TextEncoding encoding, MarkCells marks = MarkCells::kWrite);

  // The number of rows.
  std::uint64_t len() const noexcept { return id_actor.len(); }
};

}  // namespace ambrel::op_set2::columns

#include "ambrel/operations/op_set2/columns/splice.hpp"  // IWYU pragma: export (Columns::splice)
