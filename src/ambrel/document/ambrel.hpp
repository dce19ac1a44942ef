// Ambrel: the CRDT document. It owns the operation set (every operation,
// the sorted actor table, the map of objects), the change graph (the
// history of changes), the queue of changes still waiting for their
// dependencies, the set of current heads and the document's own actor.
//
// Actors are named everywhere by their index in the sorted actor table, so
// inserting or removing one renumbers the operation set's actor columns,
// the change graph's per-actor entries and the own actor's cached index.
// An actor is used when at least one change of the history is by it.
//
// Own actor: a fresh random 16-byte id, not in the actor table
// (Unregistered) until a transaction needs it (get_or_create_actor_index).
// A document that is only loaded and read never registers it.
//
// Loading (ambrel/load.cpp) and reading (ambrel/read.cpp) are declared here
// and defined in their own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/changes/change_graph.hpp"
#include "ambrel/document/change_queue.hpp"
#include "ambrel/document/load_options.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/values/clock.hpp"
#include "ambrel/values/error.hpp"
#include "ambrel/values/exid.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel::op_set2::op {
class BatchOps;  // op_set2/op/change_op.hpp
}  // namespace ambrel::op_set2::op
namespace ambrel::storage::load {
class LoadedBatch;  // storage/load/loaded_batch.hpp
}  // namespace ambrel::storage::load
namespace ambrel::patches::patch_log {
class PatchLog;  // patches/patch_log.hpp
}  // namespace ambrel::patches::patch_log

namespace ambrel {

// The values a transaction starts from (transaction_args).
struct TransactionArgs {
  std::size_t actor = 0;       // table index of the change's author
  std::uint64_t seq = 0;       // the change's sequence number
  std::uint64_t start_op = 0;  // the counter of its first operation
  std::vector<types::ChangeHash> deps;
  std::optional<clock::Clock> scope;  // none: the current state
  op_set2::op_set::OpSet checkpoint;  // the operation set as it was
};

class Ambrel {
 public:
  struct Unregistered {
    types::ActorId id;
  };
  struct Registered {
    std::size_t index;  // into the actor table
  };
  using Actor = std::variant<Unregistered, Registered>;

  // An empty document: no operations, no history, code-point positions.
  static Ambrel make();

  // The document holding a loaded operation set (indexes installed) and a
  // finished change graph. The heads are the graph's; every actor of the
  // table that no change is by is removed, from the highest index down.
  // REQUIRES: no stored op, object, key or successor names an actor that no
  // change is by (the loader checks it).
  static Ambrel from_parts(op_set2::op_set::OpSet op_set, change_graph::ChangeGraph graph);

  // A saved byte string made a document (ambrel/load.cpp): empty bytes
  // give make(). The first chunk is parsed and its checksum checked; a
  // document chunk is rebuilt into the document (with the options'
  // verification mode and text encoding), a change, compressed change or
  // bundle starts an empty document with its changes. The chunks after it
  // are loaded (storage/load/load_changes.hpp); one that fails fails the
  // load under OnPartialLoad::Error, and under Ignore leaves the document
  // as the first chunk made it, applying nothing. All changes then go
  // through apply_loaded. Errors: Load with the loader's error ("unable to
  // parse chunk: {}", "bad checksum", "error inflating document chunk ops:
  // {}", "invalid change columns: {}", "a bundle contained an invalid
  // column", "a bundle contained an invalid change"); apply_loaded's;
  // MissingDeps when changes are left waiting after a first chunk that is
  // not a document chunk, under Error, and after any first chunk under
  // WaitingChanges::Error (then before the waiting changes are rebuilt or
  // any change is applied). Under Ignore a failed further chunk
  // drops every change and the load goes on with the document as the first
  // chunk made it. Then, with StringMigration::ConvertToText,
  // convert_scalar_strings_to_text runs (its error fails the load). Last,
  // an active options.patch_log is given the
  // document's actor table (migrate_actors; a log holding another
  // document's actors is PatchLogMismatch) and the whole current state
  // (log_current_state of the root). Empty bytes skip these steps. A failed
  // load leaves nothing behind (the caller's log may hold what was written
  // before the failure). The load's long loops poll the process's cancel
  // flag (platform/cancel.hpp) and stop once it is raised: a load that
  // fails while the flag is raised is Cancelled, whatever stopped it.
  static std::expected<Ambrel, error::AmbrelError> load_with_options(
      std::span<const std::uint8_t> bytes, const LoadOptions& options);

