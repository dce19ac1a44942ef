// Loading a saved document: its first chunk parsed, its checksum checked
// and made the start of the document; every further chunk loaded into
// changes (storage/load/load_changes.hpp); the changes checked, put in
// dependency order and applied in one batch (op_set2/change/batch.hpp).
// Then, as the options ask, string values become text objects
// (ambrel/migrate.cpp) and the document's whole current state is written
// into the caller's patch log.
//
// The first chunk: a document chunk is rebuilt into the document
// (storage::document::reconstruct: the operation set, the change graph, every
// change re-encoded and hashed, the heads checked); a change, compressed
// change or bundle starts an empty document, its changes applied first.
// Every chunk, the first too, takes what it inflates and what its ops and
// changes are priced at from one memory account for the note
// (storage/load_budget.hpp) before they are read.
//
// Dependency order. A change waits for each of its dependency hashes that
// the history lacks, and for its actor's previous change (seq - 1) when
// the history lacks that one: the history only takes an actor's changes in
// seq order. A change whose wait names no pending change (a missing hash,
// or a gap in its actor's seqs) can never go: it and everything that waits
// on it stay in the queue (or, under WaitingChanges::Error, fail the load
// before they are rebuilt for it). The rest go in first-in first-out order
// of release, those waiting on nothing first, in input order.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "ambrel/changes/storage/load/load_changes.hpp"
#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/ambrel/reconstruct.hpp"
#include "ambrel/document/iter/doc.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/storage_format/storage/load/error.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"
#include "ambrel/values/change_graph/hash_index.hpp"
#include "platform/cancel.hpp"
#include "platform/memory_account.hpp"

namespace ambrel {

namespace {

using error::AmbrelError;
namespace load = storage::load;

AmbrelError load_error(load::Error e) {
  return AmbrelError::load(std::move(e));
}

// One actor's kept changes: their places among the kept ones, found by
// seq. A sorted array while they come in rising seq order (as saved
// histories hold them), which takes no allocation per change; a map from
// the first that does not. `seq_of(place)` gives a kept change's seq.
class SeqIndex {
 public:
  // REQUIRES: no change with `seq` is in the index.
  template <class SeqOf>
  void emplace(std::uint64_t seq, std::uint32_t at, SeqOf seq_of) {
    if (!mapped_) {
      if (rising_.empty() || seq_of(rising_.back()) < seq) {
        rising_.push_back(at);
        return;
      }
      mapped_ = true;
      for (const std::uint32_t r : rising_) map_.emplace(seq_of(r), r);
      rising_ = {};
    }
    map_.emplace(seq, at);
  }
  template <class SeqOf>
  std::optional<std::uint32_t> find(std::uint64_t seq, SeqOf seq_of) const {
    if (mapped_) {
      const auto s = map_.find(seq);
      return s == map_.end() ? std::nullopt : std::optional(s->second);
    }
    if (rising_.empty() || seq > seq_of(rising_.back())) return std::nullopt;
    // An actor's seqs mostly run 1, 2, 3, ...: the place is tried first
    // where a run without gaps would put it.
    if (const std::uint64_t first = seq_of(rising_.front());
        seq >= first && seq - first < rising_.size()) {
      const std::uint32_t at = rising_[static_cast<std::size_t>(seq - first)];
      if (seq_of(at) == seq) return at;
    }
    const auto s = std::ranges::lower_bound(rising_, seq, {}, seq_of);
    return s == rising_.end() || seq_of(*s) != seq ? std::nullopt : std::optional(*s);
  }

