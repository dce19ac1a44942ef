// The mark index's cells, entries and column (mark_index.hpp).
#include "ambrel/operations/op_set2/op_set/mark_index.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/values/op_set2/op/op_builder.hpp"
#include "base/bytes.hpp"
#include "base/invariant.hpp"
#include "tressel/column_encoder.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/span_weight.hpp"

namespace ambrel::op_set2::op_set::mark_index {

namespace {

// The first number of a cell: the counter and the kind.
std::uint64_t cell_head(const MarkIndexValue& v) noexcept {
  // Example, OpId(5, 1): Start gives 10 and End gives 11, with actor 1 written after it.
  return std::uint64_t{v.id.counter()} << 1 | (v.kind == MarkIndexValue::Kind::End ? 1u : 0u);
}

}  // namespace

std::string MarkIndexValue::debug() const {
  return (kind == Kind::Start ? "Start(" : "End(") + id.debug() + ")";
}

MarkIndexValue MarkIndexBuilder::cell() const noexcept {
  // A Start's data is not part of the cell; only its id and kind are.
  if (const Start* s = std::get_if<Start>(&v)) return MarkIndexValue::start(s->id);
  return MarkIndexValue::end(std::get<End>(v).id);
}

MarkIndexColumn::MarkIndexColumn() : column_(Column::init_empty(0)) {}

MarkIndexColumn MarkIndexColumn::from_marked_rows(std::uint64_t rows, std::span<MarkedRow> marks) {
  using Run = tressel::Run<MarkIndexValue>;
  MarkIndexColumn out;
  tressel::encoder::Encoder<MarkCursor> cells(false);
  std::uint64_t row = 0;
  for (MarkedRow& m : marks) {
    // Since row moves one past each marked row, this also rejects two entries for the same row.
    ULNO_ASSERT(m.row >= row && m.row < rows, "marked rows out of order");
    // Rows between marked rows become one null run. Example, 5 rows with marks at rows 1 and 3:
    // null 1, cell, null 1, cell, and then the final null 1 below.
    if (m.row > row) cells.append_chunk(Run{m.row - row, std::nullopt});
    cells.append(out.take(m.entry));
    row = m.row + 1;
  }
  if (rows > row) cells.append_chunk(Run{rows - row, std::nullopt});
  out.column_ = Column::from_loaded(std::move(cells).into_slabs());
  return out;
}

MarkIndexValue MarkIndexColumn::take(MarkIndexBuilder& entry) {
  if (MarkIndexBuilder::Start* s = std::get_if<MarkIndexBuilder::Start>(&entry.v)) {
    // A later Start with the same id replaces the earlier data.
    data_.insert_or_assign(s->id, std::move(s->data));
  }
  return entry.cell();
}

template <class Mapping>
void MarkIndexColumn::rewrite_actors(Mapping&& mapping) {
  // Slab by slab: a column iterator would carry the weight of every slab
  // passed, which costs the number of marks open at each step.
  tressel::encoder::Encoder<MarkCursor> cells(false);
  const Column::Tree& slabs = column_.slabs();
  for (std::size_t k = 0; k < slabs.len(); ++k) {
    const MarkSlab& slab = *slabs.get(k);
    MarkCursor c = MarkCursor::start_of(slab);
    while (auto run = c.next(slab.bytes())) {
      // Null runs pass through unchanged; each run's value is renumbered once for all its rows.
      if (run->value) run->value->id = mapping(run->value->id);
      cells.append_chunk(*run);
    }
  }
  // The rebuilt slabs are weighed afresh from the renumbered cells.
  column_ = Column::from_loaded(std::move(cells).into_slabs());
  DataMap data;
  // The hint only speeds up the insert; the map keeps its own order whatever the mapping returns.
  for (auto& [id, mark] : data_) data.emplace_hint(data.end(), mapping(id), std::move(mark));
  data_ = std::move(data);
}

void MarkIndexColumn::rewrite_with_new_actor(std::size_t i) {
  rewrite_actors([i](OpId id) {
    if (id.actor() < i) return id;
    // Keeps the grown index within 32 bits.
    ULNO_ASSERT(id.actor() < 0xffffffffu, "actor index out of range");
    return OpId(id.counter(), id.actor() + 1);
  });
}

void MarkIndexColumn::rewrite_without_actor(std::size_t i) {
  rewrite_actors([i](OpId id) {
    if (id.actor() < i) return id;
    // An id naming the leaving actor would be merged into its neighbour's index.
    ULNO_ASSERT(id.actor() != i, "cant rewrite - actor is present");
    return OpId(id.counter(), id.actor() - 1);
  });
}

marks::RichTextQueryState MarkIndexColumn::rich_text_at(
    std::uint64_t pos, std::optional<std::span<const std::uint32_t>> clock) const {
  // This is the slab holding pos, or the last slab when pos lies past the end; found.weight is the
  // weight of every slab before it.
  const auto found = column_.slabs().get_where_or_last(tressel::slab::tree::ByPos{pos});
  const tressel::slab::Slab& slab = *found.element;
  const std::uint64_t within = pos - found.weight.pos;
  MarkIndexSpanner open = found.weight;
  // Counting rows up to and including pos makes a Start at pos open and an End at pos closed. A
  // pos past the slab takes the whole slab.
  open.unite(MarkIndexSpanner::weigh_rows(slab, within < slab.len() ? within + 1 : slab.len()));

  marks::RichTextQueryState out;
  for (const MarkCount& m : open.counts) {
    // A count of 0 or less is a mark closed within the span or an End without its Start.
    if (m.count <= 0) continue;
    if (clock) {
      ULNO_ASSERT(m.id.actor() < clock->size(), "clock has no entry for a mark's actor");
      // The clock covers a mark when the mark's counter is at most the clock entry of its actor.
      if (m.id.counter() > (*clock)[m.id.actor()]) continue;
    }
    const auto data = data_.find(m.id);
    if (data == data_.end()) [[unlikely]]
      ulno::base::invariant_failure("mark " + m.id.debug() + " in force without data");
    // Counts are sorted by id, so each new entry goes at the end.
    out.marks.emplace_hint(out.marks.end(), m.id, data->second);
  }
  return out;
}

}  // namespace ambrel::op_set2::op_set::mark_index

