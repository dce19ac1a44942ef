// The mark index: one cell per operation row telling whether the row begins a
// rich-text mark, ends one, or neither; the data of every mark; and a span
// tree weighted by the marks that each stretch of rows opens or closes, so
// that the marks in force at a row are found by reading a single slab.
//
// Cells are never written to a document; their packed form is the index's
// own. A cell names the mark by the id of its mark-begin operation, for the
// begin row (Start) and the end row (End) alike:
//
//   cell := ULEB128(counter * 2 + kind) ULEB128(actor)    kind: 0 Start, 1 End
//
// in a run-length column (tressel/rle.hpp) cut into slabs of 64 bytes.
// Example, the rows Start(OpId(5, 1)) null null End(OpId(5, 1)):
//
//   7F 0A 01 | 00 02 | 7F 0B 01
//
// Weights: a slab, or a span of slabs, weighs its number of rows (`pos`) and,
// per mark id, its Start cells less its End cells, kept where that is not 0.
// An id counted above 0 is a mark that the span opens and leaves open (the
// `start` set), one counted below 0 a mark that the span closes while it
// opened before the span (the `end` set). Combining two weights adds their
// counts, so a mark that one span opens and the next closes cancels, and a
// span's weight is the same however its slabs are cut or the tree is
// shaped, even for a column that holds one id twice (a damaged document can).
// The weight of every slab before a row thus holds the marks open there.
// For columns where each mark begins once and ends once, after its begin,
// the counts are 1 and -1 and the sets are those of the marks as read in
// row order.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <ostream>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/values/marks.hpp"
#include "ambrel/values/types.hpp"
#include "base/small_vec.hpp"
#include "tressel/column_tree.hpp"
#include "tressel/columndata.hpp"
#include "tressel/pack.hpp"
#include "tressel/rle.hpp"
#include "tressel/rle_splice.hpp"
#include "tressel/slab/slab.hpp"

namespace ambrel::op_set2::op_set::mark_index {

using ambrel::types::MarkData;
using ambrel::types::OpId;

// One non-null cell: the row begins (Start) or ends (End) the mark whose
// mark-begin operation has `id`.
struct MarkIndexValue {
  enum class Kind : std::uint8_t { Start, End };
  Kind kind = Kind::Start;
  OpId id;

  static constexpr MarkIndexValue start(OpId id) noexcept { return {Kind::Start, id}; }
  static constexpr MarkIndexValue end(OpId id) noexcept { return {Kind::End, id}; }

  // Start(OpId(5, 1)), End(OpId(5, 1)).
  std::string debug() const;
  friend bool operator==(const MarkIndexValue&, const MarkIndexValue&) = default;
};

class MarkIndexSpanner;

}  // namespace ambrel::op_set2::op_set::mark_index

namespace tressel::pack {

// The cell form above. A counter above 2^32 - 1 or an actor index above
// 2^32 - 1 does not unpack (InvalidValue). Cells weigh nothing in sums; the
// column's span tree is weighed by MarkIndexSpanner.
template <>
struct Pack<ambrel::op_set2::op_set::mark_index::MarkIndexValue> {
  using MarkIndexValue = ambrel::op_set2::op_set::mark_index::MarkIndexValue;
  using TreeWeight = ambrel::op_set2::op_set::mark_index::MarkIndexSpanner;

  static void pack(const MarkIndexValue& v, std::vector<std::uint8_t>& out);
  static std::expected<Unpacked<MarkIndexValue>, PackError> unpack(Bytes in);
  static std::size_t decode(const std::uint8_t* p, std::size_t n, MarkIndexValue& out) noexcept {
    std::uint64_t head;
    std::uint64_t actor;
    const std::size_t a = decode_uleb(p, n, head);
    if (a == 0 || head > 0x1ffffffffu) return 0;
    const std::size_t b = decode_uleb(p + a, n - a, actor);
    if (b == 0 || actor > 0xffffffffu) return 0;
    out.kind = (head & 1) == 0 ? MarkIndexValue::Kind::Start : MarkIndexValue::Kind::End;
    out.id = ambrel::types::OpId(static_cast<std::uint32_t>(head >> 1),
                                 static_cast<std::uint32_t>(actor));
    return a + b;
  }
  static std::size_t width(const MarkIndexValue& v) noexcept;
  static Agg agg(const MarkIndexValue&) noexcept { return 0; }
  // By id, then Start before End.
  static std::strong_ordering compare(const MarkIndexValue& a, const MarkIndexValue& b) noexcept;
};

}  // namespace tressel::pack