 private:
  std::vector<std::uint32_t> rising_;
  std::map<std::uint64_t, std::uint32_t> map_;
  bool mapped_ = false;
};

// The hashes of the kept changes, by their place among them: a view for the
// hash index, which keeps no copy of them.
struct KeptHashes {
  const storage::load::LoadedBatch& batch;
  const std::vector<std::uint32_t>& kept;
  const types::ChangeHash& operator[](std::size_t i) const noexcept { return batch[kept[i]].hash; }
};

}  // namespace

std::expected<Ambrel, AmbrelError> Ambrel::load_with_options(std::span<const std::uint8_t> bytes,
                                                             const LoadOptions& options) {
  // Everything the load takes, on every thread, is counted against its
  // ceiling; the allocation that would pass it fails as one the system
  // refuses, and the partly built document goes as the exception passes.
  // A refusal of the system's own (an address-space limit) is the
  // caller's, as before.
  const ulno::platform::memory_account::Ceiling ceiling(options.memory_ceiling);
  try {
    auto doc = load_saved(bytes, options);
    if (!doc && ulno::platform::cancel_requested())
      return std::unexpected(AmbrelError::cancelled());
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

  // The first chunk's changes lead, the rest's follow them.
  auto partial = load::load_batch(rest, options.text_encoding, doc->change_graph_, budget, changes);
  if (partial) {
    // A chunk stopped by a cancel is no damage to pass over.
    if (options.on_partial_load == OnPartialLoad::Error || ulno::platform::cancel_requested())
      return std::unexpected(load_error(std::move(partial->error)));
  } else {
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
  return std::move(*doc);
}

void Ambrel::log_current_state(types::ObjId obj, types::ObjType type,
                               patches::patch_log::PatchLog& log, bool recursive) const {
  log.set_path_hint(iter::doc::log(op_set_, obj, type, iter::tools::ClockRange::at(std::nullopt),
                                   log, recursive));
}

std::expected<void, AmbrelError> Ambrel::apply_loaded(storage::load::LoadedBatch incoming,
                                                      WaitingChanges waiting_changes) {
  using storage::load::LoadedBatch;
  using storage::load::LoadedChange;
  // The pending changes: the queued ones (joining the batch, held whole)
  // first, then the new ones that pass, as records of the batch.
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
  // The order in which the changes go (records, released first), and those
  // left waiting; what finds them is given back before the batch.
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> waiting;
  // Whether the changes go in their own order, none dropped, each
  // depending on no change of the batch but the one before.
  bool in_turn = false;
  {
    const std::span<const types::ActorId> actors = incoming.actors();
    // Per actor the kept changes' places by seq, and per record its place
    // among the kept (or kInGraph: the history holds it).
    constexpr std::uint32_t kNone = UINT32_MAX;
    constexpr std::uint32_t kInGraph = UINT32_MAX - 1;
    std::vector<SeqIndex> by_seq(actors.size());
    std::vector<std::uint32_t> kept_at(incoming.size(), kNone);
    const auto seq_of = [&](std::uint32_t at) { return incoming[pending[at]].seq; };
    // The changes of each actor the history holds, looked up once.
    std::vector<std::optional<std::uint64_t>> known_of(actors.size());
    const auto known = [&](std::uint32_t actor) -> std::uint64_t {
      if (!known_of[actor]) {
        const auto at = op_set_.lookup_actor(actors[actor]);
        known_of[actor] = at.found ? change_graph_.seq_index()[at.index].size() : 0;
      }
      return *known_of[actor];
    };
    // A change the history or the kept ones hold already is dropped. Two
    // changes with one hash have one author and seq, so a kept change of
    // the same seq tells a repeat (same hash, dropped) from a rival (an
    // error), without an index of the hashes.
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (ulno::platform::cancel_due(i)) return std::unexpected(AmbrelError::cancelled());
      const std::uint32_t r = pending[i];
      const LoadedChange& c = incoming[r];
      if (i >= queued) {
        if (change_graph_.node(c.hash)) {
          kept_at[r] = kInGraph;
          continue;
        }
        if (const auto twin = by_seq[c.actor].find(c.seq, seq_of)) {
          if (incoming[pending[*twin]].hash != c.hash)
            return std::unexpected(AmbrelError::duplicate_seq_number(c.seq, actors[c.actor]));
          kept_at[r] = *twin;
          continue;
        }
        if (c.seq <= known(c.actor))
          return std::unexpected(AmbrelError::duplicate_seq_number(c.seq, actors[c.actor]));
      }
      kept_at[r] = kept;
      pending[kept] = r;
      by_seq[c.actor].emplace(c.seq, kept, seq_of);
      ++kept;
    }
    const bool none_dropped = kept == pending.size() && queued == 0;
    pending.resize(kept);
    if (pending.empty()) return {};

    // What each change waits on: the kept changes it depends on (a
    // dependency the history holds is no wait; one on nothing known, a
    // wait that never ends), and its actor's previous change when the
    // history lacks that one. Hash dependencies other than on the change
    // just before are found through an index, made the first time one is.
    const KeptHashes hashes{incoming, pending};
    std::optional<change_graph::HashIndex> by_hash;
    const auto find_hash = [&](const types::ChangeHash& d) -> std::optional<std::uint32_t> {
      if (!by_hash) {
        by_hash.emplace();
        by_hash->reserve(pending.size(), hashes);
        for (std::uint32_t k = 0; k < pending.size(); ++k) by_hash->insert(k, hashes);
      }
      return by_hash->find(d, hashes);
    };
    // Calls wait(on) for each wait of kept change i, `on` none for a wait
    // on nothing known.
    const auto each_wait = [&](std::uint32_t i, auto&& wait) {
      const std::uint32_t r = pending[i];
      const LoadedChange& c = incoming[r];
      for (const LoadedBatch::DepRef ref : incoming.deps(r)) {
        if (ref < LoadedBatch::kHashRef) {
          const std::uint32_t at = kept_at[ref];
          if (at != kInGraph) wait(std::optional<std::uint32_t>(at));
          continue;
        }
        const types::ChangeHash& d = incoming.dep_hash(ref);
        // A change typed after the one before it depends on that one.
        if (i > 0 && hashes[i - 1] == d) {
          wait(std::optional<std::uint32_t>(i - 1));
          continue;
        }
        if (change_graph_.node(d)) continue;
        wait(find_hash(d));
      }
      if (c.seq - 1 > known(c.actor)) wait(by_seq[c.actor].find(c.seq - 1, seq_of));
    };
    // Mostly each change waits on the one before alone (or on nothing, the
    // first): then they go in their order, and no lists are needed.
    bool chain = true;
    for (std::uint32_t i = 0; i < pending.size() && chain; ++i) {
      if (ulno::platform::cancel_due(i)) return std::unexpected(AmbrelError::cancelled());
      bool waits = false;
      each_wait(i, [&](std::optional<std::uint32_t> on) {
        waits = true;
        chain = chain && on && *on + 1 == i;
      });
      chain = chain && waits == (i > 0);
    }
    if (chain) {
      order = std::move(pending);
      in_turn = none_dropped;
    } else {
      // How many waits each change has left, and who waits on each: one
      // list per change in the order the waits were made, linked through
      // `links` (the waiter, the next link).
      std::vector<std::uint32_t> waits(pending.size(), 0);
      std::vector<std::uint32_t> first_link(pending.size(), kNone);
      std::vector<std::uint32_t> last_link(pending.size(), kNone);
      std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
      links.reserve(pending.size());
      for (std::uint32_t i = 0; i < pending.size(); ++i) {
        if (ulno::platform::cancel_due(i)) return std::unexpected(AmbrelError::cancelled());
        each_wait(i, [&](std::optional<std::uint32_t> on) {
          ++waits[i];
          if (!on) return;
          const auto l = static_cast<std::uint32_t>(links.size());
          links.emplace_back(i, kNone);
          if (last_link[*on] == kNone) {
            first_link[*on] = l;
          } else {
            links[last_link[*on]].second = l;
          }
          last_link[*on] = l;
        });
      }
      std::deque<std::uint32_t> ready;
      for (std::uint32_t i = 0; i < pending.size(); ++i) {
        if (waits[i] == 0) ready.push_back(i);
      }
      std::vector<std::uint8_t> released(pending.size(), 0);
      order.reserve(pending.size());
      while (!ready.empty()) {
        const std::uint32_t i = ready.front();
        ready.pop_front();
        released[i] = 1;
        for (std::uint32_t l = first_link[i]; l != kNone; l = links[l].second) {
          const std::uint32_t w = links[l].first;
          if (--waits[w] == 0) ready.push_back(w);
        }
        order.push_back(pending[i]);
      }
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (released[i] == 0) waiting.push_back(pending[i]);
      }
    }
  }
  // The rest wait in the queue, rebuilt whole (owning their bytes: they
  // may outlive the load's input by long), unless the caller refuses a
  // document with waiting changes: then rebuilding them, or applying the
  // others, would be work thrown away.
  if (!waiting.empty() && waiting_changes == WaitingChanges::Error)
    return std::unexpected(AmbrelError::missing_deps());
  if (!waiting.empty()) {
    auto rebuilt = incoming.rebuild(waiting);
    if (!rebuilt) return std::unexpected(load_error(std::move(rebuilt).error()));
    change_queue_.push_all(std::move(*rebuilt));
  }
  // Nothing would read what the batch records into a log of the load's
  // own: the batch records nothing.
  return apply_batch(incoming, order, nullptr, in_turn);
}

}  // namespace ambrel
