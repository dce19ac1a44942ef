// ChangeOp: an operation of an incoming change on its way into the rows.
// The batch application (change/batch.hpp) decodes each op of each change
// it applies straight into one, sorts them all by the change-op order
// below, gives each its place among the rows, the successors other ops of
// the batch give it, and whether a later op of the batch takes the top
// place at its key, and then writes them with Columns::splice.
//
// A batch may hold millions of ops (a long paste is one change), so a
// change op is a packed record of 40 bytes, and what only some ops have,
// or what is not of fixed size, lives in the batch's shared stores
// (BatchOps): the bytes of values, map keys and mark names in one arena,
// objects in a list, predecessors in one list, successors in an index
// (succ_index.hpp). BatchOps reads an op's fields back as the operation
// set's types (borrowing from the arena).
//
// A run of deletes is one change op. Deleting a selection makes one delete
// per element, one after another in one change, each keyed by the element
// it deletes and naming it as its one predecessor: in a document such
// deletes are no rows, only successors of the elements. So deletes of that
// kind with consecutive ids, of consecutive elements of one actor (their
// counters going up or down by one), in one change and object, are held as
// the first of them (its id and element) and the run's length: the i-th
// delete of the run has id + i and deletes element elem + i (up) or
// elem - i (down). A select-all delete of a paste costs the batch about
// nothing per character, as it costs a document chunk. A run takes its
// place among the ops by its first delete.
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
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/operations/op_set2/op/succ_index.hpp"
#include "ambrel/values/hydrate.hpp"
#include "ambrel/values/mark_name.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/values/types.hpp"
#include "platform/mapped_vector.hpp"

namespace ambrel::op_set2::op {

struct ChangeOp {
  enum Flag : std::uint8_t {
    kInsert = 1,
    kExpand = 2,
    // The key is a map key: `elem` holds its place in the arena.
    kMapKey = 4,
    // The op is a mark begin with a name (BatchOps::mark_name).
    kMarkName = 8,
    // A later visible op of the batch holds the top place at its key or
    // element, so its row is visible but not top.
    kShadowed = 16,
    // The walk of its object has placed it.
    kPlaced = 32,
    // Other ops of the batch name it as a predecessor (BatchOps::succ).
    kHasSucc = 64,
  };
  // More predecessors than a byte counts: the count is the first entry of
  // the op's span of the predecessor list (its counter).
  static constexpr std::uint8_t kManyPreds = 0xff;
  // A run of deletes (see above) whose elements go up or down: its length
  // is in `pred_at`, its predecessors are its elements.
  static constexpr std::uint8_t kRunUp = 0xfd;
  static constexpr std::uint8_t kRunDown = 0xfe;

  types::OpId id;
  // The sequence element: for an insert the element after which the new
  // element goes, else the element the op is on. For a map key, the key's
  // bytes in the arena: offset in the counter, length in the actor.
  types::OpId elem;
  std::uint32_t value_at = 0;   // the value's bytes in the arena
  std::uint32_t value_len = 0;  // their number
  std::uint32_t obj = 0;        // index into BatchOps' object list
  // Once placed, the op's rank among its object's ops: ops go into the rows
  // in this order.
  std::uint32_t order = 0;
  std::uint32_t pred_at = 0;  // the first predecessor in BatchOps' list; a run's length
  types::Action action = types::Action::Set;
  std::uint8_t value_type = 0;  // the value-metadata type code, 0 to 15
  std::uint8_t pred_count = 0;
  std::uint8_t flags = 0;

