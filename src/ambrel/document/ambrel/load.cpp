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
// on it stay in the queue. The rest go in first-in first-out order of
// release, those waiting on nothing first, in input order.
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

namespace ambrel {

namespace {

using error::AmbrelError;
namespace load = storage::load;
using Changes = std::vector<change::Change>;

AmbrelError load_error(load::Error e) {
  return AmbrelError::load(std::move(e));
}

// Reorders `v` in place so that its element k is the one that was at
// order[k]. REQUIRES: `order` is a permutation of v's indexes.
void permute(Changes& v, const std::vector<std::size_t>& order) {
  std::vector<std::uint8_t> done(v.size(), 0);
  for (std::size_t start = 0; start < v.size(); ++start) {
    if (done[start] != 0 || order[start] == start) continue;
    change::Change held = std::move(v[start]);
    std::size_t at = start;
    for (;;) {
      done[at] = 1;
      const std::size_t from = order[at];
      if (from == start) break;
      v[at] = std::move(v[from]);
      at = from;
    }
    v[at] = std::move(held);
  }
}

// One actor's kept changes by seq: a sorted array while they come in
// rising seq order (as saved histories hold them), which takes no
// allocation per change; a map from the first that does not.
class SeqIndex {
 public:
  // REQUIRES: no change with `seq` is in the index.
  void emplace(std::uint64_t seq, std::size_t at) {
    if (!mapped_) {
      if (rising_.empty() || rising_.back().first < seq) {
        rising_.emplace_back(seq, at);
        return;
      }
      mapped_ = true;
      map_.insert(rising_.begin(), rising_.end());
      rising_ = {};
    }
    map_.emplace(seq, at);
  }
  std::optional<std::size_t> find(std::uint64_t seq) const {
    if (mapped_) {
      const auto s = map_.find(seq);
      return s == map_.end() ? std::nullopt : std::optional(s->second);
    }
    const auto s =
        std::ranges::lower_bound(rising_, seq, {}, [](const auto& e) { return e.first; });
    return s == rising_.end() || s->first != seq ? std::nullopt : std::optional(s->second);
  }

