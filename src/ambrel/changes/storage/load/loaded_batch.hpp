// LoadedBatch: the changes that one load (or one apply) hands to the batch
// application, kept small: a record of 64 bytes per change, and its ops
// decoded once, straight into the batch's change ops (op/change_op.hpp).
// A long typing history is millions of changes and a long paste millions
// of ops in one change, so nothing per change or per op is held beyond
// these.
//
// Records number the changes in the order they were added (0, 1, ...).
// Actors are numbered in the batch's own table (every author and other
// actor of its changes, in the order first met); the ops name them so
// until the batch application renumbers them into the document's table.
// Each op carries its change's record number in its `order`.
//
// A change's dependencies are references: an earlier record of the batch
// (a bundle's own dependencies, which are positions), or a hash (a change
// chunk's, which may name a change of the batch or of the history).
//
// Where each change came from is kept, so that a change that cannot be
// applied yet (its dependencies missing) can be rebuilt whole for the
// document's queue: a run of change and compressed change chunks in the
// load's input (read again), a bundle (split again), or a change held
// whole (a document chunk's rebuilt changes, the changes handed to an
// apply, the queue's own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ambrel/changes/op_set2/change/import_ops.hpp"
#include "ambrel/operations/op_set2/op/change_op.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/storage_format/storage/load/error.hpp"
#include "ambrel/values/error.hpp"
#include "ambrel/values/types.hpp"
#include "platform/mapped_vector.hpp"

namespace ambrel::storage::load {

struct LoadedChange {
  types::ChangeHash hash;
  std::uint64_t seq = 0;
  std::int64_t timestamp = 0;
  std::uint32_t start_op = 0;  // a verified change's fits 32 bits
  std::uint32_t num_ops = 0;
  std::uint32_t actor = 0;  // the author, in the batch's table
  // Its dependencies start at this entry of the batch's list; the next
  // change's start where they end.
  std::uint32_t deps_at = 0;
};
static_assert(sizeof(LoadedChange) == 64, "a loaded change's record is 64 bytes");

class LoadedBatch {
 public:
  // A dependency: below kHashRef the record it names; from it on,
  // dep_hash(ref) is the hash it names.
  using DepRef = std::uint32_t;
  static constexpr DepRef kHashRef = 0x80000000u;

  struct Extra {
    std::optional<std::string> message;
    std::vector<std::uint8_t> bytes;
  };

  LoadedBatch() = default;
  LoadedBatch(LoadedBatch&&) = default;
  LoadedBatch& operator=(LoadedBatch&&) = default;

  // A change chunk's change, parsed (verified or not; its bytes borrowed
  // from the load's input, or from an inflated chunk: they are not kept),
  // its ops decoded into the batch, its dependencies its hashes. Errors:
  // its ops that do not decode (InvalidChangeColumns), with nothing of it
  // kept.
  std::expected<void, Error> add_parsed(const storage::change::Change& c);
  // A change kept whole as well as recorded (its source is Held), its ops
  // decoded into the batch. Its op count is held to its counters alone: a
  // verified change comes from a document, which bounded it, or from this
  // process. Errors: Cancelled when the cancel flag is raised while its ops
  // are decoded, InvalidChangeColumns when they do not decode; nothing of
  // it is kept then. REQUIRES: `c` is verified.
  std::expected<void, Error> add_held(ambrel::change::Change c);
  // A change rebuilt from a bundle (verified), with its dependencies as
  // references: records of the batch (the bundle's own changes before it)
  // or hash_ref's. Its ops are not decoded: they came in through add_op.
  void add_rebuilt(const storage::change::Change& c, std::span<const DepRef> deps);
  // An op of a bundle, for the change that becomes record `r`: its actor
  // indexes are the bundle's, which `actors` maps to the batch's (an
  // actor_map of the bundle's actor list). Checked as a change's ops are
  // (import_ops.hpp); of the ops of one record that fail, the one with the
  // smallest counter gives the record's import error.
  // REQUIRES: the op's mark name lies in bytes that stay put until
  // ops().begin_source() is called next (the bundle's columns).
  void add_op(const op_set2::op::OpBuilder& op, std::uint32_t r,
              std::span<const std::uint32_t> actors);
  // The batch's indexes of `actors`, entered where new.
  std::vector<std::uint32_t> actor_map(std::span<const types::ActorId> actors);
  // A reference to `hash`.
  DepRef hash_ref(const types::ChangeHash& hash);

  // Where the changes from now on come from (the run or bundle chunk's
  // bytes in the load's input, which the caller keeps alive while this
  // batch lives), until the next call. A run of change chunks is read
  // again one change per chunk: every chunk in it must have added exactly
  // one record, so any other chunk (a document's, even one that adds no
  // change) ends the run with a source of its own.
  enum class SourceKind : std::uint8_t { Chunks, Bundle, Held };
  void begin_source(SourceKind kind, std::span<const std::uint8_t> bytes);
  // Whether the changes now come from a source of `kind`.
  bool in_source(SourceKind kind) const noexcept {
    return !sources_.empty() && sources_.back().kind == kind;
  }

