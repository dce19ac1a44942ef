// ChangeCollector: rebuilds the change chunks of a document whose changes
// are stored only as change metadata (one record per change, collector.hpp)
// and operation rows. It is set up from the records, fed every op with its
// preds, routes each op to the change that made it (builder.hpp), and
// finally writes and hashes every change (collect).
//
// Set-up: one builder per record, sorted by (author, seq); a change of at
// most 17 ops gets slots, a larger one a progressive encoder. Routing
// searches the builders by (author, start op): the op with counter c by
// actor a belongs to the last change of a, in seq order, whose start op is
// not above c, when c - start op is below its op count. Ops no change
// covers are discarded and counted (discarded()).
//
// Feeding from the operation set (the load walk, load_walk.hpp, calls
// row() and succ()): rows come grouped by object and key (an insert's key
// is the element it makes). Each row's successors are registered under the
// successor's id; a row takes the entry under its own id as its pred list,
// in walk order. Entries left when a group ends name deletes, which are
// never rows: each becomes a Delete of the group's object and key whose
// preds are the rows it removed. Example, a root key "k" set by (1, 0),
// overwritten by (2, 0), deleted by (3, 0):
//   rows        (1,0) succ [(2,0)]    (2,0) succ [(3,0)]
//   ops routed  Set (1,0) pred []     Set (2,0) pred [(1,0)]
//               at the group's end:   Delete (3,0) key "k" pred [(2,0)]
//
// Writing: a change's chunk is drafted (every byte but its dependency
// hashes and checksum, which need the changes before it) and then sealed
// (those written in, the chunk hashed), in record order. A long history is
// drafted batch by batch on a few helper threads, each with its own actor
// numbering and buffers and the builders of its own records, while the
// calling thread seals the batch before; the bytes, the changes and the
// error are those of writing one change after the other.
//
// Memory: the builders and slots are reserved once at set-up,
// priced first against the load budget (storage/load_budget.hpp); a row
// of a small change becomes a packed record in the slots' blocks (its long
// key, value and mark name views into the operation set's columns), with
// no allocation of its own. The document road keeps no records: set-up
// reads them from the change graph one at a time, and writing reads them
// again, a batch at a time, as it drafts them.
//
// Lifetimes: the collector borrows the actor table, the change graph on
// the document road (its records' messages and extra bytes too) and the
// rows' column bytes (the operation set's); all must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/changes/change_graph/cols.hpp"
#include "ambrel/changes/op_set2/change/actor_mapper.hpp"
#include "ambrel/changes/op_set2/change/collector/builder.hpp"
#include "ambrel/changes/op_set2/change/collector/op_columns.hpp"
#include "ambrel/changes/op_set2/change/collector/pending_preds.hpp"
#include "ambrel/changes/op_set2/change/collector/slots.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/operations/op_set2/op_set/index.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/values/op_set2/change/collector.hpp"
#include "ambrel/values/op_set2/change/collector/error.hpp"
#include "ambrel/values/op_set2/op/op_builder.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::change::collector {

using ambrel::types::ActorId;
using ambrel::types::ChangeHash;
using op_set::op_iter::ReadOpError;
using storage::load::change_collector::Error;

// The set-up error: the records, builders or slots do not fit the load
// budget, or could not be allocated.
struct OutOfMemory {
  std::string debug() const { return "OutOfMemory"; }
  friend bool operator==(const OutOfMemory&, const OutOfMemory&) = default;
};

struct CollectedChanges {
  std::vector<ambrel::change::Change> changes;    // one per record, in record order
  std::vector<ambrel::types::ChangeHash> hashes;  // theirs, in the same order
  std::set<ChangeHash> heads;  // hashes no change in the list depends on, ascending
};

// What collect_hashes keeps of the changes.
struct CollectedHashes {
  std::vector<ambrel::types::ChangeHash> hashes;  // one per record, in record order
  std::set<ChangeHash> heads;
};