 private:
  std::vector<std::pair<std::uint64_t, std::size_t>> rising_;
  std::map<std::uint64_t, std::size_t> map_;
  bool mapped_ = false;
};

}  // namespace

std::expected<Ambrel, AmbrelError> Ambrel::load_with_options(std::span<const std::uint8_t> bytes,
                                                             const LoadOptions& options) {
  auto doc = load_saved(bytes, options);
  if (!doc && ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
  return doc;
}

std::expected<Ambrel, AmbrelError> Ambrel::load_saved(std::span<const std::uint8_t> bytes,
                                                      const LoadOptions& options) {
  if (bytes.empty()) return make();
  // One memory account for the whole note (storage/load_budget.hpp).
  storage::load_budget::NoteBudget budget;
  auto first = storage::chunk::Chunk::parse(storage::parse::Input(bytes), budget);
  if (!first) return std::unexpected(load_error(load::Error::parse(std::move(first).error())));
  if (!first->value.checksum_valid())
    return std::unexpected(load_error(load::Error::bad_checksum()));
  const std::span<const std::uint8_t> rest = first->rest.bytes();
  const bool from_document = first->value.document() != nullptr;

  std::optional<Ambrel> doc;
  Changes changes;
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
    auto c = load::append_changes(std::move(first->value).variant(), changes, budget);
    if (!c) return std::unexpected(load_error(std::move(c).error()));
    doc.emplace(make());
  }

  // The first chunk's changes lead, the rest appended to them in place.
  load::LoadedChanges loaded = load::load_changes(rest, options.text_encoding, doc->change_graph_,
                                                  budget, std::move(changes));
  if (loaded.partial) {
    // A chunk stopped by a cancel is no damage to pass over.
    if (options.on_partial_load == OnPartialLoad::Error || ulno::platform::cancel_requested())
      return std::unexpected(load_error(std::move(loaded.partial->error)));
  } else {
    if (auto applied = doc->apply_loaded(std::move(loaded.changes)); !applied)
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

std::expected<void, AmbrelError> Ambrel::apply_loaded(Changes incoming) {
  // The pending changes: the queued ones, then the new ones that pass,
  // kept in place in one vector (a load's queue is empty, so the new
  // changes' own vector serves).
  Changes pending = change_queue_.take();
  const std::size_t queued = pending.size();
  if (queued == 0) {
    pending = std::move(incoming);
  } else {
    std::ranges::move(incoming, std::back_inserter(pending));
  }
  // The kept changes' hashes (indexed), and per actor their seqs.
  std::vector<types::ChangeHash> hashes;
  hashes.reserve(pending.size());
  change_graph::HashIndex by_hash;
  by_hash.reserve(pending.size(), hashes);
  std::map<types::ActorId, SeqIndex> by_seq;
  // The changes of `actor` the history holds.
  const auto known = [this](const types::ActorId& actor) -> std::uint64_t {
    const auto at = op_set_.lookup_actor(actor);
    return at.found ? change_graph_.seq_index()[at.index].size() : 0;
  };
  // The seqs of the actor looked up last, found again without a search
  // while the changes keep one author (map entries never move).
  const types::ActorId* last_actor = nullptr;
  SeqIndex* last_seqs = nullptr;
  const auto seqs_of = [&](const types::ActorId& actor) -> SeqIndex& {
    if (last_actor == nullptr || !(*last_actor == actor)) {
      const auto a = by_seq.try_emplace(actor).first;
      last_actor = &a->first;
      last_seqs = &a->second;
    }
    return *last_seqs;
  };
  // The kept change of `actor` with `seq`.
  const auto of_seq = [&](const types::ActorId& actor,
                          std::uint64_t seq) -> std::optional<std::size_t> {
    return seqs_of(actor).find(seq);
  };
  std::size_t kept = 0;
  for (std::size_t r = 0; r < pending.size(); ++r) {
    if (ulno::platform::cancel_due(r)) return std::unexpected(AmbrelError::cancelled());
    change::Change& c = pending[r];
    if (r >= queued) {
      if (change_graph_.node(c.hash()) || by_hash.find(c.hash(), hashes)) continue;
      if (c.seq() <= known(c.actor_id()) || of_seq(c.actor_id(), c.seq()))
        return std::unexpected(AmbrelError::duplicate_seq_number(c.seq(), c.actor_id()));
    }
    hashes.push_back(c.hash());
    by_hash.insert(static_cast<change_graph::HashIndex::Node>(kept), hashes);
    seqs_of(c.actor_id()).emplace(c.seq(), kept);
    if (kept != r) pending[kept] = std::move(c);
    ++kept;
  }
  pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(kept), pending.end());
  if (pending.empty()) return {};

  // How many waits each change has left, and who waits on each.
  std::vector<std::size_t> waits(pending.size(), 0);
  // Who waits on each change, in the order the waits were made: one list
  // per change, linked through `links` (the waiter, the next link).
  constexpr std::size_t kNone = SIZE_MAX;
  std::vector<std::size_t> first_link(pending.size(), kNone);
  std::vector<std::size_t> last_link(pending.size(), kNone);
  std::vector<std::pair<std::size_t, std::size_t>> links;
  links.reserve(pending.size());
  const auto wait_on = [&](std::size_t i, std::optional<std::size_t> on) {
    ++waits[i];
    if (!on) return;
    const std::size_t l = links.size();
    links.emplace_back(i, kNone);
    if (last_link[*on] == kNone) {
      first_link[*on] = l;
    } else {
      links[last_link[*on]].second = l;
    }
    last_link[*on] = l;
  };
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (ulno::platform::cancel_due(i)) return std::unexpected(AmbrelError::cancelled());
    const change::Change& c = pending[i];
    for (const types::ChangeHash& d : c.deps()) {
      // A change typed after the one before it waits on that one, which
      // the history lacks (only changes it lacks are kept).
      if (i > 0 && hashes[i - 1] == d) {
        wait_on(i, i - 1);
        continue;
      }
      if (change_graph_.node(d)) continue;
      wait_on(i, by_hash.find(d, hashes));
    }
    if (c.seq() - 1 > known(c.actor_id())) wait_on(i, of_seq(c.actor_id(), c.seq() - 1));
  }
  std::deque<std::size_t> ready;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (waits[i] == 0) ready.push_back(i);
  }
  std::vector<std::uint8_t> released(pending.size(), 0);
  std::vector<std::size_t> order;  // indexes into pending, released first
  order.reserve(pending.size());
  while (!ready.empty()) {
    const std::size_t i = ready.front();
    ready.pop_front();
    released[i] = 1;
    for (std::size_t l = first_link[i]; l != kNone; l = links[l].second) {
      const std::size_t w = links[l].first;
      if (--waits[w] == 0) ready.push_back(w);
    }
    order.push_back(i);
  }
  const std::size_t applied = order.size();
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (released[i] != 0) continue;
    // A queued change may outlive the load by long: it keeps its own
    // bytes, not the block it shares with the changes loaded with it.
    pending[i].own_alone();
    change_queue_.push(std::move(pending[i]));
    order.push_back(i);  // a moved-from place, cut off below
  }
  permute(pending, order);
  pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(applied), pending.end());
  // Nothing would read what the batch records into a log of the load's
  // own: the batch records nothing.
  return apply_batch(std::move(pending), nullptr);
}

}  // namespace ambrel