  // Drops the records from `n` on, and their ops (after a chunk failed).
  void truncate(std::size_t n);

  std::size_t size() const noexcept { return records_.size(); }
  std::span<const LoadedChange> records() const noexcept { return records_; }
  const LoadedChange& operator[](std::size_t i) const noexcept { return records_[i]; }
  std::span<const types::ActorId> actors() const noexcept { return actors_; }
  // Record r's other actors (the actors its ops name besides its author),
  // in the batch's table.
  std::span<const std::uint32_t> others(std::size_t r) const noexcept;
  std::span<const DepRef> deps(std::size_t r) const noexcept {
    const std::size_t end = r + 1 < records_.size() ? records_[r + 1].deps_at : deps_.size();
    return {deps_.data() + records_[r].deps_at, end - records_[r].deps_at};
  }
  const types::ChangeHash& dep_hash(DepRef ref) const noexcept {
    return dep_hashes_[ref - kHashRef];
  }
  // The hash a dependency names.
  const types::ChangeHash& dep_target(DepRef ref) const noexcept {
    return ref < kHashRef ? records_[ref].hash : dep_hash(ref);
  }
  // Record r's message and extra bytes; none when it has neither.
  const Extra* extra(std::size_t r) const noexcept;
  // The first import error of record r's ops (import_ops.hpp), if any.
  const error::AmbrelError* refused(std::size_t r) const noexcept;

  op_set2::op::BatchOps& ops() noexcept { return ops_; }
  // Gives back everything but the ops, once the records are done with (the
  // changes are in the history): the ops' walk and write need none of it.
  void release_records() noexcept;
  // Gives back the memory of the records before `r` (and of their
  // dependencies), which the caller reads no more, as they go into the
  // history in record order: while a long history's graph grows, its
  // records shrink. Reading them afterwards is a broken invariant.
  void release_records_before(std::size_t r) noexcept {
    if (r == 0 || r >= records_.size()) return;
    deps_.discard_front(records_[r].deps_at);
    records_.discard_front(r);
  }

  // Records `rs` rebuilt whole, owning their bytes, for the document's
  // queue, in the order asked (a held change is handed over, once). Their
  // chunks are read again (a bundle split again, only the changes asked
  // for kept from it), which polls the cancel flag: Cancelled once it
  // is raised, or the error of a chunk that does not read again as it did
  // (which its bytes, unchanged, cannot cause).
  // REQUIRES: each is below size(), at most once; the load's input is
  // still alive.
  std::expected<std::vector<ambrel::change::Change>, Error> rebuild(
      std::span<const std::uint32_t> rs);

 private:
  struct Source {
    SourceKind kind;
    std::uint32_t first;  // its first record
    std::span<const std::uint8_t> bytes;
    std::uint32_t held;  // Held: the held change of its first record
  };

  // The batch's index of `actor`, entered when new.
  std::uint32_t actor_index(const types::ActorId& actor);
  // Its dependencies are `deps`, or its own hashes when none are given.
  enum class Ops : std::uint8_t { Bounded, Verified, Decoded };
  // Records `c`; its ops decoded into the batch unless Decoded (they came
  // in through add_op), their declared count held to the bound of a change
  // chunk (Bounded) or to its counters alone (Verified).
  std::expected<void, storage::change::ReadChangeOpError> record(
      const storage::change::Change& c, std::optional<std::span<const DepRef>> deps, Ops ops);

  ulno::platform::MappedVector<LoadedChange> records_;
  std::vector<types::ActorId> actors_;
  std::map<types::ActorId, std::uint32_t> actor_of_;
  std::uint32_t last_actor_ = 0;  // actors_[last_actor_] was looked up last
  // The other actors of the few changes that have them: (record, its
  // first entry in others_), by record.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> others_of_;
  std::vector<std::uint32_t> others_;
  ulno::platform::MappedVector<DepRef> deps_;
  std::vector<types::ChangeHash> dep_hashes_;
  std::vector<std::pair<std::uint32_t, Extra>> extras_;  // by record
  std::vector<Source> sources_;
  std::vector<ambrel::change::Change> held_;
  // Import errors by record, each with the counter of the op that raised
  // it.
  std::map<std::uint32_t, std::pair<std::uint32_t, error::AmbrelError>> refused_;
  op_set2::change::ImportScratch import_scratch_;
  op_set2::op::BatchOps ops_;
  std::vector<std::uint32_t> actor_scratch_;
};

}  // namespace ambrel::storage::load
