// The chunks after a saved document's first chunk, read into changes.
//
// A saved document is a run of chunks; after the first, any mix of
// document, change, compressed change and bundle chunks may follow. Each
// is parsed (storage/chunk.hpp), its checksum checked, and turned into
// verified changes in stored order:
//   document    its changes rebuilt (reconstruct_changes), or
//               none when it has heads and every head is already in the
//               change graph; a document without heads adds none
//   change      its ops decoded (verify_ops)
//   compressed  the same, the change keeping the compressed chunk's bytes
//   bundle      verified and split into its changes (bundle/to_changes.hpp)
// Reading stops at the first chunk that fails, or with Cancelled once the
// process's cancel flag is raised (platform/cancel.hpp, polled every few
// thousand chunks); the changes read before it are kept, with the unread
// rest from that chunk's first byte and the error. Nothing of the failing chunk is kept. Applying
// the changes is the caller's work.
//
// Example: a change chunk followed by the three bytes 85 6F 4A is Partial
// with that change, the three bytes as the rest, and "unable to parse
// chunk: not enough data".
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ambrel/changes/change_graph.hpp"
#include "ambrel/changes/storage/load/loaded_batch.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/load/error.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::storage::load {

struct LoadedChanges {
  // Complete: the input read to its end.
  struct Partial {
    std::span<const std::uint8_t> rest;  // from the failing chunk's first byte
    Error error;
  };
  std::vector<ambrel::change::Change> changes;  // in stored order
  std::optional<Partial> partial;               // none: Complete
};

// Reads every chunk of `bytes` (borrowed; the result's rest points into
// it), into changes that own their bytes (read as load_batch reads them,
// then rebuilt whole). `graph` is the history of the document loaded so far, consulted for
// a document chunk's heads; `encoding` is the one a document chunk's
// changes are rebuilt in. Every chunk inflates and claims within `budget`
// (a document chunk's rebuilt changes at the document road's prices; past
// it is InflateDocument OutOfMemory).
LoadedChanges load_changes(std::span<const std::uint8_t> bytes, types::TextEncoding encoding,
                           const change_graph::ChangeGraph& graph, load_budget::NoteBudget& budget);
// The same within an account of its own.
LoadedChanges load_changes(std::span<const std::uint8_t> bytes, types::TextEncoding encoding,
                           const change_graph::ChangeGraph& graph);

// What a document's load does instead: the changes go straight into `out`
// (loaded_batch.hpp), their ops decoded once and no change kept whole but
// a document chunk's rebuilt ones; the same chunks are read, in the same
// order, with the same errors. A chunk that fails leaves nothing of it in
// `out` and is the result (none when every chunk loaded). The chunks'
// bytes are the sources of `out`'s changes: `bytes` must outlive it.
std::optional<LoadedChanges::Partial> load_batch(std::span<const std::uint8_t> bytes,
                                                 types::TextEncoding encoding,
                                                 const change_graph::ChangeGraph& graph,
                                                 load_budget::NoteBudget& budget, LoadedBatch& out);
// Appends to `out` the changes of a change chunk (its ops decoded), a
// compressed change (the same) or a bundle (verified and split); nothing
// on failure. What the chunk claims (load_budget.hpp: its ops, changes and
// entries at its road's prices) is taken from `budget`, the note's account,
// before any op is read; past it is the chunk's own too-many error
// (InvalidChangeColumns TooManyOps, InvalidBundleColumn TooManyRows).
// Errors: InvalidChangeColumns, InvalidBundleColumn, InvalidBundleChange.
// `from` is the input from the chunk's first byte on (the source of its
// changes, which must outlive `out`). REQUIRES: `v` is not a document
// chunk.
std::expected<void, Error> append_to_batch(chunk::Chunk::Variant v,
                                           std::span<const std::uint8_t> from, LoadedBatch& out,
                                           load_budget::NoteBudget& budget);

}  // namespace ambrel::storage::load