// Records read one at a time, twice: at set-up, and again in the same
// order as the changes are written, so that a long history keeps no record
// per change (a record takes about 180 bytes, many times a typed
// change's saved bytes).
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // The number of records, or a bound on it (for the room set aside).
  virtual std::size_t len_hint() const noexcept = 0;
  // From the first record again.
  virtual void rewind() = 0;
  // The next record over every field of `out` (its buffers reused), its
  // collector's field left 0; false after the last.
  virtual bool next_into(BuildChangeMetadata& out) = 0;
};

// What unbundle_into hands each written change to.
class UnbundleSink {
 public:
  virtual ~UnbundleSink() = default;
  // The hash of the change handed on for record i. REQUIRES: it was.
  virtual const ChangeHash& hash(std::size_t i) const = 0;
  // Record i's change, written (verified, owning its bytes), with the
  // record's dependency positions: below i an earlier record, else entry
  // d - n of the outside list (n records in all).
  virtual void take(std::size_t i, storage::change::Change&& c, std::span<const std::size_t> deps,
                    std::size_t n) = 0;
};

class ChangeCollector {
 public:
  // The document road: one record per change of `graph`, in graph order,
  // over the operation set's actor table. OutOfMemory when what the
  // records claim (their op counts are stored numbers) could never fit a
  // note's ceiling (storage/load_budget.hpp), or an allocation fails.
  static std::expected<ChangeCollector, OutOfMemory> try_new(
      const change_graph::ChangeGraphCols& graph, const op_set::OpSet& set);
  // Over any records and actor table.
  static std::expected<ChangeCollector, OutOfMemory> try_from_change_meta(
      std::vector<BuildChangeMetadata> records, std::span<const ActorId> actors);
  // Over records read from `records` as they are needed.
  static std::expected<ChangeCollector, OutOfMemory> try_from_source(
      std::unique_ptr<RecordSource> records, std::span<const ActorId> actors);

  ChangeCollector(ChangeCollector&&) = default;
  ChangeCollector& operator=(ChangeCollector&&) = default;

  // Routes one op to its change; an op no change covers is discarded.
  void add(op::OpBuilder&& op);
  // The same, first telling `seen(record, op)` the record of the change
  // the op goes to (an op discarded is not seen).
  template <class F>
  void add_seen(op::OpBuilder&& op, F&& seen) {
    if (ChangeBuilder* b = route(op.id, op_hint_)) {
      seen(record_of(static_cast<std::size_t>(b - builders_.data())), std::as_const(op));
      b->add(std::move(op), slots_, encoders_);
    }
  }

  // The load walk's consumer: a row (moving its key, value and mark name
  // out of it), and each of its successor entries.
  void row(op::Op& op, bool new_group);
  void succ(types::OpId row, bool is_counter, types::OpId succ) {
    (void)is_counter;
    pending_.add(succ, row);
  }

  // Walks every row of `set` through this collector, with the load walk's
  // checks; the first row that fails them is the error.
  std::expected<void, ReadOpError> process_ops(const op_set::OpSet& set);

  // Turns the pending entries of the current group into deletes and routes
  // them; no current group afterwards.
  void flush_deletes();

  // Writes and hashes every change, in record order, checking each record
  // against its author's earlier changes. Errors (the first failing record
  // decides):
  //   MissingActor       an author index outside the actor table
  //   ChangesOutOfOrder  a seq that is not the author's previous + 1, or a
  //                      dependency on the change itself or a later one
  //   IncorrectMaxOp     a start op of 0, a max op below the author's
  //                      previous one, or ops that start at or below it
  //                      (one actor's changes sharing op ids)
  //   MissingOps         a small change with a gap after its first op, or
  //                      no op at all
  //   InvalidState       a slot that received two ops
  // and, once every record has passed:
  //   IncorrectMaxOp     an op (row or delete) that no change covered
  //   MissingActor       a row whose object or key element names an actor
  //                      that no change is by
  // (in a valid document every op is some change's, so every actor its
  // rows name has a change). Missing ops of a large change raise nothing
  // here: its hash differs. Cancelled, as soon as the process's cancel flag
  // is seen raised (platform/cancel.hpp, polled every few thousand records;
  // the drafting threads stop with this thread).
  std::expected<CollectedChanges, Error> collect() &&;
  // The same, with the same checks and errors, keeping only the hashes and
  // the heads: each change chunk is written and hashed, and its bytes are
  // dropped with its batch. For a document load, which needs nothing more.
  std::expected<CollectedHashes, Error> collect_hashes() &&;

