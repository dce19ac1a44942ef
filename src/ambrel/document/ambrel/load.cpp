// Loading a saved document (Ambrel::load_with_options): the road of a
// note's load, stage by stage, with the file that holds each (under
// src/ambrel/).
//
//   ceiling       everything the load takes, on every thread, is counted
//                 against options.memory_ceiling (platform/
//                 memory_account.hpp); the allocation that would pass it
//                 fails the load with TooLarge, whatever the step that was
//                 refused made of it. Claims that could never fit
//                 are refused before they are read, from one early account
//                 for all the note's chunks (storage_format/storage/
//                 load_budget.hpp).
//   1 first chunk parsed, its checksum checked (storage_format/storage/
//                 chunk.hpp). A document chunk is rebuilt into the document
//                 (document/ambrel/reconstruct.cpp over changes/storage/
//                 document/reconstruct.hpp: the op set and its indexes, the
//                 change graph, every change re-encoded and hashed by the
//                 change collector, the heads checked). A change,
//                 compressed change or bundle starts an empty document and
//                 is read as the chunks after it are.
//   2 later chunks read into one batch (changes/storage/load/
//                 load_changes.hpp): each change a 64-byte record and its
//                 ops decoded once into the batch's change ops
//                 (changes/storage/load/loaded_batch.hpp, changes/op_set2/
//                 change/import_ops.hpp); a bundle verified and split by
//                 the change collector (changes/storage/bundle/
//                 to_changes.hpp); a document chunk's changes rebuilt and
//                 held whole.
//   3 order       the changes kept, their waits found and released
//                 (document/ambrel/load_order.hpp); those left waiting go to
//                 the document's queue, rebuilt whole (LoadedBatch::
//                 rebuild), or fail the load under WaitingChanges::Error.
//   4 apply       the released changes into the change graph, their ops
//                 sorted, walked and written into the op set in one batch
//                 (document/op_set2/change/batch.hpp).
//   5 finish      as the options ask, string values become text objects
//                 (document/ambrel/migrate.cpp), and the document's whole
//                 current state is written into the caller's patch log.
// A stage that fails ends the load: the partly built document is dropped
// whole. Every long loop polls the process's cancel flag.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "ambrel/changes/storage/load/load_changes.hpp"
#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/ambrel/load_order.hpp"
#include "ambrel/document/ambrel/reconstruct.hpp"
#include "ambrel/document/iter/doc.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/storage_format/storage/load/error.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"
#include "platform/cancel.hpp"
#include "platform/memory_account.hpp"

