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
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ambrel/document/op_set2/change/batch/value_state.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op/change_op.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/document/patches/patch_log.hpp"

namespace ambrel::op_set2::change::batch {

// The successors the batch's ops give each of their preds, by pred id.
using PendingSucc = std::unordered_map<OpId, std::vector<op::SuccEntry>, op_set::IdHash>;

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

// The batch's collections every walk adds to, and what it reads. With no
// log the walks record no events (and hydrate no values for them).
struct Shared {
  const op_set::OpSet& set;
  patches::patch_log::PatchLog* log;
  PendingSucc& pending_succ;
  std::vector<op::SuccInsert>& succ_records;
  std::vector<TopUpdate>& top_updates;
};

// Visible after the batch: not a Delete or an Increment, and every
// successor in the batch an increment of it.
bool visible_after(const op::ChangeOp& op) noexcept;

// The walk of one object, the part both walks share. `ops` are the
// object's ops of the batch, in the change-op order.
class ObjectWalk {
 protected:
  ObjectWalk(Shared& shared, std::span<op::ChangeOp> ops, ObjId obj, bool text)
      : shared_(shared), ops_(ops), state_(obj, text, shared.set.text_encoding()) {}

  // Gives `op` the successors the batch collected for it, keeping an
  // increment's amount only where `op` holds a counter (an increment of
  // anything else hides it, as it hides a stored row).
  void take_succ(op::ChangeOp& op);
  // Adds the successors the batch gives the existing row `e` as successor
  // records; whether one of them hides it.
  bool add_row_succ(const op::Op& e);
  // An existing row other than an Increment, after its successors: a Mark
  // goes to both mark machines; a row visible before the batch is recorded
  // in the value state and moves the top candidate.
  void record_row(op::Op& e, bool overwritten);
  // The new op at index k, visible after the batch, takes the top place.
  void take_top(std::size_t k);
  // The key closes: an Expose row gets the top flag; no candidate.
  void close_top();

  Shared& shared_;
  std::span<op::ChangeOp> ops_;
  ValueState state_;
  TopCandidate top_;
};

}  // namespace ambrel::op_set2::change::batch
