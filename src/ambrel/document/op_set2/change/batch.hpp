// The batch application of changes: every change that follows the first
// chunk of a saved document is applied in one pass. The ops of all changes
// become change ops (op/change_op.hpp), are sorted by object, key and id,
// and each object they touch is walked once, in ascending object order,
// merging its new ops with its rows (batch/map_walk.hpp for maps,
// batch/untangler.hpp for lists and texts): every new op gets the row
// before which it goes, the successors the batch gives it, and whether it
// holds the top place of its key. Then everything is written in a few
// large edits: the top flags that change, the successors added to existing
// rows (OpSet::add_succ), and the new rows, one Columns::splice per row
// position. Patch events are recorded along the walks.
//
// What a batch refuses, with the document left as far as it got (the
// actors registered, the history of the changes before the one refused; a
// caller drops such a document):
//   an author or other actor of a change that is neither in the actor
//     table nor the author of a first change (seq 1) of the batch
//                                          InvalidActorId (its hex text)
//   a seq the actor already has            DuplicateSeqNumber
//   a seq past the actor's next            InvalidSeq
//   a change whose first op does not come after every op of the actor's
//     previous change (their op ids would collide)     InvalidChange
//   an op naming, as its reference element, target element, object or
//     predecessor, an op whose counter is not below its own (no history
//     can hold such a reference; it could make a cycle) InvalidChange
//   a dependency the history lacks          MissingDeps
//   an op on an object neither the document nor the batch makes
//                                          NotAnObject
//   an op on a table the batch makes       InvalidOp(table)
//   an insert or element key in a map, and a sequence op that finds no
//     place (a map key, or an element neither in the object nor made by
//     the batch, and the inserts after such an element)
//                                          InvalidOp(the object's type)
//   a patch log made for another document  PatchLogMismatch
//   the process's cancel flag raised (platform/cancel.hpp, polled every
//     few thousand changes and ops)        Cancelled
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ambrel/changes/change_graph.hpp"
#include "ambrel/changes/storage/load/loaded_batch.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/operations/op_set2/op/change_op.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/values/error.hpp"

namespace ambrel::op_set2::change::batch {

using error::AmbrelError;
using patches::patch_log::PatchLog;

// Applies the changes `order` of `batch` (record numbers, each after its
// dependencies and its actor's previous change) to `set` and its history
// `graph`, recording patch events into `log` unless it is null. The
// batch's ops of other records are dropped; its actors are entered into
// the document's table as the changes need them, and its ops renumbered
// into it. Errors: see the top of this file; per change, in order: its
// author not in the table (InvalidActorId), its seq and ops not
// continuing its actor's history, another actor of it not in the table
// (InvalidActorId), its ops' import error (LoadedBatch::refused), the
// graph's refusal.
// `in_turn`: `order` rises, and no change depends on a record of the batch
// but the one just before it in `order` (a history that is one chain): its
// records are then given back as they go in.
std::expected<void, AmbrelError> apply_loaded_batch(op_set::OpSet& set,
                                                    change_graph::ChangeGraph& graph,
                                                    storage::load::LoadedBatch& batch,
                                                    std::span<const std::uint32_t> order,
                                                    PatchLog* log, bool in_turn = false);

// Appends the ops of change `c` to `out` as change ops, in stored order:
// op i gets the id (start op + i, the author's index in `set`'s actor
// table), and its object, key and preds have the change's actor indexes
// (0 the author, then its other actors) turned into `set`'s. Nothing is
// appended unless every op converts; errors: InvalidActorId for an actor
// `set` lacks, InvalidActorIndex for an index past the change's actors,
// InvalidChange for a reference that does not come before the op.
// REQUIRES: `c` is verified (its ops decode).
std::expected<void, AmbrelError> import_ops_to(const op_set::OpSet& set,
                                               const ::ambrel::change::Change& c,
                                               op::BatchOps& out);

class BatchApply {
 public:
  // Adds a change; changes are applied in the order pushed, which must put
  // every change after its dependencies and after its actor's previous
  // change.
  void push(::ambrel::change::Change c) { changes_.push_back(std::move(c)); }

  BatchApply() = default;
  // The changes in the order given, as if pushed one by one.
  explicit BatchApply(std::vector<::ambrel::change::Change> changes)
      : changes_(std::move(changes)) {}

  // Applies every change pushed to the operation set `set` and its history
  // `graph`, recording patch events into `log` (active or not). In order:
  // the authors of first changes enter the actor table (and the graph);
  // the log's actors are brought in line; each change is checked, its ops
  // imported and the change added to the graph; the ops are sorted and
  // their objects walked; the rows are written. Errors: see the top of
  // this file.
  // REQUIRES: `graph` has one entry per actor of `set` and is `set`'s
  // history.
  std::expected<void, AmbrelError> apply(op_set::OpSet& set, change_graph::ChangeGraph& graph,
                                         PatchLog& log) &&;
  // The same recording no events, for a caller that reads none (a load,
  // whose own log nobody sees): the document and the graph end the same.
  std::expected<void, AmbrelError> apply_unlogged(op_set::OpSet& set,
                                                  change_graph::ChangeGraph& graph) &&;

  const std::vector<::ambrel::change::Change>& changes() const noexcept { return changes_; }

 private:
  // `log` null: nothing recorded.
  std::expected<void, AmbrelError> run(op_set::OpSet& set, change_graph::ChangeGraph& graph,
                                       PatchLog* log) &&;

  std::vector<::ambrel::change::Change> changes_;
};

// A batch of `changes`, in the order given, applied to `set` and `graph`.
std::expected<void, AmbrelError> apply_changes(op_set::OpSet& set, change_graph::ChangeGraph& graph,
                                               std::vector<::ambrel::change::Change> changes,
                                               PatchLog& log);
// The same recording no events.
std::expected<void, AmbrelError> apply_changes_unlogged(
    op_set::OpSet& set, change_graph::ChangeGraph& graph,
    std::vector<::ambrel::change::Change> changes);

}  // namespace ambrel::op_set2::change::batch