  // Turns every visible string value of a map or list into a text object
  // with the same characters, at the same key or index, in one transaction
  // committed as one change by the own actor (ambrel/migrate.cpp, which
  // gives the order). Nothing to convert: nothing changes (no change, no
  // actor). An edit's error is returned after the transaction is rolled
  // back, the document as it was.
  std::expected<void, error::AmbrelError> convert_scalar_strings_to_text();

  // Writes the current state below `obj` (of type `type`) into `log` as if
  // every visible value had just been put or inserted, into nested objects
  // when `recursive`, and makes the objects found the log's path map
  // (path_hint). Defined in ambrel/load.cpp. REQUIRES: `obj` is an object
  // of this document of type `type`; the log's actor table is this
  // document's.
  void log_current_state(types::ObjId obj, types::ObjType type, patches::patch_log::PatchLog& log,
                         bool recursive) const;

  const op_set2::op_set::OpSet& op_set() const noexcept { return op_set_; }
  // For the writers that edit the operation set in place (a transaction's
  // local operations, and its rollback, which exchanges it whole).
  op_set2::op_set::OpSet& op_set_mut() noexcept { return op_set_; }
  const change_graph::ChangeGraph& change_graph() const noexcept { return change_graph_; }
  // The changes waiting for dependencies; their operations are not part of
  // the document.
  const change_queue::ChangeQueue& change_queue() const noexcept { return change_queue_; }
  const Actor& own_actor() const noexcept { return own_actor_; }

  // The table index of `actor`, inserted in order (renumbering the columns,
  // the graph and the own actor's index) when it is not there.
  std::size_t put_actor(types::ActorId actor);
  std::size_t put_actor_ref(const types::ActorId& actor);
  // The own actor's table index, registering it first if need be.
  std::size_t get_or_create_actor_index();
  // Takes actor `index` out of the table; the own actor turns Unregistered
  // when it is the one removed. REQUIRES: index < the table's length and no
  // change, op or key names the actor.
  void remove_actor(std::size_t index);
  // Removes every actor no change is by, the highest index first. A loaded
  // document may hold such actors (its bytes decide), so this writes
  // nothing anywhere: a transaction's end drops them silently.
  void remove_unused_actors();

  // The heads, ascending bytewise (the change graph's, sorted on each
  // call).
  std::vector<types::ChangeHash> get_heads() const;

  // Appends the ops of change `c` to `out` as change ops, actors looked up
  // in this document's table (op_set2/change/batch.hpp, import_ops_to).
  // REQUIRES: `c` is verified.
  std::expected<void, error::AmbrelError> import_ops_to(const change::Change& c,
                                                        op_set2::op::BatchOps& out) const;

  // Applies `changes` in one batch, in the order given: each after its
  // dependencies and its actor's previous change (op_set2/change/batch.hpp,
  // which lists the errors). Events go to `log`. A failure leaves the
  // document part-changed: its caller drops it.
  std::expected<void, error::AmbrelError> apply_changes(std::vector<change::Change> changes,
                                                        patches::patch_log::PatchLog& log);

  // Records an applied change in the history: its dependencies leave the
  // heads and its own hash joins them. A change already in the history
  // changes nothing. The change graph's refusal (a dependency not in it, a
  // sequence number out of turn) is returned with nothing changed.
  // REQUIRES: the change's actor is in the table ("Change's actor not
  // already in the document").
  [[nodiscard]] std::expected<void, change_graph::AddChangeError> update_history(
      const change::Change& c);

  // The internal id of `id`: (0, 0) for the root; else its counter with its
  // actor's table index (the id's index hint used when the table still has
  // that actor there). An actor not in the table, or a counter or index
  // past 32 bits, is InvalidObjId("{counter}@{actor hex}").
  std::expected<types::OpId, error::AmbrelError> exid_to_opid(const exid::ExId& id) const;
  // The object `id` names with its type: the root is a Map; any other id
  // must be in the map of objects (NotAnObject otherwise).
  std::expected<std::pair<types::ObjId, types::ObjType>, error::AmbrelError> exid_to_obj(
      const exid::ExId& id) const;

