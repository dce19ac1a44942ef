// Untangler: the walk of one list or text object in a batch. New elements
// are placed among the existing ones so that every replica orders them
// alike, and each change of the visible sequence is reported as it is met.
//
// Element order: each element is followed by the elements inserted after
// it, the greatest id first, each with its own followers before the next.
// So a new insert goes in before the first existing element, among those
// that follow its reference, whose id is smaller than its own; a new
// insert after another new one goes in right after it (and its other
// followers). The object's rows are in that order, each element's insert
// row followed by the rows of the ops on that element in id order.
//
// The walk, over the object's rows once:
// - first, over the new ops: an insert after the head waits on the
//   pending stack; an insert after a new insert is that insert's child; an
//   insert after any other element waits for that element's row; an op on
//   an element other than the new insert just before it waits for that
//   element's row; an op on a new element goes with it.
// - at each insert row with id R: the new ops waiting on the updates stack
//   (the ops on the element before) go in; the element before closes
//   (flush); every pending insert with an id above R goes in, greatest
//   first, each followed by its ops and, depth first, its children
//   (untangle_inner); the new inserts after R join the pending stack and
//   the new ops on R the updates stack, smallest id on top.
// - at each other row: the waiting ops on its element with smaller ids go
//   in before it.
// - at the end, the rest goes in at the object's end row.
// Ops sharing a row are ordered by `order`, the rank in which they went in;
// as rows are met in order, that rank orders all the object's ops.
//
// Visible units: 1 per visible element in a list; in a text a visible
// string counts its width in the document's encoding, a mark 0, anything
// else the width of U+FFFC. Events carry visible indexes in these units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "ambrel/document/op_set2/change/batch/walk.hpp"

namespace ambrel::op_set2::change::batch {

class Untangler : ObjectWalk {
 public:
  Untangler(Shared& shared, std::span<op::ChangeOp> ops, ObjId obj, bool text,
            op_set::PosRange rows);

  // Places every op (its run and `order`, successors, `shadowed`) and
  // sorts `ops` by `order`, collecting successor records and top-flag
  // updates and recording events. False when an op finds no place: one
  // with a map key, one on or after an element that is neither a row of
  // the object nor a new insert, and every insert after such an insert;
  // and when a run of deletes (change_op.hpp) deletes an element that is
  // not one of the object's (its place is its first element's).
  // False too once the process's cancel flag is seen raised (polled every
  // few thousand rows and ops).
  bool run();

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  // A list of op indexes, linked through next_.
  struct List {
    std::uint32_t head = kNone;
    std::uint32_t tail = kNone;
  };

  void append(List& l, std::uint32_t k);
  // Sorts the new ops into the head list, the children of new and of
  // existing elements, and the ops waiting for existing elements. False
  // once the cancel flag is seen raised.
  bool prepare();
  // The new insert with id `elem` among ops [0, end), if any.
  std::uint32_t find_insert(types::OpId elem, std::size_t end) const;
  // Gives `op` the next rank, before `row`; false (a reference cycle
  // noted) when it was placed already.
  bool place(op::ChangeOp& op, std::uint64_t row);
  // Places the op at the top of the updates stack before `row`.
  void place_update(std::uint32_t k, std::uint64_t row);
  // Places the pending insert on top before `row`, with the ops on its
  // element, queues its children, and reports the element.
  void untangle_inner(std::uint64_t row);
  // Reports the element under walk and moves the index past it.
  void flush();

  // Whether the new op shows as an element's value (a Mark goes to the
  // marks after instead and does not).
  bool shows(const op::ChangeOp& op);
  std::uint64_t width_of(const op::ChangeOp& op) const;
  std::uint64_t width_of(types::Action action, const types::ScalarValue& value) const;
  std::uint64_t width_of(const ValueRecord& r) const;
  // Reports the new element `w` shows (into the log, if any) and moves the
  // index past it.
  void report_new(const op::ChangeOp& w, bool conflict);

  op_set::PosRange rows_;
  std::uint64_t object_width_;
  std::vector<std::uint32_t> next_;
  // The first child of each new insert; the rest linked through next_.
  std::vector<std::uint32_t> children_;
  std::unordered_map<types::OpId, List, op_set::IdHash> row_children_;
  std::unordered_map<types::OpId, List, op_set::IdHash> row_updates_;
  std::vector<std::uint32_t> pending_;  // inserts waiting; greatest id on top
  std::vector<std::uint32_t> updates_;  // ops on the element under walk
  std::size_t order_ = 0;
  std::uint64_t index_ = 0;  // visible units before the element under walk
  std::uint64_t width_ = 0;  // the element's width after the batch
  bool twice_ = false;       // an op reached twice (a reference cycle)
  // The deletes of the object's runs, and those whose element the walk
  // found among the object's rows and new inserts: once all are found,
  // every delete of every run is of an element of the object.
  std::uint64_t run_deletes_ = 0;
  std::uint64_t found_deletes_ = 0;
};

}  // namespace ambrel::op_set2::change::batch
