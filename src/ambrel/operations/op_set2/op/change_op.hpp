// ChangeOp: an operation of an incoming change on its way into the rows.
// The batch application (change/batch.hpp) makes one from each op of each
// change it applies, sorts them all by the change-op order below, gives
// each the row before which it goes, the successors other ops of the batch
// give it, and whether a later op of the batch takes the top place at its
// key, and then writes them with Columns::splice.
//
// The change-op order, first difference deciding:
//   1. the object id (counter, then actor index);
//   2. the sort key: for an insert the element it makes (its own id), for
//      any other op its key; element keys before map keys, elements by id,
//      map keys byte by byte (a proper prefix first);
//   3. the op id.
// Ids are unique within a batch (the batch refuses changes whose op ids
// overlap), so no two ops compare equal and the order is total. Element
// keys rank before map keys rather than being left undecided against them,
// so that an object holding both kinds still sorts by a strict weak order.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "ambrel/values/op_set2/op/op_builder.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::op {

// A successor that another op of the batch gives an op: its id, and the
// amount when it increments this op's counter (none for an op that
// overwrites or deletes).
struct SuccEntry {
  types::OpId id;
  std::optional<std::int64_t> inc;
  friend bool operator==(const SuccEntry&, const SuccEntry&) = default;
};

struct ChangeOp : OpBuilder {
  // The row before which the op goes, counted as the rows were before the
  // batch; none until the batch places it.
  std::optional<std::uint64_t> pos;
  // Its successors within the batch, in the batch's order.
  std::vector<SuccEntry> succ;
  // In a sequence object, the rank in which the batch placed it: orders
  // the ops that share one `pos`.
  std::size_t order = 0;
  // A later visible op of the batch holds the top place at its key or
  // element, so its row is visible but not top.
  bool shadowed = false;

  // The name and an owned copy of the value of a mark begin; none for any
  // other op (a mark end included).
  std::optional<ambrel::types::MarkData> mark_data() const;
};

// The key an op sorts by within its object (see the order above); the map
// key is borrowed from the op.
struct SortKey {
  bool map = false;      // a map key (else an element)
  std::string_view key;  // the map key
  types::OpId elem;      // the element's id (the head is (0, 0))

  friend std::strong_ordering operator<=>(const SortKey& a, const SortKey& b) noexcept {
    if (a.map != b.map) return a.map ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a.map) return a.key <=> b.key;
    return a.elem <=> b.elem;
  }
  friend bool operator==(const SortKey& a, const SortKey& b) noexcept {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

// The sort key of an op or a row: anything with `insert`, `id` and a
// KeyRef `key`.
template <class O>
SortKey sort_key(const O& op) noexcept {
  if (op.insert) return SortKey{false, {}, op.id};
  if (const auto* m = std::get_if<types::KeyRef::Map>(&op.key.v))
    return SortKey{true, m->key.view(), {}};
  return SortKey{false, {}, std::get<types::KeyRef::Seq>(op.key.v).elem.id};
}

// The change-op order as a comparator: true when a sorts before b.
struct ChangeOpOrder {
  bool operator()(const ChangeOp& a, const ChangeOp& b) const noexcept {
    if (a.obj != b.obj) return a.obj < b.obj;
    if (const auto k = sort_key(a) <=> sort_key(b); k != 0) return k < 0;
    return a.id < b.id;
  }
};

}  // namespace ambrel::op_set2::op