  // The changes of a bundle whose ops were all added, written and hashed
  // in record order. A record's dependency d names the change written for
  // record d when d is below its own position, entry d - n of `outside`
  // (the bundle's outside dependencies) when d is n (the number of records)
  // or more. Errors (the first failing record decides):
  //   MissingActor       an author index outside the actor table
  //   IncorrectMaxOp     a start op of 0, or a change without ops whose max
  //                      op leaves no start op after it
  //   ChangesOutOfOrder  a dependency on the change itself, a later one, or
  //                      past the outside list
  //   MissingOps, InvalidState, Cancelled  as collect
  // Unlike collect, seqs and max ops are not checked against the author's
  // earlier changes (the history does that when the changes are applied),
  // and no heads are derived.
  std::expected<std::vector<ambrel::change::Change>, Error> unbundle(
      std::span<const ChangeHash> outside) &&;
  // The same, each change handed to `sink` as soon as it is written and
  // kept by nothing here.
  std::expected<void, Error> unbundle_into(std::span<const ChangeHash> outside,
                                           UnbundleSink& sink) &&;

  // The records checked against each other at set-up, for collect: the
  // first failing record's error, and before it how many records passed,
  // which authors have a change, and which changes another depends on.
  struct Checked {
    std::size_t valid = 0;
    std::optional<Error> invalid;
    std::vector<std::uint8_t> authors;   // per actor
    std::vector<std::uint8_t> depended;  // per record
  };

  // Ops routed to no change so far.
  std::uint64_t discarded() const noexcept { return discarded_; }
  // Whether a row walked was an Increment whose value is not an integer:
  // its change could not be read back as a change chunk.
  bool non_numeric_inc() const noexcept { return non_numeric_inc_; }
  std::size_t len() const noexcept { return len_; }
  // The records kept: those handed to try_from_change_meta (the document
  // road keeps none).
  std::span<const BuildChangeMetadata> records() const noexcept { return records_; }
  std::span<const ChangeBuilder> builders() const noexcept { return builders_; }
  // A large change's encoder: none before its first op arrives, nor for a
  // small change. REQUIRES: `b` is one of builders().
  ProgressiveEncoder* progressive(const ChangeBuilder& b) noexcept {
    return b.store == ChangeBuilder::Store::Progressive ? encoders_[b.encoder].get() : nullptr;
  }

 private:
  ChangeCollector(std::span<const ActorId> actors, std::vector<BuildChangeMetadata> records)
      : mapper_(actors),
        records_(std::move(records)),
        len_(records_.size()),
        named_(actors.size(), 0) {}

  // The builder of record i. REQUIRES: i < len().
  std::size_t builder_of(std::size_t i) const noexcept {
    if (!source_) return records_[i].builder;
    return builder_of_.empty() ? i : builder_of_[i];
  }
  // The record whose builder is at `builder`.
  std::size_t record_of(std::size_t builder);
  // Takes every record of source_ at set-up.
  std::expected<void, OutOfMemory> set_up_from_source();

  // The builder of the change that made op `id`; none (the op counted as
  // discarded) when no change covers it. `hint` is the builder the search
  // starts from, and becomes the one it ends at.
  ChangeBuilder* route(types::OpId id, std::size_t& hint);

  struct Price;  // change_collector.cpp
  class SetUp;   // change_collector.cpp