namespace ambrel::op_set2::op_set::mark_index {

using MarkCursor = tressel::rle::RleCursor<MarkIndexValue, 64>;
using MarkSlab = tressel::column_tree::WeighedSlab<MarkIndexSpanner>;

// A mark id and how many more Start cells than End cells it has in a span.
struct MarkCount {
  OpId id;
  std::int64_t count = 0;
  friend bool operator==(const MarkCount&, const MarkCount&) = default;
};

// Counts sorted by id, none of them 0. Two fit without an allocation: a span
// rarely leaves more marks open or unmatched, and most leave none.
using MarkCounts = ulno::base::SmallVec<MarkCount, 2>;

// The span-tree weight of the mark index column (see the top of this file).
// Counts stay within the number of cells, far below 2^63.
class MarkIndexSpanner {
 public:
  // Up to this many counts of another weight are folded in place.
  static constexpr std::size_t kInPlace = 4;

  std::size_t pos = 0;
  MarkCounts counts;

  // The weight of a slab of cells, worked out from its bytes.
  // REQUIRES: the slab holds cells written by this index.
  static MarkIndexSpanner weigh(const tressel::slab::Slab& s);
  // The weight of the first `rows` rows of s (all of them when it holds
  // fewer). REQUIRES: as for weigh.
  static MarkIndexSpanner weigh_rows(const tressel::slab::Slab& s, std::uint64_t rows);
  // The weight of a slab of the column, worked out when the slab was made.
  static const MarkIndexSpanner& alloc(const MarkSlab& s) { return s.weight(); }

  // Folds `other` into this weight: rows add up, counts add up per id. Time
  // in the number of counts of both (a few of other's: their number times
  // its logarithm, and the moves to make room).
  void unite(const MarkIndexSpanner& other);

  // The ids counted above 0 and below 0, ascending, each once per unit of
  // its count.
  std::vector<OpId> start() const;
  std::vector<OpId> end() const;

  // MarkIndexSpanner { pos: 4, start: {OpId(5, 1)}, end: {} }.
  std::string debug() const;
  friend bool operator==(const MarkIndexSpanner&, const MarkIndexSpanner&) = default;
};
std::ostream& operator<<(std::ostream& os, const MarkIndexSpanner& w);

// The mark-index entry of one operation row: Start with the id of a
// mark-begin operation and its data, or End with the id of the mark-begin
// operation that a mark-end operation closes.
struct MarkIndexBuilder {
  struct Start {
    OpId id;
    MarkData data;
  };
  struct End {
    OpId id;
  };
  std::variant<Start, End> v;

  static MarkIndexBuilder start(OpId id, MarkData data) { return {Start{id, std::move(data)}}; }
  // The entry of the mark-end operation `end_op`: a mark end closes the mark
  // begun by the same actor's operation with the counter before its own.
  // Counter 0, which only a damaged document holds, wraps to 2^32 - 1
  // rather than underflow.
  static MarkIndexBuilder end_of(OpId end_op) noexcept {
    return {End{OpId(end_op.counter() - 1, end_op.actor())}};
  }

