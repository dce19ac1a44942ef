// The diff of a document between two states, or the listing of one state,
// object by object, as patch-log events.
//
// DiffIter walks objects in increasing id order, starting with the object
// it is given: a map or table through a MapDiff, a list through a
// ListDiff, a text through the span diff (spans.hpp). Each differ is built
// once and moved forward from object to object, which is why objects are
// visited in row order. A reported value that is an object (not removed)
// is recorded in the path map under (its key or index, the object holding
// it), and, when children are visited, queued for its own walk (a map
// embedded in a text is walked as a map).
//
// log writes the events:
//   map item    Removed  delete_map(key)
//               Kept     increment_map(key, n, id) when n != 0, else
//                        flag_conflict_map(key) when conflicting
//               Added    put_map(key, hydrated value, id, conflict, expose)
//   list item   Removed  delete_seq(index, 1)
//               Kept     increment_seq(index, n, id) when n != 0, else a
//                        conflict flag at index when conflicting
//               Added    put_seq(...) when the element was there before,
//                        else insert_and_maybe_expose(...)
//   text span   its own events (SpanDiff::log)
// Example: a root holding, at key "k", a map with key "j" = 1, listed in
// the current state, gives PutMap k = {} on the root, then PutMap j = 1 on
// the inner map, and the path map {inner: (k, root)}.
//
// A damaged document can hold a child object whose id is below that of an
// object already walked; its rows are behind the differs and it is skipped
// (its path entry is still recorded).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <variant>

#include "ambrel/document/iter/list_range.hpp"
#include "ambrel/document/iter/map_range.hpp"
#include "ambrel/document/iter/spans.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/document/patches/patch_log.hpp"

namespace ambrel::iter::doc {

using op_set2::op_set::OpSet;
using patches::patch_log::PatchLog;
using tools::ClockRange;
using tools::PosRange;
using types::ObjId;
using types::ObjType;

struct DocDiffItem {
  ObjId obj;  // the object the item belongs to
  std::variant<map_range::MapDiffItem, list_range::ListDiffItem, spans::SpanDiff> item;
};

class DiffIter {
 public:
  // The walk of `set` from object `obj` of type `type` between the states
  // of `clocks`, into child objects when `visit_children`. `set` must
  // outlive it, unchanged.
  DiffIter(const OpSet& set, ObjId obj, ObjType type, ClockRange clocks, bool visit_children);

  // The next item; none once every object has been walked.
  std::optional<DocDiffItem> next();

  // The path map built so far.
  PatchLog::PathMap take_path_map() && { return std::move(path_); }

 private:
  enum class Kind : std::uint8_t { Map = 0, List = 1, Text = 2 };
  using SpanRows =
      tools::Unshift<op_set2::op_set::op_iter::ActionValueIter, op_set2::op_set::visible::VisIter>;
  using Spans = spans::SpansDiff<SpanRows, op_set2::op_set::op_iter::OpIdIter,
                                 op_set2::op_set::op_iter::MarkInfoIter>;
  using Item = decltype(DocDiffItem::item);

  static Kind kind_of(ObjType t) noexcept;
  // The rows of `obj`, found with the object columns' readers, which only
  // move forward. REQUIRES: obj is above every object found before.
  PosRange find(ObjId obj);
  // The next item of the current object.
  std::optional<Item> current_next();
  // Moves to the next queued object that has rows; false when none is left.
  bool advance();
  // Records a child object the item holds, and tags the item.
  DocDiffItem process_item(Item item);
  void child(ObjId id, ObjType type, types::Prop prop);

  const OpSet* set_;
  op_set2::op_set::op_iter::Reader<op_set2::columns::UintCursor> obj_ctr_;
  op_set2::op_set::op_iter::Reader<op_set2::columns::ActorCursor> obj_actor_;
  PosRange start_;
  map_range::MapDiff maps_;
  list_range::ListDiff lists_;
  Spans spans_;
  std::optional<spans::SpanDiff> first_span_;  // a shifted span diff's first span
  std::map<ObjId, Kind> queue_;
  PatchLog::PathMap path_;
  ObjId current_;
  bool visit_children_;
  Kind kind_;
};

// Writes the diff (or listing) of `set` from object `obj` into `log`, as
// the table above says, with values hydrated in the set's text encoding;
// returns the path map. The document logs its current state with the root
// (a map), ClockRange::at(none) and children visited.
PatchLog::PathMap log(const OpSet& set, ObjId obj, ObjType type, ClockRange clocks, PatchLog& log,
                      bool visit_children);

}  // namespace ambrel::iter::doc