  bool has(Flag f) const noexcept { return (flags & f) != 0; }
  void set(Flag f) noexcept { flags = static_cast<std::uint8_t>(flags | f); }
  bool insert() const noexcept { return has(kInsert); }
  bool expand() const noexcept { return has(kExpand); }
  bool shadowed() const noexcept { return has(kShadowed); }
  bool placed() const noexcept { return has(kPlaced); }
  // A sequence key (an element, the head included).
  bool seq_key() const noexcept { return !has(kMapKey); }
  bool run() const noexcept { return pred_count == kRunUp || pred_count == kRunDown; }
  // The deletes it stands for: a run's length, else 1.
  std::uint32_t deletes() const noexcept { return run() ? pred_at : 1; }
};
static_assert(sizeof(ChangeOp) == 40, "a change op is packed into 40 bytes");

// The key an op sorts by within its object (see the order above); the map
// key is borrowed.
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

// The sort key of a row: anything with `insert`, `id` and a KeyRef `key`.
template <class O>
SortKey sort_key(const O& op) noexcept {
  if (op.insert) return SortKey{false, {}, op.id};
  if (const auto* m = std::get_if<types::KeyRef::Map>(&op.key.v))
    return SortKey{true, m->key.view(), {}};
  return SortKey{false, {}, std::get<types::KeyRef::Seq>(op.key.v).elem.id};
}

// A change op with its fields read back, for the row writer
// (Columns::splice): everything borrowed from the op's BatchOps.
struct ChangeOpView {
  types::OpId id;
  types::ObjId obj;
  types::KeyRef key;
  bool insert = false;
  types::Action action = types::Action::Set;
  types::ScalarValue value;
  bool expand = false;
  // Shared with the batch's other ops of that name.
  std::optional<ambrel::types::MarkName> mark_name;
  std::span<const SuccEntry> succ;
  bool shadowed = false;
};

// The ops of one batch and the stores they share. Ops are added one at a
// time (add), then the stores indexed once every op is in (finish); ops
// may be reordered freely in between and after, as the stores are reached
// through each op's own fields.
class BatchOps {
 public:
  // In memory that grows in place (a paste's millions of ops are never
  // held twice while the array grows).
  ulno::platform::MappedVector<ChangeOp> ops;

  // Room for `n` more ops and `bytes` more bytes of values, keys and
  // names, so that adding that many moves nothing.
  void reserve(std::size_t n, std::size_t bytes);

