// The operation set: loading, the actor table and its renumbering, row
// readers, object iteration, finding rows by id, and successor writes.
#include "ambrel/operations/op_set2/op_set.hpp"

#include <array>
#include <ranges>
#include <string>

#include "ambrel/storage_format/op_set2/columns/layout.hpp"
#include "base/invariant.hpp"
#include "tressel/column_query.hpp"
#include "tressel/slab/span_weight.hpp"

namespace ambrel::op_set2::op_set {
namespace {

using types::ActorIdx;

template <class Mapping>
void remap_actors(columns::Columns& cols, Mapping&& m) {
  // Each of the four actor-bearing columns is rewritten: op ids, object ids, key element ids and
  // successor ids. The mark index and obj_info are renumbered separately by the callers.
  tressel::column_query::remap(cols.id_actor, m);
  tressel::column_query::remap(cols.obj_actor, m);
  tressel::column_query::remap(cols.key_actor, m);
  tressel::column_query::remap(cols.succ_actor, m);
}

// obj_info with every id's actor index passed through `m` (a root parent
// stays as it is); an entry for which m gives none is dropped.
template <class Mapping>
ObjInfoMap remap_objs(const ObjInfoMap& in, Mapping&& m) {
  ObjInfoMap out;
  // A cancel seen while reserving leaves the growth to the inserts.
  (void)out.reserve(in.size());
  for (const auto& [obj, info] : in) {
    // When m gives no index for the object's actor, the entry is dropped. The same happens when m
    // gives none for a non-root parent's actor.
    const std::optional<std::uint32_t> key = m(obj.id.actor());
    if (!key) continue;
    ObjInfo moved = info;
    // A root parent has no actor to renumber, so it is copied unchanged.
    if (!info.parent.is_root()) {
      const std::optional<std::uint32_t> p = m(info.parent.id.actor());
      if (!p) continue;
      moved.parent = ObjId{OpId(info.parent.id.counter(), *p)};
    }
    // Only the actor index changes. The counter is kept, so the remapped key keeps the object's
    // place among ids with the same counter.
    out.insert_or_assign(ObjId{OpId(obj.id.counter(), *key)}, moved);
  }
  return out;
}

}  // namespace

OpSet::OpSet(TextEncoding encoding)
    : cols_(columns::Columns::make_default()), encoding_(encoding) {}

std::expected<OpSet, tressel::pack::PackError> OpSet::load(const storage::document::Document& doc,
                                                           TextEncoding encoding) {
  const tressel::pack::Bytes data = doc.op_data();
  columns::ColumnMap map;
  // Each stored column is registered under its spec. Columns::load then decodes them all against
  // the op data and the actor count.
  for (const auto& c : doc.op_columns()) map.insert(c.spec, c.data);
  auto cols = columns::Columns::load(map, data, doc.actors().size());
  // On a decode failure, the pack error is passed on and no OpSet is built.
  if (!cols) return std::unexpected(std::move(cols).error());
  OpSet set(encoding);
  set.actors_.assign(doc.actors().begin(), doc.actors().end());
  set.cols_ = std::move(*cols);
  return set;
}

ActorLookup OpSet::lookup_actor(const ActorId& actor) const {
  // This is a lower-bound search: lo ends at the first actor not less than `actor`. Example: in
  // the table [a, c], looking up b gives index 1 with found false, and looking up c gives index 1
  // with found true.
  std::size_t lo = 0;
  std::size_t hi = actors_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (actors_[mid] < actor) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return ActorLookup{lo, lo < actors_.size() && actors_[lo] == actor};
}

void OpSet::insert_actor(std::size_t index, ActorId actor) {
  ULNO_ASSERT(index <= actors_.size(), "assertion failed: index <= self.actors.len()");
  // Appending at the end moves no stored index, so renumbering is skipped. Example: in a table of
  // 3, inserting at index 1 maps 1→2 and 2→3 and leaves 0 as it is.
  if (index < actors_.size()) {
    const auto up = [index](std::uint32_t a) -> std::optional<std::uint32_t> {
      return a >= index ? a + 1 : a;
    };
    // up always yields a value, so the dereference cannot hit an empty optional.
    remap_actors(cols_, [&up](ActorIdx a) { return ActorIdx{*up(a.v)}; });
    cols_.indexes.marks.rewrite_with_new_actor(index);
    obj_info_ = remap_objs(obj_info_, up);
  }
  // The table is changed only after the stored indexes have been shifted to match it.
  actors_.insert(actors_.begin() + static_cast<std::ptrdiff_t>(index), std::move(actor));
}

std::vector<std::size_t> OpSet::insert_actors(std::span<const ActorId> added) {
  std::vector<std::size_t> at;
  if (added.empty()) return at;
  // A single actor takes the lookup-and-insert path. The merge below is for several actors at
  // once.
  if (added.size() == 1) {
    const ActorLookup found = lookup_actor(added[0]);
    ULNO_ASSERT(!found.found, "assertion failed: the actor is new");
    insert_actor(found.index, added[0]);
    return {found.index};
  }
  // Merged by the actor order; each stored actor's new index.
  std::vector<ActorId> merged;
  merged.reserve(actors_.size() + added.size());
  // moved[i] will hold the new index of stored actor i.
  std::vector<std::uint32_t> moved(actors_.size());
  at.reserve(added.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < actors_.size() || j < added.size()) {
    // This is a two-way merge: a stored actor goes first when it sorts before the next new one,
    // and once the new actors run out the rest follow. Example: stored [b, d] and added [a, c]
    // give merged [a, b, c, d], moved [1, 3] and at [0, 2].
    if (j == added.size() || (i < actors_.size() && actors_[i] < added[j])) {
      moved[i] = static_cast<std::uint32_t>(merged.size());
      merged.push_back(std::move(actors_[i++]));
    } else {
      ULNO_ASSERT(i == actors_.size() || !(actors_[i] == added[j]),
                  "assertion failed: the actor is new");
      ULNO_ASSERT(j == 0 || added[j - 1] < added[j], "assertion failed: new actors sorted");
      at.push_back(merged.size());
      merged.push_back(added[j++]);
    }
  }
  // at.front() is the smallest new index. When it is at or past the old size, every new actor went
  // after every stored one, and no stored index moves.
  if (at.front() < actors_.size()) {
    const auto up = [&moved](std::uint32_t a) -> std::optional<std::uint32_t> { return moved[a]; };
    remap_actors(cols_, [&up](ActorIdx a) { return ActorIdx{*up(a.v)}; });
    // One at a time, ascending: each as inserting it alone would.
    for (const std::size_t index : at) cols_.indexes.marks.rewrite_with_new_actor(index);
    obj_info_ = remap_objs(obj_info_, up);
  }
  // The stored actors were moved out during the merge, so the table must be replaced by the merged
  // one.
  actors_ = std::move(merged);
  return at;
}

void OpSet::remove_actor(std::size_t index) {
  ULNO_ASSERT(index < actors_.size(), "assertion failed: index < self.actors.len()");
  actors_.erase(actors_.begin() + static_cast<std::ptrdiff_t>(index));
  // The removed slot must be unused. Any stored index equal to it fails the assertion, and higher
  // indexes drop by one.
  remap_actors(cols_, [index](ActorIdx a) {
    ULNO_ASSERT(a.v != index, "cant rewrite - actor is present");
    return ActorIdx{a.v > index ? a.v - 1 : a.v};
  });
  cols_.indexes.marks.rewrite_without_actor(index);
  // Unlike the columns, obj_info entries whose actor or parent actor is the removed one are
  // dropped rather than asserted.
  obj_info_ = remap_objs(obj_info_, [index](std::uint32_t a) -> std::optional<std::uint32_t> {
    if (a == index) return std::nullopt;
    return a > index ? a - 1 : a;
  });
}

exid::ExId OpSet::id_to_exid(OpId id) const {
  if (id == OpId(0, 0)) return exid::ExId::root();
  ULNO_ASSERT(id.actor() < actors_.size(), "index out of bounds: actor index past the table");
  // The external id carries the counter, a copy of the actor's id and its index.
  return exid::ExId(id.counter(), actors_[id.actor()], id.actor());
}

op_iter::OpIdIter OpSet::id_iter_range(PosRange range) const {
  return op_iter::OpIdIter(op_iter::reader(cols_.id_actor, range),
                           op_iter::reader(cols_.id_counter, range));
}

op_iter::ValueIter OpSet::value_iter_range(PosRange range) const {
  auto meta = op_iter::reader(cols_.value_meta, range);
  // The accumulated value_meta at the range start is the starting offset into the value column's
  // slabs for this range's values.
  const std::uint64_t start = meta.current_acc();
  return op_iter::ValueIter(std::move(meta), cols_.value.slabs(), start);
}

op_iter::ActionValueIter OpSet::action_value_iter_range(PosRange range) const {
  return op_iter::ActionValueIter(op_iter::reader(cols_.action, range), value_iter_range(range));
}

op_iter::SuccIterIter OpSet::succ_iter_range(PosRange range) const {
  return op_iter::SuccIterIter(cols_, op_iter::reader(cols_.succ_count, range));
}

op_iter::MarkInfoIter OpSet::mark_info_iter_range(PosRange range) const {
  return op_iter::MarkInfoIter(op_iter::reader(cols_.mark_name, range),
                               op_iter::reader(cols_.expand, range));
}

std::pair<std::int64_t, std::int64_t> OpSet::get_increment_diff_at_pos(
    std::uint64_t pos, const iter::tools::ClockRange& clocks) const {
  // get_with_acc gives the row's successor count and the number of successor entries before it,
  // which is where this row's entries begin. A row past the end gives none, and the result is (0,
  // 0).
  const auto count = tressel::column_query::get_with_acc(cols_.succ_count, pos);
  if (!count) return {0, 0};
  // A null successor count is read as zero entries.
  op::SuccIncCursors succ(op_iter::SuccCursors{&cols_, count->acc, count->item.value_or(0)});
  const auto* between = clocks.as_between();
  const auto* at = std::get_if<iter::tools::ClockRange::At>(&clocks.v);
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  while (auto s = succ.next()) {
    // Successors without an increment amount add nothing to either sum.
    if (!s->inc) continue;
    const auto inc = static_cast<std::uint64_t>(*s->inc);
    if (between != nullptr) {
      if (between->before.covers(s->id)) before += inc;
      if (between->after.covers(s->id)) after += inc;
    } else if (!at->clock || at->clock->covers(s->id)) {
      after += inc;
    }
  }
  // The sums wrap as unsigned 64-bit values and are reinterpreted as signed.
  return {static_cast<std::int64_t>(before), static_cast<std::int64_t>(after)};
}

std::pair<op_iter::Reader<columns::ActorCursor>, op_iter::Reader<columns::UintCursor>>
OpSet::obj_id_iter() const {
  return {cols_.obj_actor.iter(), cols_.obj_ctr.iter()};
}

IterObjIds OpSet::iter_objs() const {
  return IterObjIds(*this);
}

std::optional<std::uint64_t> OpSet::get_op_id_pos(OpId id) const {
  const std::uint32_t k = id.counter();
  // Counters repeat across actors, so only the slabs whose value range holds k are walked. In
  // each, the rows with counter k are checked for the matching actor, and the first match wins.
  auto slabs = cols_.id_counter.slabs().walk(tressel::slab::tree::InValueRange{k});
  while (auto found = slabs.next()) {
    tressel::delta::RunIterContaining1 rows(*found->element, found->weight.pos, k);
    while (auto row = rows.next()) {
      auto cell = tressel::column_query::get_with_acc(cols_.id_actor, *row);
      if (cell && cell->item && cell->item->v == id.actor()) return *row;
    }
  }
  return std::nullopt;
}

void OpSet::add_succ(std::span<const op::SuccInsert> succ) {
  // Neighbouring rows that had no successors and are given one each (a
  // deletion of them) are written in one splice per column: their entries
  // all go in at the same place, in row order. Any other entry is written
  // alone.
  const auto alone = [&succ](std::size_t i) {
    // An entry is written alone if its row already had successors, or if another entry names the
    // same row.
    const op::SuccInsert& e = succ[i];
    return e.op_succ_count != 0 || (i > 0 && succ[i - 1].op_pos == e.op_pos) ||
           (i + 1 < succ.size() && succ[i + 1].op_pos == e.op_pos);
  };
  // k counts the entries already written to the current alone row, so its count becomes
  // op_succ_count + k. Example: two entries for a row with count 2 give 3 and then 4.
  std::uint64_t k = 0;
  std::optional<std::uint64_t> last_row;
  // This walks last to first, so the rows and succ_pos values of earlier entries stay valid.
  for (std::size_t end = succ.size(); end > 0;) {
    std::size_t first = end - 1;
    if (!alone(first)) {
      const op::SuccInsert& e = succ[first];
      // The group grows backwards over neighbours on consecutive rows that share succ_pos and the
      // presence of an increment. Example: rows 4, 5 and 6 with no successors, all with succ_pos
      // 10 and all deletes, form one group.
      while (first > 0 && !alone(first - 1) && succ[first - 1].op_pos + 1 == succ[first].op_pos &&
             succ[first - 1].succ_pos == e.succ_pos &&
             succ[first - 1].inc.has_value() == e.inc.has_value()) {
        --first;
      }
    }
    if (first + 1 == end) {
      const op::SuccInsert& e = succ[first];
      k = last_row == e.op_pos ? k + 1 : 1;
      last_row = e.op_pos;
      const std::array<std::optional<std::uint64_t>, 1> count = {e.op_succ_count + k};
      cols_.succ_count.splice(e.op_pos, 1, count);
    } else {
      // A group's rows have no other entries, so the run of k is broken.
      last_row.reset();
    }
    const std::span<const op::SuccInsert> group = succ.subspan(first, end - first);
    const op::SuccInsert& head = group.front();
    const auto each = [&group](auto cell) { return group | std::views::transform(cell); };
    if (group.size() > 1) {
      // Each grouped row goes from zero successors to one, in a single splice of group.size()
      // cells.
      cols_.succ_count.splice(head.op_pos, group.size(), each([](const op::SuccInsert&) {
                                return std::optional<std::uint64_t>(1);
                              }));
    }
    // A zero-length replacement inserts the group's entries at succ_pos, in row order.
    cols_.succ_actor.splice(head.succ_pos, 0, each([](const op::SuccInsert& e) {
                              return std::optional<ActorIdx>(ActorIdx{e.id.actor()});
                            }));
    cols_.succ_ctr.splice(head.succ_pos, 0, each([](const op::SuccInsert& e) {
                            return std::optional<std::int64_t>(e.id.counter());
                          }));
    cols_.indexes.inc.splice(head.succ_pos, 0, each([](const op::SuccInsert& e) { return e.inc; }));
    // Every entry of a group has the same presence of an increment, so the head decides for the
    // whole group. An entry without one hides its rows.
    if (!head.inc) {
      const auto no = each([](const op::SuccInsert&) { return std::optional<bool>(false); });
      cols_.indexes.visible.splice(head.op_pos, group.size(), no);
      cols_.indexes.text_width.splice(head.op_pos, group.size(), each([](const op::SuccInsert&) {
                                        return std::optional<std::uint64_t>();
                                      }));
      cols_.indexes.top.splice(head.op_pos, group.size(), no);
    }
    // The next pass ends just before this group.
    end = first;
  }
}

IterObjIds::IterObjIds(const OpSet& set)
    : actor_(set.cols().obj_actor.iter()), ctr_(set.cols().obj_ctr.iter()) {
  // The first run of each column is primed. next() then consumes and refills them.
  actor_run_ = actor_.next_run();
  ctr_run_ = ctr_.next_run();
}

std::optional<IterObjIds::Item> IterObjIds::next() {
  if (!actor_run_ && !ctr_run_) return std::nullopt;
  // The columns have one length (checked at load), so both end together.
  ULNO_ASSERT(actor_run_ && ctr_run_, "object columns of different lengths");
  const std::uint64_t a = actor_run_->count;
  const std::uint64_t c = ctr_run_->count;
  // An item covers the shorter of the two current runs, and the longer run is shortened by that
  // much. Example: an actor run of 5 rows and a counter run of 3 give a 3-row item, and the actor
  // run keeps 2.
  const std::uint64_t n = a < c ? a : c;
  const PosRange rows{pos_, pos_ + n};
  pos_ += n;
  const std::optional<ActorIdx> actor = actor_run_->value;
  const std::optional<std::uint64_t> ctr = ctr_run_->value;
  if (a == c) {
    actor_run_ = actor_.next_run();
    ctr_run_ = ctr_.next_run();
  } else if (a > c) {
    actor_run_->count -= c;
    ctr_run_ = ctr_.next_run();
  } else {
    ctr_run_->count -= a;
    actor_run_ = actor_.next_run();
  }
  // Rows where both cells are null belong to the root.
  if (!actor && !ctr) return Item{ObjId::root(), rows};
  // When exactly one cell is null the result is none, even though runs may remain.
  if (!actor || !ctr) return std::nullopt;
  // The counter is stored in a 64-bit column, but an OpId holds only 32 bits.
  ULNO_ASSERT(*ctr <= 0xffffffffu, "object counter past 32 bits");
  return Item{ObjId{OpId(static_cast<std::uint32_t>(*ctr), actor->v)}, rows};
}

}  // namespace ambrel::op_set2::op_set
