// OpSet: every operation of one document, as rows of the operation columns
// (columns.hpp) with their index columns, the document's sorted actor table
// (an actor's position is the index every actor column stores), the map
// from each object to its parent and type, and the document's text
// encoding. Nothing is stored as records: every read goes through the row
// readers (op_set/op_iter/), which this class positions.
//
// Row order: the rows of one object are contiguous and objects follow each
// other by id (counter, then actor index; the root first); within an object
// the rows of one key are contiguous, and a successor comes after the op it
// supersedes. Loaded rows are checked against this order once, at load
// (op_set/load.hpp); inserted rows keep it.
//
// Actor order: ids compared byte by byte, the shorter first on a tie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ambrel/operations/iter/tools.hpp"
#include "ambrel/operations/op_set2/columns.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op_set/found_op.hpp"
#include "ambrel/operations/op_set2/op_set/id_map.hpp"
#include "ambrel/operations/op_set2/op_set/insert.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/id_iter.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/rows.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/value_iter.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/values/clock.hpp"
#include "ambrel/values/error.hpp"
#include "ambrel/values/exid.hpp"
#include "ambrel/values/op_set2/op_set/id_hash.hpp"
#include "ambrel/values/types.hpp"
#include "base/secret.hpp"

namespace ambrel::op_set2::op_set {

using ambrel::types::ActorId;
using ambrel::types::ObjType;
using ambrel::types::TextEncoding;
using op_iter::PosRange;
using types::ObjId;
using types::OpId;

// The parent object and type of an object made by MakeMap, MakeList,
// MakeText or MakeTable (the root has none).
struct ObjInfo {
  ObjId parent;
  ObjType typ = ObjType::Map;
  friend bool operator==(const ObjInfo&, const ObjInfo&) = default;
};

// The object table: an entry per object made, in one flat array (a
// document may make millions of objects).
using ObjInfoMap = IdMap<ObjId, ObjInfo>;

// Where an actor is or would go in the sorted table.
struct ActorLookup {
  std::size_t index = 0;  // the actor's index, or where it would be inserted
  bool found = false;
  friend bool operator==(const ActorLookup&, const ActorLookup&) = default;
};

// Where a list or text element stands: its insert op, its visible index
// (elements before it in a list, their widths in a text) and whether it is
// visible.
struct ListOpPos {
  op::Op op;
  std::uint64_t index = 0;
  bool visible = false;
};

class IterObjIds;
namespace index {
class IndexBuilder;  // op_set/index.hpp
}  // namespace index

class OpSet {
 public:
  // An empty operation set.
  explicit OpSet(TextEncoding encoding);

  // The operation set of a parsed document chunk: its actors (in stored
  // order, which is the actor order) and its operation columns (checked as
  // Columns::load says). The index columns and obj_info stay empty until
  // set_indexes. Borrows nothing from `doc` afterwards.
  static std::expected<OpSet, tressel::pack::PackError> load(const storage::document::Document& doc,
                                                             TextEncoding encoding);

  std::span<const ActorId> actors() const noexcept { return actors_; }
  const columns::Columns& cols() const noexcept { return cols_; }
  columns::Columns& cols_mut() noexcept { return cols_; }
  const ObjInfoMap& obj_info() const noexcept { return obj_info_; }
  // For the writers that add objects (the batch application).
  ObjInfoMap& obj_info_mut() noexcept { return obj_info_; }
  TextEncoding text_encoding() const noexcept { return encoding_; }
  // The number of rows.
  std::uint64_t len() const noexcept { return cols_.len(); }

  // The actor's index when present, else where it would be inserted.
  ActorLookup lookup_actor(const ActorId& actor) const;

  // Puts `actor` at `index`, renumbering every stored actor index at or
  // above it (the actor columns, the mark index, obj_info keys and non-root
  // parents).
  // REQUIRES: index <= actors().size().
  void insert_actor(std::size_t index, ActorId actor);