  // The parts of an op being added.
  struct NewOp {
    types::OpId id;
    types::ObjId obj;
    // The element (sequence key), unless `map_key` is set.
    types::OpId elem;
    std::optional<std::string_view> map_key;
    bool insert = false;
    types::Action action = types::Action::Set;
    std::uint8_t value_type = 0;
    std::span<const std::uint8_t> value;  // the value column's bytes of it
    bool expand = false;
    std::optional<std::string_view> mark_name;
    std::span<const types::OpId> pred;
  };
  // Appends an op with `tag` in its `order` (for the caller's own use
  // until the walks rank the ops), copying its bytes into the arena; a
  // delete that continues the run of deletes added just before it (same
  // tag, same source) lengthens that run instead. False, adding nothing,
  // when the arena would pass 4 GiB (offsets are 32-bit).
  // A mark name is held once per name, not per op: ops whose names lie at
  // one place of the bytes they are read from share it without reading it
  // again (a run of one name in a change's column), and equal names read
  // from different places share it too. REQUIRES: the bytes the mark names
  // of the ops added since the last begin_source() lie in stay alive and
  // unchanged until the next one.
  bool add(const NewOp& op, std::uint32_t tag = 0);
  // The ops added next read their mark names from other bytes than those
  // before (see add).
  void begin_source() noexcept {
    name_cache_.forget_places();
    open_run_ = kNoRun;
  }
  // Drops the ops from `n` on (their bytes and predecessors stay, unused).
  void truncate(std::size_t n) noexcept {
    ops.truncate(n);
    open_run_ = kNoRun;
  }
  // Keeps only the ops for which keep(op) holds, in their order.
  template <class F>
  void keep_if(F&& keep) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (keep(ops[i])) ops[n++] = ops[i];
    }
    ops.truncate(n);
    open_run_ = kNoRun;
  }
  // Renumbers every actor index the ops name (their ids, objects, element
  // keys and predecessors): index a becomes map[a].
  // REQUIRES: every index named is below map.size().
  void renumber_actors(std::span<const std::uint32_t> map);

  // Indexes the stores once the last op is in: every pred of every op, in
  // the ops' present order, becomes a successor of the op it names (an
  // increment's amount with it; a run's deletes by the run), and ops so
  // named get kHasSucc; the mark names are indexed by op id. Call once.
  void finish();
  // How many successors the ops give to ops that are not in the batch
  // (rows already in the set, or none), counted by finish.
  std::uint64_t succ_outside() const noexcept { return succ_outside_; }
  // The successors given to `id`, merged by id (none before finish).
  SuccRange succ_of(types::OpId id) const noexcept { return succ_.of(id); }
  SuccRange succ(const ChangeOp& op) const noexcept {
    if (!op.has(ChangeOp::kHasSucc)) return {};
    return succ_.of(op.id);
  }
  // The op's successors other than runs' deletes (those that may carry an
  // amount), to change in place.
  std::span<SuccEntry> listed_succ(const ChangeOp& op) noexcept {
    if (!op.has(ChangeOp::kHasSucc)) return {};
    return succ_.listed_of(op.id);
  }
  // The deletes of runs in `obj` that delete element `id` (after finish):
  // a run's element found in its object counts once.
  std::size_t run_deletes_of(types::OpId id, types::ObjId obj) const noexcept {
    std::size_t n = 0;
    for (const DeleteRun& r : succ_.runs_of(id)) n += objects_[r.obj] == obj ? 1 : 0;
    return n;
  }

  types::ObjId obj(const ChangeOp& op) const noexcept { return objects_[op.obj]; }
  std::string_view map_key(const ChangeOp& op) const noexcept {
    return text(op.elem.counter(), op.elem.actor());
  }
  types::KeyRef key(const ChangeOp& op) const;
  SortKey sort_key(const ChangeOp& op) const noexcept {
    if (op.insert()) return SortKey{false, {}, op.id};
    if (op.has(ChangeOp::kMapKey)) return SortKey{true, map_key(op), {}};
    return SortKey{false, {}, op.elem};
  }
  // The value column's bytes of the op's value.
  std::span<const std::uint8_t> raw_value(const ChangeOp& op) const noexcept {
    return {arena_.data() + op.value_at, op.value_len};
  }
  // The op's value, text and bytes borrowed. REQUIRES: the op was added
  // from a value that decodes (a verified change's).
  types::ScalarValue value(const ChangeOp& op) const;
  // A run's: its first delete's (its first element).
  std::span<const types::OpId> pred(const ChangeOp& op) const noexcept;
  std::optional<std::string_view> mark_name(const ChangeOp& op) const;
  // The name of a mark begin, shared; null for any other op.
  const ambrel::types::MarkName* shared_mark_name(const ChangeOp& op) const;
  // The name (shared) and an owned copy of the value of a mark begin; none
  // for any other op (a mark end included).
  std::optional<ambrel::types::MarkData> mark_data(const ChangeOp& op) const;
  // The value a patch reports for the op: an empty map (also for a table),
  // list or text in `encoding` for a make op, the scalar of a Set copied.
  // REQUIRES: not a Delete, Increment or Mark ("cant convert op into a
  // value").
  hydrate::Value hydrate_value(const ChangeOp& op, ambrel::types::TextEncoding encoding) const;
  // The op's fields read back but its successors (`succ` is left empty):
  // copy_succ copies those, for the caller to lend to the view.
  ChangeOpView view(const ChangeOp& op) const;
  // Appends the op's successors to `out`.
  void copy_succ(const ChangeOp& op, std::vector<SuccEntry>& out) const;

  // The change-op order as a comparator: true when a sorts before b.
  bool before(const ChangeOp& a, const ChangeOp& b) const noexcept {
    if (a.obj != b.obj) {
      // One object may stand at several places of the object list.
      const types::ObjId x = obj(a);
      const types::ObjId y = obj(b);
      if (x != y) return x < y;
    }
    if (const auto k = sort_key(a) <=> sort_key(b); k != 0) return k < 0;
    return a.id < b.id;
  }

 private:
  std::string_view text(std::uint32_t at, std::uint32_t len) const noexcept {
    return {reinterpret_cast<const char*>(arena_.data()) + at, len};
  }
  // Copies `b` into the arena; its offset, or none past 4 GiB.
  std::optional<std::uint32_t> put(std::span<const std::uint8_t> b);
  std::uint32_t object(types::ObjId obj);
  // Lengthens the run of deletes at the end by `n`, when it is open and `n`
  // continues it; whether it did.
  bool lengthen_run(const NewOp& n, std::uint32_t tag) noexcept;

  static constexpr std::size_t kNoRun = SIZE_MAX;

  ulno::platform::MappedVector<std::uint8_t> arena_;
  // The last map key copied, so that a run of ops with one key copies it
  // once: (offset, length).
  std::pair<std::uint32_t, std::uint32_t> last_key_{0, 0};
  bool has_last_key_ = false;
  // The objects of the ops, an entry each time an op's object differs from
  // the op's before it (ops mostly come object by object): one object may
  // have several entries, so ops' objects are compared by id, never by
  // index. At most 8 bytes an op, and nothing to look up.
  ulno::platform::MappedVector<types::ObjId> objects_;
  std::vector<types::OpId> preds_;
  // Mark names by op id.
  std::vector<std::pair<types::OpId, ambrel::types::MarkName>> names_;
  ambrel::types::MarkNameCache name_cache_;
  SuccIndex succ_;
  std::uint64_t succ_outside_ = 0;
  // The run of deletes that the next delete may lengthen: the last op,
  // added from the present source.
  std::size_t open_run_ = kNoRun;
};

}  // namespace ambrel::op_set2::op