  struct Encoded;  // collect.cpp
  struct Writer;   // drafting.hpp
  struct Draft;    // drafting.hpp
  class Drafting;  // drafting.hpp
  // One record's change chunk, written with `deps` as its dependencies
  // and hashed; its op columns are taken out of its builder.
  std::expected<storage::change::Change, Error> write_change(const BuildChangeMetadata& r,
                                                             storage::change::Deps deps, Writer& w);
  // The record's chunk written whole but for its dependency hashes (left
  // zero) and its checksum: the part of write_change that needs no other
  // change, so that several writers may run at once, each with its own
  // Writer, on the records of different builders.
  // `whole`: with every field a change needs, else only its bytes.
  std::expected<void, Error> draft(const BuildChangeMetadata& r, Writer& w, Draft& d, bool whole);
  // collect, keeping the changes whole or only their hashes.
  std::expected<CollectedChanges, Error> finish(bool whole);
  // Writes and hashes records [0, n) into `out` (the changes and their
  // hashes), in record order: the drafts of later records are written on
  // other threads while the calling thread seals the earlier ones, once n
  // is large enough to repay them. The first record that fails is the
  // error.
  std::expected<void, Error> write_all(std::size_t n, bool whole, CollectedChanges& out);
  // write_all with the sealing of each drafted record (in record order, on
  // the calling thread) left to `seal(draft, record, i)`, whose error stops
  // the writing; the drafting is Drafting's.
  template <class Seal>
  std::expected<void, Error> write_each(std::size_t n, bool whole, Seal&& seal);
  // The op columns of the builder's store, taken out of it, numbered by
  // `mapper`; `ops` is scratch room.
  std::expected<void, Error> encode(ChangeBuilder& b, const BuildChangeMetadata& r,
                                    ActorMapper& mapper, std::vector<std::uint8_t>& out,
                                    SlotOps& ops, Encoded& enc);

  ActorMapper mapper_;
  std::vector<BuildChangeMetadata> records_;  // none when streamed
  std::size_t len_ = 0;                       // the number of records
  // Streamed (the document road, a bundle's): where the records are read
  // from, and each record's builder when the builders were sorted (else
  // record i's is i).
  std::unique_ptr<RecordSource> source_;
  std::vector<std::uint32_t> builder_of_;
  // Each builder's record, once record_of has needed it (and the builders
  // were sorted: else builder i is record i's).
  std::vector<std::uint32_t> record_of_;
  std::vector<ChangeBuilder> builders_;
  Slots slots_;
  ChangeBuilder::Encoders encoders_;  // the large changes' encoders
  // The current op group: its object and key.
  bool in_group_ = false;
  types::ObjId group_obj_;
  types::KeyRef group_key_;
  PendingPreds pending_;
  std::uint64_t discarded_ = 0;
  // Set while a bundle is split: a record's own checks come first in its
  // draft (unbundle).
  bool unbundling_ = false;
  // The builders the last row, and the last other op (a delete, or an op
  // added whole), went to: each kind mostly comes in op order.
  std::size_t row_hint_ = 0;
  std::size_t op_hint_ = 0;
  bool non_numeric_inc_ = false;
  // Per actor: whether a row's object or key element names it.
  std::vector<std::uint8_t> named_;
  Checked checked_;
};

// A collector together with the index builder of the document being
// loaded: one walk over the rows feeds both.
class IndexedChangeCollector {
 public:
  IndexedChangeCollector(ChangeCollector& collector, op_set::index::IndexBuilder& builder)
      : collector_(&collector), builder_(&builder) {}

  std::expected<void, ReadOpError> process_ops(const op_set::OpSet& set);

 private:
  ChangeCollector* collector_;
  op_set::index::IndexBuilder* builder_;
};

#ifdef ULNO_TEST_HOOKS
// Only in the builds that hold the tests: the collector's helper threads
// forced on, so that a test can drive short histories through the
// threaded writing on any machine.
namespace testing {
// From this call on, writing `threaded_from` records or more uses exactly
// `helpers` helper threads (fewer when threads cannot be had), in batches
// of `batch` records (so that a short history takes several); helpers 0
// gives the choice back to the processor count.
// REQUIRES: batch > 0 when helpers > 0.
void force_helpers(unsigned helpers, std::size_t threaded_from, std::size_t batch) noexcept;
}  // namespace testing
#endif

}  // namespace ambrel::op_set2::change::collector