  // Puts every actor of `added` at its place in the sorted table, with one
  // renumbering of the stored actor indexes for them all (inserting them
  // one at a time renumbers everything once per actor: a load of many new
  // actors over millions of objects would take their product). The indexes
  // they get, ascending: inserting them one at a time at these indexes, in
  // this order, gives the same table (the change graph is told so).
  // REQUIRES: `added` sorted by the actor order, without repeats, none of
  // them in the table.
  std::vector<std::size_t> insert_actors(std::span<const ActorId> added);

  // Takes out the actor at `index`, renumbering every stored actor index
  // above it, the mark index's as inserting renumbers them. REQUIRES: index < actors().size() and
  // no stored op, successor or key names the actor (a column that does is a broken invariant, "cant
  // rewrite - actor is present").
  void remove_actor(std::size_t index);

  // The id handed to callers: the root for (0, 0), else the counter with a
  // copy of the actor's id. REQUIRES: the actor index is in the table.
  exid::ExId id_to_exid(OpId id) const;

  // Row readers over every row or over rows [range.start, range.end) (cut
  // to the row count). They borrow the set, which must outlive them
  // unchanged.
  op_iter::OpIter iter() const { return op_iter::OpIter(cols_, PosRange{0, len()}); }
  op_iter::OpIter iter_range(PosRange range) const { return op_iter::OpIter(cols_, range); }
  op_iter::OpIdIter id_iter_range(PosRange range) const;
  op_iter::ValueIter value_iter_range(PosRange range) const;
  op_iter::ActionValueIter action_value_iter_range(PosRange range) const;
  op_iter::SuccIterIter succ_iter_range(PosRange range) const;
  op_iter::MarkInfoIter mark_info_iter_range(PosRange range) const;
  // Readers of obj_actor and obj_ctr over every row, at row 0.
  std::pair<op_iter::Reader<columns::ActorCursor>, op_iter::Reader<columns::UintCursor>>
  obj_id_iter() const;
  // The objects that have rows, in row order, with their row ranges.
  IterObjIds iter_objs() const;

  // The rows of object `obj` (an id with counter 0 is the root), found by
  // value in obj_ctr and then in obj_actor: two searches over the sorted
  // object columns. An object without rows gives the empty range where its
  // rows would stand.
  PosRange obj_range(ObjId obj) const;

  // The visible ops at map key `key` of `obj` as of `clock` (now when
  // null), in row order, counters summed as of it; range and end_pos are
  // the rows of that key (the empty range where they would stand). Defined
  // in op_set/op_query.cpp.
  found_op::OpsFound seek_ops_by_map_key(ObjId obj, std::string_view key,
                                         const clock::Clock* clock) const;
  // The visible ops of the element at visible position `index` of sequence
  // `obj` as of `clock`, counted in elements, or for `text` in the text
  // encoding's widths (`index` then says where the found element starts).
  // Past the end: no ops, at the end of the object's rows.
  found_op::OpsFound seek_ops_by_index(ObjId obj, std::uint64_t index, bool text,
                                       const clock::Clock* clock) const;

  // The visible text of `obj` as of `clock` (now without one): one piece
  // per visible op in row order (two values left by concurrent overwrites
  // of one element give two pieces): a Set's string as stored, nothing for
  // a Mark, U+FFFC (EF BF BC) for anything else. Does not look at the
  // object's type; an object without rows gives "". The text is measured
  // from the columns' runs first and then copied into a buffer of exactly
  // its length, run by run. None once the process's cancel flag
  // (platform/cancel.hpp) is seen raised. A text longer than a size can
  // hold throws std::bad_alloc, as its allocation would. Defined in
  // op_set/text.cpp.
  std::optional<std::string> text(ObjId obj, std::optional<clock::Clock> clock) const;
  // The same text into `out`, a wiping buffer emptied first and then
  // filled to exactly the text's length (one allocation, every byte of it
  // written once); false, with `out` emptied, when cancelled.
  bool text_into(ObjId obj, const clock::Clock* clock, ulno::base::SecretBytes& out) const;