  // The values a transaction starts from: on the current state (no heads),
  // or on the state of `heads`, where an own actor that has made changes
  // the heads do not cover is replaced by a derived actor (with_concurrency
  // at levels 1, 2, ...) registered for this transaction only. The start op
  // is one above the largest max op of the dependencies the graph holds (1
  // without any); the checkpoint is copied after every actor is registered.
  TransactionArgs transaction_args(std::optional<std::span<const types::ChangeHash>> heads);

  // The winning value at `prop` of object `obj` as of `clock` (now without
  // one), with its id; none when nothing there is visible. Errors: those of
  // exid_to_obj; a map key on a list or text, or an index on a map or
  // table, is InvalidOp with the object's type. Defined in ambrel/read.cpp.
  std::expected<std::optional<std::pair<value::Value, exid::ExId>>, error::AmbrelError> get_for(
      const exid::ExId& obj, types::Prop prop, std::optional<clock::Clock> clock) const;

  // The visible text of object `obj` as of `clock`: per element, the
  // winning op's string, U+FFFC for any other value, nothing for a mark;
  // for a map or list the same over the winners of its keys or elements.
  // Errors: those of exid_to_obj; Cancelled once the process's cancel flag
  // is seen raised while the text is read. Defined in ambrel/read.cpp.
  std::expected<std::string, error::AmbrelError> text_for(const exid::ExId& obj,
                                                          std::optional<clock::Clock> clock) const;
  // The same text into `out`, a wiping buffer emptied first and then sized
  // once to the text's exact length, for a reader that holds the text as a
  // secret and wants one copy of it (OpSet::text_into).
  std::expected<void, error::AmbrelError> text_into(const exid::ExId& obj,
                                                    std::optional<clock::Clock> clock,
                                                    ulno::base::SecretBytes& out) const;

 private:
  Ambrel(op_set2::op_set::OpSet op_set, change_graph::ChangeGraph graph);

  // load_with_options without the cancelled load's error (ambrel/load.cpp).
  static std::expected<Ambrel, error::AmbrelError> load_saved(std::span<const std::uint8_t> bytes,
                                                              const LoadOptions& options);

  // Applies `incoming` together with the queued changes (ambrel/load.cpp):
  // a change already in the history or among them is dropped; one whose
  // seq its actor already has (in the history or among them) is
  // DuplicateSeqNumber; the rest are put in dependency order and applied
  // in one batch (apply_changes, whose errors it returns), and those whose
  // dependencies are missing (a hash, or the actor's previous seq) are
  // queued; under WaitingChanges::Error, any left waiting are MissingDeps
  // at once, with nothing applied or rebuilt. A raised cancel flag
  // (platform/cancel.hpp) is Cancelled, the queue then left emptied: a load
  // that fails drops the document.
  std::expected<void, error::AmbrelError> apply_loaded(storage::load::LoadedBatch incoming,
                                                       WaitingChanges waiting_changes);
  // apply_changes with `log` null recording no events.
  std::expected<void, error::AmbrelError> apply_batch(std::vector<change::Change> changes,
                                                      patches::patch_log::PatchLog* log);
  // The records `order` of `batch` applied in one batch
  // (op_set2/change/batch.hpp, apply_loaded_batch), events into `log`
  // unless it is null.
  // `in_turn` as apply_loaded_batch takes it.
  std::expected<void, error::AmbrelError> apply_batch(storage::load::LoadedBatch& batch,
                                                      std::span<const std::uint32_t> order,
                                                      patches::patch_log::PatchLog* log,
                                                      bool in_turn = false);

  // The own actor's index after actor `index` is removed.
  void forget_actor(std::size_t index);

  change_queue::ChangeQueue change_queue_;
  change_graph::ChangeGraph change_graph_;
  op_set2::op_set::OpSet op_set_;
  Actor own_actor_;
};

}  // namespace ambrel
