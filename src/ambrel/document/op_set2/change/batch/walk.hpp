// What the object walks of a batch share: the batch's collections they
// fill, the record of which visible op holds the top place at the key or
// element under walk, and the steps both walks take on an existing row.
//
// The top place: the index columns flag the last visible row of each key
// or element as top. New rows get their flag when they are written (top
// unless `shadowed`); existing rows whose place changes are collected as
// top-flag updates. TopCandidate follows the winner so far:
//   Nothing        no visible op seen at this key yet
//   ChangeIndex k  the new op at index k of the object's ops
//   Doc r          row r, visible before the batch and still visible
//   Expose r       row r, visible, whose later winner the batch hides: r
//                  takes the top place when the key closes
// A new visible op shadows a ChangeIndex winner and clears a Doc row's
// flag; an existing visible row shadows a ChangeIndex winner; an existing
// winner that the batch hides turns a Doc candidate into Expose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ambrel/document/op_set2/change/batch/value_state.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op/change_op.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/values/mark_name.hpp"

namespace ambrel::op_set2::change::batch {

// One change of a row's top flag.
struct TopUpdate {
  bool value = false;
  std::uint64_t row = 0;
  friend bool operator==(const TopUpdate&, const TopUpdate&) = default;
};

struct TopCandidate {
  enum class Kind : std::uint8_t { Nothing, ChangeIndex, Doc, Expose };
  Kind kind = Kind::Nothing;
  std::uint64_t at = 0;  // the op index or the row

  std::string debug() const;  // Nothing, ChangeIndex(2), Doc(7), Expose(7)
  friend bool operator==(const TopCandidate&, const TopCandidate&) = default;
};

// Where the new rows go: from the op at index `first` of the batch's
// sorted ops up to the next run's first, each before row `pos` (counted as
// the rows were before the batch).
struct PosRun {
  std::size_t first = 0;
  std::uint64_t pos = 0;
  friend bool operator==(const PosRun&, const PosRun&) = default;
};

// The batch's collections every walk adds to, and what it reads. With no
// log the walks record no events (and hydrate no values for them).
struct Shared {
  const op_set::OpSet& set;
  patches::patch_log::PatchLog* log;
  // The batch's ops and stores; its successors are looked up by the
  // walks, existing rows' as well as new ops'.
  op::BatchOps& batch;
  std::vector<op::SuccInsert>& succ_records;
  std::vector<TopUpdate>& top_updates;
  // The runs of new rows, in the batch's order: each walk appends those of
  // its object.
  std::vector<PosRun>& runs;
  // The index of the walked object's first op among the batch's ops.
  std::size_t first = 0;
};

// The existing rows of the object under walk, read in order. An object the
// batch makes has none: then no row reader is made (a batch may make
// millions of objects, and a reader positions a cursor on every column).
class ObjectRows {
 public:
  ObjectRows(const op_set::OpSet& set, op_set::PosRange range) {
    if (range.start < range.end) rows_.emplace(set.iter_range(range));
  }
  std::optional<op::Op> next() { return rows_ ? rows_->next() : std::nullopt; }

 private:
  std::optional<op_set::op_iter::OpIter> rows_;
};

// Visible after the batch: not a Delete or an Increment, and every
// successor in the batch an increment of it.
bool visible_after(const op::ChangeOp& op, const op::BatchOps& batch) noexcept;

// The walk of one object, the part both walks share. `ops` are the
// object's ops of the batch, in the change-op order.
class ObjectWalk {
 protected:
  ObjectWalk(Shared& shared, std::span<op::ChangeOp> ops, ObjId obj, bool text)
      : shared_(shared),
        ops_(ops),
        state_(obj, text, shared.set.text_encoding(), shared.log != nullptr) {}

  // The successors the batch collected for `op` keep an increment's amount
  // only where `op` holds a counter (an increment of anything else hides
  // it, as it hides a stored row).
  void take_succ(op::ChangeOp& op);
  // The object's op at index k (its rank in the rows once placed) goes in
  // before row `pos`: a new run unless the last one is there already.
  void place_at(std::size_t k, std::uint64_t pos);
  bool visible(const op::ChangeOp& op) const noexcept { return visible_after(op, shared_.batch); }
  // Adds the successors the batch gives the existing row `e` as successor
  // records; whether one of them hides it.
  bool add_row_succ(const op::Op& e);
  // An existing row other than an Increment, after its successors: a Mark
  // goes to both mark machines (when the state follows marks); a row
  // visible before the batch is recorded in the value state and moves the
  // top candidate.
  void record_row(op::Op& e, bool overwritten);
  // The new op at index k, visible after the batch, takes the top place.
  void take_top(std::size_t k);
  // The key closes: an Expose row gets the top flag; no candidate.
  void close_top();

  Shared& shared_;
  std::span<op::ChangeOp> ops_;
  ValueState state_;
  TopCandidate top_;
  // The existing rows' mark names, one per name: the rows are views of the
  // set's columns, which stay put while an object is walked.
  ambrel::types::MarkNameCache mark_names_;
};

}  // namespace ambrel::op_set2::change::batch