  // The row of the op with this id; none when no row has it.
  std::optional<std::uint64_t> get_op_id_pos(OpId id) const;

  // Where element `elem` of list or text `obj` stands now (clock null) or
  // as of `clock`. Now: the elements (list) or widths (text) before its
  // insert op, found through the `top` or `text_width` index; visible when
  // that op is the element's top (list) or has a width (text). As of a
  // clock: the object's rows are walked element by element, and the index
  // is that of the first element visible at the clock that does not end
  // before the element's insert op; visible when that op is among that
  // element's visible ops. None when the element is not in the object, or
  // (as of a clock) no visible element ends after it. Defined in
  // op_set/positions.cpp.
  std::optional<ListOpPos> seek_list_opid(ObjId obj, OpId elem, bool text,
                                          const clock::Clock* clock) const;

  // Where a new element inserted at visible index `index` of list or text
  // `obj` goes (InsertQuery, op_set/insert.hpp). Now and past index 0 the
  // walk starts at the element before the index, found through the index
  // columns, with the marks in force there from the mark index; else (or
  // when that start fails) it walks the object's rows from the first.
  // Errors: InvalidIndex(index) past the end; InvalidOp at a map-keyed row.
  // Defined in op_set/positions.cpp.
  std::expected<insert::InsertPoint, error::AmbrelError> query_insert_at(
      ObjId obj, std::uint64_t index, bool text, std::optional<clock::Clock> clock) const;

  // The increments of the counter at row `pos` summed (wrapping at 64 bits)
  // in the state before and the state after: Between sums those each clock
  // covers; At gives 0 before and, after, those its clock covers (all
  // without one). A row past the end, or without successors, gives (0, 0).
  // REQUIRES: each clock has an entry for every actor of the row's
  // successors.
  std::pair<std::int64_t, std::int64_t> get_increment_diff_at_pos(
      std::uint64_t pos, const iter::tools::ClockRange& clocks) const;

  // Adds successor entries to existing rows. `succ` is sorted by succ_pos,
  // the entries of one row adjacent, positions computed against the columns
  // as they are (Op::add_succ). Applied last to first, so that each leaves
  // the positions of the others unchanged: the row's succ_count grows by
  // one per entry; the entry's actor, counter and increment amount go in at
  // succ_pos; an entry without an amount hides the row (visible and top
  // false, text_width null).
  void add_succ(std::span<const op::SuccInsert> succ);

  // Finishes the builder fed by the load walk and installs its index
  // columns and object map, after checking their lengths: text_width,
  // visible and marks one cell per row, inc one per successor entry (else
  // InvalidLength(found, expected), and nothing changes). Defined in
  // op_set/index.cpp.
  std::expected<void, tressel::pack::PackError> set_indexes(index::IndexBuilder&& builder);

 private:
  std::vector<ActorId> actors_;
  columns::Columns cols_;
  ObjInfoMap obj_info_;
  TextEncoding encoding_;
};

// The objects of an operation set in row order: each object's id with a row
// range, merged from the runs of obj_actor and obj_ctr. An object whose rows
// span several runs comes as several items with adjacent ranges.
class IterObjIds {
 public:
  struct Item {
    ObjId obj;
    PosRange rows;
    friend bool operator==(const Item&, const Item&) = default;
  };

  explicit IterObjIds(const OpSet& set);

  // The next object; none at the end, and none at a row where exactly one
  // of the two object cells is null.
  std::optional<Item> next();

 private:
  op_iter::Reader<columns::ActorCursor> actor_;
  op_iter::Reader<columns::UintCursor> ctr_;
  std::optional<tressel::Run<types::ActorIdx>> actor_run_;
  std::optional<tressel::Run<std::uint64_t>> ctr_run_;
  std::uint64_t pos_ = 0;
};

}  // namespace ambrel::op_set2::op_set