namespace tressel::pack {

using ambrel::op_set2::op_set::mark_index::MarkIndexValue;

void Pack<MarkIndexValue>::pack(const MarkIndexValue& v, std::vector<std::uint8_t>& out) {
  ulno::base::append_uleb128(out, ambrel::op_set2::op_set::mark_index::cell_head(v));
  ulno::base::append_uleb128(out, v.id.actor());
}

std::expected<Unpacked<MarkIndexValue>, PackError> Pack<MarkIndexValue>::unpack(Bytes in) {
  const auto head = read_uleb(in);
  if (!head) return std::unexpected(PackError::invalid_number(head.error()));
  // A head above 33 bits means a counter above 32 bits, and the message reports that counter.
  if (head->value > 0x1ffffffffu) {
    return std::unexpected(PackError::invalid_value(
        "valid mark counter (integer up to 4294967295), unexpected integer: " +
        std::to_string(head->value >> 1)));
  }
  const auto actor = read_uleb(in.subspan(head->len));
  if (!actor) return std::unexpected(PackError::invalid_number(actor.error()));
  if (actor->value > 0xffffffffu) {
    return std::unexpected(PackError::invalid_value(
        "valid actor index (integer up to 4294967295), unexpected integer: " +
        std::to_string(actor->value)));
  }
  const auto id = ambrel::types::OpId(static_cast<std::uint32_t>(head->value >> 1),
                                      static_cast<std::uint32_t>(actor->value));
  // Both numbers' lengths are consumed; an even head is a Start.
  return Unpacked<MarkIndexValue>{head->len + actor->len, (head->value & 1) == 0
                                                              ? MarkIndexValue::start(id)
                                                              : MarkIndexValue::end(id)};
}

std::size_t Pack<MarkIndexValue>::width(const MarkIndexValue& v) noexcept {
  return ulno::base::uleb128_size(ambrel::op_set2::op_set::mark_index::cell_head(v)) +
         ulno::base::uleb128_size(v.id.actor());
}

std::strong_ordering Pack<MarkIndexValue>::compare(const MarkIndexValue& a,
                                                   const MarkIndexValue& b) noexcept {
  if (const auto c = a.id <=> b.id; c != 0) return c;
  // Kind compares by its enum order, Start (0) before End (1).
  return a.kind <=> b.kind;
}

}  // namespace tressel::pack

namespace ambrel::op_set2::op {

std::optional<op_set::mark_index::MarkIndexBuilder> OpBuilder::mark_index() const {
  using op_set::mark_index::MarkIndexBuilder;
  if (action != types::Action::Mark) return std::nullopt;
  // A mark op without a name is a mark end.
  if (!mark_name) return MarkIndexBuilder::end_of(id);
  // The name is copied into an owned string and the value into an owned value, so the entry does
  // not borrow from the op.
  return MarkIndexBuilder::start(
      id, ambrel::types::MarkData{std::string(mark_name->view()), value.to_owned()});
}

}  // namespace ambrel::op_set2::op