  // The cell this entry becomes.
  MarkIndexValue cell() const noexcept;
};

// One marked row of an index being built: the row and its entry.
struct MarkedRow {
  std::uint64_t row = 0;
  MarkIndexBuilder entry;
};

// The `marks` index column: the cells in a column of 64-byte slabs weighed by
// MarkIndexSpanner, and the data of every mark under the id of its Start
// cell, its name as handed in (entries whose names share their bytes keep
// them once, types::MarkName). Copies are independent (slab bytes and names
// are shared, being immutable).
class MarkIndexColumn {
 public:
  using Column = tressel::columndata::ColumnData<MarkCursor>;
  using DataMap = std::map<OpId, MarkData>;

  // No cells (one empty slab) and no data.
  MarkIndexColumn();

  // The index of `rows` rows whose marked rows are `marks`, every other row
  // a null: as splicing one entry per row into a new index, but in one pass
  // over the marks, the rows between written as null runs, so that rows
  // without marks cost nothing (a text without marks is one slab). The
  // entries' data are moved out. REQUIRES: the marks' rows ascend and lie
  // below `rows` (a broken invariant otherwise).
  static MarkIndexColumn from_marked_rows(std::uint64_t rows, std::span<MarkedRow> marks);

  std::uint64_t len() const noexcept { return column_.len(); }
  // The cells. A column iterator over them unites the weight of every slab
  // it passes, at a cost in the marks open there; reading slab by slab
  // (column().slabs().get(k)) does not.
  const Column& column() const noexcept { return column_; }
  const DataMap& data() const noexcept { return data_; }

  // Inserts one cell per entry at row `index`, in order: Start(id, data)
  // becomes the cell Start(id) and its data goes into the data map under id
  // (replacing earlier data of that id); End(id) becomes End(id); an absent
  // entry a null. `entries` is any range of std::optional<MarkIndexBuilder>,
  // read once, in order; entries it hands out by non-const reference have
  // their data moved out. Into an index without cells the column is built
  // in one pass, its tree weighed once bottom-up.
  // REQUIRES: index <= len().
  template <std::ranges::input_range R>
  void splice(std::uint64_t index, R&& entries) {
    auto cells = std::forward<R>(entries) | std::views::transform([this](auto&& e) {
                   if constexpr (std::is_same_v<decltype(e), std::optional<MarkIndexBuilder>&>) {
                     return e ? std::optional<MarkIndexValue>(take(*e)) : std::nullopt;
                   } else {
                     std::optional<MarkIndexBuilder> own(std::forward<decltype(e)>(e));
                     return own ? std::optional<MarkIndexValue>(take(*own)) : std::nullopt;
                   }
                 });
    if (column_.len() == 0 && index == 0) {
      column_ = Column::from_iter(cells);
    } else {
      column_.splice(index, 0, cells);
    }
  }

  // Renumbers every id in the cells and the data map for an actor inserted
  // into the actor table at index i: actor indexes at or above i grow by
  // one. REQUIRES: every actor index is below 2^32 - 1.
  void rewrite_with_new_actor(std::size_t i);

  // Renumbers every id for the actor at index i leaving the table: actor
  // indexes above i shrink by one. REQUIRES: no id names actor i (a broken
  // invariant: "cant rewrite - actor is present").
  void rewrite_without_actor(std::size_t i);

  // The marks in force at row `pos`: those whose Start lies at or before it
  // and whose End does not, with copies of their data; a row at or past the
  // end gives the marks still open after the last cell. With a clock (one
  // entry per actor index), a mark whose id the clock does not cover (its
  // counter above the entry of its actor) is left out. Reads the one slab
  // holding the row; the tree gives the marks open before it.
  // REQUIRES: every mark in force has data, and a clock has an entry for
  // each of their actors (broken invariants otherwise).
  marks::RichTextQueryState rich_text_at(
      std::uint64_t pos, std::optional<std::span<const std::uint32_t>> clock = std::nullopt) const;

 private:
  // The cell of one entry; a Start's data moves into the data map.
  MarkIndexValue take(MarkIndexBuilder& entry);

  template <class Mapping>
  void rewrite_actors(Mapping&& mapping);

  Column column_;
  DataMap data_;
};

}  // namespace ambrel::op_set2::op_set::mark_index
