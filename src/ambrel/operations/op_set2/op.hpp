// Op: one operation row as the row readers hand it out, its cells decoded,
// with text, bytes and successor readers borrowed from the operation set's
// columns (valid while the set is not changed). And the questions asked of
// one row: is it visible now, what is its value, what does a counter add up
// to, where does a new successor of it go.
//
// SuccIncCursors walks a row's successor entries with their increment
// amounts (from the `inc` index column).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "ambrel/operations/op_set2/op_set/mark_index.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/succ_iter.hpp"
#include "ambrel/values/clock.hpp"
#include "ambrel/values/exid.hpp"
#include "ambrel/values/mark_name.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/op_set2/types/op_type.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel::op_set2::op {

using op_set::op_iter::SuccCursors;
using types::Action;
using types::KeyRef;
using types::ObjId;
using types::OpId;
using types::ScalarValue;

// One successor entry to add to an existing row (OpSet::add_succ).
struct SuccInsert {
  std::optional<std::int64_t> inc;  // the amount of an increment of a counter
  OpId id;                          // the successor's id
  std::uint64_t op_pos = 0;         // the row gaining the successor
  std::uint64_t op_succ_count = 0;  // that row's successor count before
  std::uint64_t succ_pos = 0;       // where the entry goes among all entries
  friend bool operator==(const SuccInsert&, const SuccInsert&) = default;
};

// A row's successors in stored order, each with its increment amount.
class SuccIncCursors {
 public:
  struct Item {
    OpId id;
    std::optional<std::int64_t> inc;
    friend bool operator==(const Item&, const Item&) = default;
  };

  explicit SuccIncCursors(const SuccCursors& c)
      : len_(c.len), actor_(c.actor()), ctr_(c.ctr()), inc_(c.inc()) {}

  // The next successor; none after the last, or at a null or missing cell
  // (rows are checked at load, so that only ends a walk early on columns
  // that were never loaded from bytes).
  std::optional<Item> next() {
    if (len_ == 0) return std::nullopt;
    auto ctr = ctr_.next();
    if (!ctr || !*ctr || **ctr < 0 || **ctr > 0xffffffff) return std::nullopt;
    auto actor = actor_.next();
    if (!actor || !*actor) return std::nullopt;
    len_ -= 1;
    auto inc = inc_.next();
    if (!inc) return std::nullopt;
    return Item{OpId(static_cast<std::uint32_t>(**ctr), (*actor)->v), *inc};
  }

 private:
  std::uint64_t len_;
  op_set::op_iter::Reader<op_set::op_iter::ActorCursor> actor_;
  op_set::op_iter::Reader<op_set::op_iter::DeltaCursor> ctr_;
  op_set::op_iter::Reader<op_set::op_iter::IntCursor> inc_;
};

struct Op {
  std::uint64_t pos = 0;
  bool conflict = false;
  OpId id;
  Action action = Action::Set;
  ObjId obj;
  KeyRef key;
  bool insert = false;
  ScalarValue value;
  bool expand = false;
  std::optional<types::CowStr> mark_name;
  SuccCursors succ_cursors;

  // Visible now: not an Increment; a Counter whose successors all carry an
  // increment amount; any other op without successors.
  bool visible() const;

  // A Counter becomes its stored value plus the amounts of its increment
  // successors (only those `clock` covers, when one is given); anything
  // else is left alone. Sums wrap at 64 bits.
  void fix_counter(const clock::Clock* clock);

  // Whether the op is visible at `clock` (now, without one): its own id is
  // covered and no covered successor other than an increment hides it. A
  // Counter also gets the amounts of its covered increments added (as
  // fix_counter). REQUIRES: the clock has an entry for every actor index met.
  bool scope_to_clock(const clock::Clock* clock);

  // The object type of a make op, the scalar of a Set (still borrowed),
  // Str "markBegin" or "markEnd" for marks. REQUIRES: not an Increment
  // (callers ask visible ops only).
  types::ValueRef value_ref() const;

  // The value, owned, with the op's exported id: the root for id (0, 0),
  // else its counter with a copy of the actor's id from `actors`.
  // REQUIRES: the actor index is within `actors`.
  std::pair<value::Value, exid::ExId> tagged_value(
      std::span<const ambrel::types::ActorId> actors) const;

  // The row's mark-index entry: Start with its id and its mark data (the
  // name from `names`, shared with the other rows of that name; the value
  // copied) for a Mark with a name; End of the mark begun by the same
  // actor's op one counter earlier for a Mark without; none otherwise.
  // REQUIRES: as for MarkNameCache::get (the row's name is a view of the
  // columns, which stay put while `names` is used).
  std::optional<op_set::mark_index::MarkIndexBuilder> mark_index(
      ambrel::types::MarkNameCache& names) const;

  // Where a successor `succ` goes: after the existing successors that do
  // not sort after it (by counter, then actor index). The amount is kept
  // only when this op is a Counter.
  SuccInsert add_succ(OpId succ, std::optional<std::int64_t> inc) const;

  // Op { pos: 3, conflict: false, id: OpId(1, 0), action: Set, .. }.
  std::string debug() const;
};

}  // namespace ambrel::op_set2::op