namespace ambrel {

namespace {

using error::AmbrelError;
namespace load = storage::load;

AmbrelError load_error(load::Error e) {
  return AmbrelError::load(std::move(e));
}

}  // namespace

std::expected<Ambrel, AmbrelError> Ambrel::load_with_options(std::span<const std::uint8_t> bytes,
                                                             const LoadOptions& options) {
  // Everything the load takes, on every thread, is counted against its
  // ceiling; the allocation that would pass it fails as one the system
  // refuses, and the partly built document goes as the exception passes.
  // A refusal of the system's own (an address-space limit) is the
  // caller's, as before. A step that was refused its memory may make an
  // error of its own of it (an inflate buffer, a collector's set-up): a
  // load that fails after its ceiling refused a count fails with TooLarge,
  // one kind for the one cause.
  const ulno::platform::memory_account::Ceiling ceiling(options.memory_ceiling);
  try {
    auto doc = load_saved(bytes, options);
    if (!doc && ulno::platform::cancel_requested())
      return std::unexpected(AmbrelError::cancelled());
    if (!doc && ceiling.reached())
      return std::unexpected(AmbrelError::too_large(options.memory_ceiling));
    return doc;
  } catch (const std::bad_alloc&) {
    if (!ceiling.reached()) throw;
    return std::unexpected(AmbrelError::too_large(options.memory_ceiling));
  }
}

std::expected<Ambrel, AmbrelError> Ambrel::load_saved(std::span<const std::uint8_t> bytes,
                                                      const LoadOptions& options) {
  if (bytes.empty()) return make();
  // One early account for the whole note's claims (storage/load_budget.hpp).
  storage::load_budget::NoteBudget budget(options.memory_ceiling);
  auto first = storage::chunk::Chunk::parse(storage::parse::Input(bytes), budget);
  if (!first) return std::unexpected(load_error(load::Error::parse(std::move(first).error())));
  // A chunk that inflated to hundreds of MiB was hashed as it was parsed;
  // what comes next copies it again.
  if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
  if (!first->value.checksum_valid())
    return std::unexpected(load_error(load::Error::bad_checksum()));
  const std::span<const std::uint8_t> rest = first->rest.bytes();
  const bool from_document = first->value.document() != nullptr;

  std::optional<Ambrel> doc;
  storage::load::LoadedBatch changes;
  if (from_document) {
    if (!budget.hold(storage::load_budget::kDocumentRoad, first->value.document()->claimed())) {
      return std::unexpected(load_error(
          load::Error::inflate_document(storage::document::ReconstructError::out_of_memory())));
    }
    auto rebuilt = storage::document::reconstruct(*first->value.document(),
                                                  options.verification_mode, options.text_encoding);
    if (!rebuilt) {
      return std::unexpected(load_error(load::Error::inflate_document(std::move(rebuilt).error())));
    }
    doc.emplace(std::move(*rebuilt));
  } else {
    auto c = load::append_to_batch(std::move(first->value).variant(), bytes, changes, budget);
    if (!c) return std::unexpected(load_error(std::move(c).error()));
    doc.emplace(make());
  }

  // Recording a change copied its bytes, and applying the batch copies
  // them again into the change graph: for a change inflated to hundreds of
  // MiB each is a long stretch without a poll.
  if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
  // The first chunk's changes lead, the rest's follow them.
  auto partial = load::load_batch(rest, options.text_encoding, doc->change_graph_, budget, changes);
  if (partial) {
    // A chunk stopped by a cancel is no damage to pass over.
    if (options.on_partial_load == OnPartialLoad::Error || ulno::platform::cancel_requested())
      return std::unexpected(load_error(std::move(partial->error)));
  } else {
    if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
    if (auto applied = doc->apply_loaded(std::move(changes), options.waiting_changes); !applied)
      return std::unexpected(std::move(applied).error());
    if (!from_document && !doc->change_queue_.empty() &&
        options.on_partial_load == OnPartialLoad::Error)
      return std::unexpected(AmbrelError::missing_deps());
  }
  if (options.string_migration == StringMigration::ConvertToText) {
    if (auto migrated = doc->convert_scalar_strings_to_text(); !migrated)
      return std::unexpected(std::move(migrated).error());
  }
  if (auto* log = options.patch_log; log != nullptr && log->is_active()) {
    // The log's actor indexes must name the document's table.
    if (!log->migrate_actors(doc->op_set_.actors()))
      return std::unexpected(AmbrelError::patch_log_mismatch());
    doc->log_current_state(types::ObjId::root(), types::ObjType::Map, *log, true);
  }
  // A copy or a hash that a cancel cut short leaves a partial document.
  if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
  return std::move(*doc);
}

void Ambrel::log_current_state(types::ObjId obj, types::ObjType type,
                               patches::patch_log::PatchLog& log, bool recursive) const {
  log.set_path_hint(iter::doc::log(op_set_, obj, type, iter::tools::ClockRange::at(std::nullopt),
                                   log, recursive));
}

std::expected<void, AmbrelError> Ambrel::apply_loaded(storage::load::LoadedBatch incoming,
                                                      WaitingChanges waiting_changes) {
  // The pending changes: the queued ones (joining the batch, held whole)
  // first, then the new ones, as records of the batch.
  const auto fresh = static_cast<std::uint32_t>(incoming.size());
  std::vector<std::uint32_t> pending;
  {
    std::vector<change::Change> queued_changes = change_queue_.take();
    pending.reserve(queued_changes.size() + fresh);
    for (change::Change& c : queued_changes) {
      pending.push_back(static_cast<std::uint32_t>(incoming.size()));
      if (auto held = incoming.add_held(std::move(c)); !held)
        return std::unexpected(load_error(std::move(held).error()));
    }
  }
  const std::size_t queued = pending.size();
  for (std::uint32_t r = 0; r < fresh; ++r) pending.push_back(r);
  auto ordered =
      load_order::order_changes(incoming, std::move(pending), queued, change_graph_, op_set_);
  if (!ordered) return std::unexpected(std::move(ordered).error());
  // The rest wait in the queue, rebuilt whole (owning their bytes: they
  // may outlive the load's input by long), unless the caller refuses a
  // document with waiting changes: then rebuilding them, or applying the
  // others, would be work thrown away.
  if (!ordered->waiting.empty()) {
    if (waiting_changes == WaitingChanges::Error)
      return std::unexpected(AmbrelError::missing_deps());
    auto rebuilt = incoming.rebuild(ordered->waiting);
    if (!rebuilt) return std::unexpected(load_error(std::move(rebuilt).error()));
    change_queue_.push_all(std::move(*rebuilt));
  }
  // Nothing would read what the batch records into a log of the load's
  // own: the batch records nothing.
  return apply_batch(incoming, ordered->order, nullptr, ordered->in_turn);
}

}  // namespace ambrel
