// The records of a batch's changes, and rebuilding changes whole.
#include "ambrel/changes/storage/load/loaded_batch.hpp"

#include <algorithm>
#include <utility>

#include "ambrel/changes/op_set2/change/import_ops.hpp"
#include "ambrel/changes/storage/bundle/to_changes.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "base/invariant.hpp"
#include "platform/cancel.hpp"

namespace ambrel::storage::load {

std::uint32_t LoadedBatch::actor_index(const types::ActorId& actor) {
  // A hit on the actor looked up last returns without a map lookup; the emptiness check is needed
  // because last_actor_ starts at 0 before any actor exists.
  if (!actors_.empty() && actors_[last_actor_] == actor) return last_actor_;
  // A new actor gets the next free index, so the table keeps first-met order, and it is pushed
  // only when fresh so that actors_ and actor_of_ stay in step.
  const auto [it, fresh] = actor_of_.try_emplace(actor, static_cast<std::uint32_t>(actors_.size()));
  if (fresh) actors_.push_back(actor);
  return last_actor_ = it->second;
}

LoadedBatch::DepRef LoadedBatch::hash_ref(const types::ChangeHash& hash) {
  // Each call stores its hash anew, even one stored before: the first call gives 0x80000000, the
  // second 0x80000001.
  dep_hashes_.push_back(hash);
  return kHashRef + static_cast<DepRef>(dep_hashes_.size() - 1);
}

std::vector<std::uint32_t> LoadedBatch::actor_map(std::span<const types::ActorId> actors) {
  std::vector<std::uint32_t> map;
  map.reserve(actors.size());
  // Entry i of the map is the batch's index of actors[i], so an op's bundle-local actor index maps
  // straight to the batch's table.
  for (const types::ActorId& a : actors) map.push_back(actor_index(a));
  return map;
}

void LoadedBatch::add_op(const op_set2::op::OpBuilder& op, std::uint32_t r,
                         std::span<const std::uint32_t> actors) {
  auto refused = op_set2::change::import_op(op, actors, actors_, r, ops_, import_scratch_);
  // import_op gives an error only when it refuses the op; an accepted op leaves refused_ alone.
  if (!refused) return;
  const std::uint32_t counter = op.id.counter();
  const auto [it, fresh] = refused_.try_emplace(r, counter, *refused);
  // try_emplace keeps the first error of record r, and a later one replaces it only with a smaller
  // counter: refusals at counters 7 then 3 leave the error of counter 3.
  if (!fresh && counter < it->second.first) it->second = {counter, std::move(*refused)};
}

std::expected<void, change::ReadChangeOpError> LoadedBatch::record(
    const change::Change& c, std::optional<std::span<const DepRef>> deps, Ops ops) {
  // The number the record will take, since records_ grows only at the end of this call.
  const auto r = static_cast<std::uint32_t>(records_.size());
  actor_scratch_.clear();
  // Entry 0 is the author and entries 1 on are the change's other actors, so the change's own
  // actor indexes map through this scratch to the batch's table.
  actor_scratch_.push_back(actor_index(c.actor()));
  for (const types::ActorId& a : c.other_actors()) actor_scratch_.push_back(actor_index(a));
  std::expected<op_set2::change::ImportedOps, change::ReadChangeOpError> imported =
      op_set2::change::ImportedOps{.count = c.num_ops(), .refused = std::nullopt};
  // With Decoded no import runs: the count is the change's own and there is no refusal, so this
  // call cannot fail.
  if (ops != Ops::Decoded) {
    imported =
        op_set2::change::import_ops(c, actor_scratch_, actors_, r, ops_,
                                    ops == Ops::Bounded ? op_set2::change::Declared::Bounded
                                                        : op_set2::change::Declared::Counters);
  }
  // On failure it returns before records_, deps_, others_ or extras_ grow, though actors met above
  // stay in the table.
  if (!imported) return std::unexpected(std::move(imported).error());
  LoadedChange rec;
  rec.hash = c.hash();
  rec.seq = c.seq();
  rec.timestamp = c.timestamp();
  rec.start_op = static_cast<std::uint32_t>(c.start_op());
  rec.num_ops = static_cast<std::uint32_t>(imported->count);
  rec.actor = actor_scratch_[0];
  if (actor_scratch_.size() > 1) {
    // Records come in increasing order, so others_of_ stays sorted by record, which the binary
    // search in others() relies on.
    others_of_.emplace_back(r, static_cast<std::uint32_t>(others_.size()));
    others_.insert(others_.end(), actor_scratch_.begin() + 1, actor_scratch_.end());
  }
  // deps(r) ends where record r + 1's deps_at starts, so this must be set before the dependencies
  // are appended.
  rec.deps_at = static_cast<std::uint32_t>(deps_.size());
  if (deps) {
    deps_.append(deps->data(), deps->size());
  } else {
    for (const types::ChangeHash& h : c.dependencies()) deps_.push_back(hash_ref(h));
  }
  const std::span<const std::uint8_t> extra = c.extra_bytes();
  // Only records with a message or extra bytes get an entry, appended in record order so extra()
  // can binary search.
  if (c.message() || !extra.empty()) {
    // The extra bytes can be hundreds of MiB: a cancel stops their copy,
    // and the load's next poll drops the batch.
    Extra& e = extras_.emplace_back(r, Extra{c.message(), {}}).second;
    ulno::platform::append_until_cancelled(e.bytes, extra);
  }
  records_.push_back(rec);
  // Stored with counter 0, so add_op, which replaces only for a smaller counter, never overrides
  // it.
  if (imported->refused) refused_.insert_or_assign(r, std::pair(0u, std::move(*imported->refused)));
  return {};
}

std::expected<void, Error> LoadedBatch::add_parsed(const change::Change& c) {
  // Every failure here, of whatever kind, comes back as InvalidChangeColumns.
  if (auto done = record(c, std::nullopt, Ops::Bounded); !done)
    return std::unexpected(Error::invalid_change_columns(std::move(done).error()));
  return {};
}

std::expected<void, Error> LoadedBatch::add_held(ambrel::change::Change c) {
  // Consecutive held changes share one Held source, so a record's held change is found as the
  // source's held plus its offset from the source's first record.
  if (sources_.empty() || sources_.back().kind != SourceKind::Held) {
    begin_source(SourceKind::Held, {});
  }
  if (auto done = record(c.stored(), std::nullopt, Ops::Verified); !done) {
    // A cancel is reported as Cancelled rather than as a column error.
    if (done.error().kind() == change::ReadChangeOpError::Kind::Cancelled)
      return std::unexpected(Error::cancelled());
    return std::unexpected(Error::invalid_change_columns(std::move(done).error()));
  }
  // Pushed only after record succeeded, so held_ has exactly one change per Held record.
  held_.push_back(std::move(c));
  return {};
}

void LoadedBatch::add_rebuilt(const change::Change& c, std::span<const DepRef> deps) {
  (void)record(c, deps, Ops::Decoded);
}

void LoadedBatch::begin_source(SourceKind kind, std::span<const std::uint8_t> bytes) {
  // The source starts at the current record and held counts, which rebuild and truncate use to
  // index into it.
  sources_.push_back(Source{kind, static_cast<std::uint32_t>(records_.size()), bytes,
                            static_cast<std::uint32_t>(held_.size())});
}

void LoadedBatch::truncate(std::size_t n) {
  if (n >= records_.size()) return;
  // Record n's deps_at is where the dropped records' dependencies begin.
  deps_.truncate(records_[n].deps_at);
  records_.truncate(n);
  // Entries are in record order, so popping from the back while the record is at least n drops
  // exactly the dropped records' others, and others_ is cut back to the first such entry's start.
  while (!others_of_.empty() && others_of_.back().first >= n) {
    others_.resize(others_of_.back().second);
    others_of_.pop_back();
  }
  while (!extras_.empty() && extras_.back().first >= n) extras_.pop_back();
  // Ops are added change by change: those of the records dropped are last.
  std::size_t keep = ops_.ops.size();
  while (keep > 0 && ops_.ops[keep - 1].order >= n) --keep;
  // Ops carry their record number in `order`, so the backward scan stops at the first op of a kept
  // record.
  ops_.truncate(keep);
  refused_.erase(refused_.lower_bound(static_cast<std::uint32_t>(n)), refused_.end());
  while (!sources_.empty() && sources_.back().first >= n) sources_.pop_back();
  std::size_t held = 0;
  if (!sources_.empty() && sources_.back().kind == SourceKind::Held)
    held = sources_.back().held + (n - sources_.back().first);
  else if (!sources_.empty())
    held = sources_.back().held;
  // The min keeps the cut inside held_.
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(std::min(held, held_.size())),
              held_.end());
}

std::span<const std::uint32_t> LoadedBatch::others(std::size_t r) const noexcept {
  const auto it =
      std::ranges::lower_bound(others_of_, r, {}, [](const auto& e) { return e.first; });
  // A record without other actors has no entry and gets an empty span.
  if (it == others_of_.end() || it->first != r) return {};
  // An entry's actors end where the next entry's begin: with others_of_ {(2,0),(5,3)} and four
  // others, others(2) is [0,3) and others(5) is [3,4).
  const std::size_t end = it + 1 != others_of_.end() ? (it + 1)->second : others_.size();
  return {others_.data() + it->second, end - it->second};
}

const LoadedBatch::Extra* LoadedBatch::extra(std::size_t r) const noexcept {
  const auto it = std::ranges::lower_bound(extras_, r, {}, [](const auto& e) { return e.first; });
  return it != extras_.end() && it->first == r ? &it->second : nullptr;
}

void LoadedBatch::release_records() noexcept {
  // Swapping with empty vectors gives back their capacity, which clear() would keep; ops_,
  // actors_, sources_ and held_ stay for the ops' walk and a later rebuild.
  records_ = {};
  deps_ = {};
  std::vector<types::ChangeHash>().swap(dep_hashes_);
  std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(others_of_);
  std::vector<std::uint32_t>().swap(others_);
  std::vector<std::pair<std::uint32_t, Extra>>().swap(extras_);
  refused_.clear();
}

const error::AmbrelError* LoadedBatch::refused(std::size_t r) const noexcept {
  const auto it = refused_.find(static_cast<std::uint32_t>(r));
  // Only the error is handed out; the counter kept beside it serves add_op's comparison alone.
  return it != refused_.end() ? &it->second.second : nullptr;
}

std::expected<std::vector<ambrel::change::Change>, Error> LoadedBatch::rebuild(
    std::span<const std::uint32_t> rs) {
  // The records asked for, by record, each with its place in `rs`. They
  // are rebuilt in record order, source by source, straight into `changes`
  // (a bundle's others are not kept), and put in the order asked last.
  std::vector<std::pair<std::uint32_t, std::size_t>> wanted;
  wanted.reserve(rs.size());
  for (std::size_t i = 0; i < rs.size(); ++i) wanted.emplace_back(rs[i], i);
  // Pairs sort by record, so sources are visited once, in order, with w as the next wanted entry.
  std::ranges::sort(wanted);
  std::vector<ambrel::change::Change> changes;
  changes.reserve(rs.size());
  // A read stopped by a cancel is a cancel, whatever error it gave.
  const auto fail = [](Error e) {
    // The cancel flag is read when the failure is reported, not when the read began.
    return std::unexpected(ulno::platform::cancel_requested() ? Error::cancelled() : std::move(e));
  };
  std::size_t w = 0;
  for (std::size_t s = 0; s < sources_.size() && w < wanted.size(); ++s) {
    const Source& src = sources_[s];
    const std::uint32_t end =
        s + 1 < sources_.size() ? sources_[s + 1].first : static_cast<std::uint32_t>(size());
    // A source with no wanted record is skipped without reading its bytes.
    if (wanted[w].first >= end) continue;
    switch (src.kind) {
      case SourceKind::Held:
        for (; w < wanted.size() && wanted[w].first < end; ++w)
          changes.push_back(std::move(held_[src.held + (wanted[w].first - src.first)]));
        break;
      case SourceKind::Bundle: {
        // The bundle chunk is parsed and verified again from its stored bytes before it is split.
        auto parsed = chunk::Chunk::parse(parse::Input(src.bytes));
        if (!parsed) return fail(Error::parse(std::move(parsed).error()));
        chunk::Chunk::Variant v = std::move(parsed->value).variant();
        auto* unverified = std::get_if<bundle::UnverifiedBundle>(&v);
        ULNO_ASSERT(unverified != nullptr, "a bundle source is a bundle chunk");
        auto verified = std::move(*unverified).into_owned().verify();
        if (!verified) return fail(Error::invalid_bundle_column(std::move(verified).error()));
        // The bundle split again, the changes asked for kept as they come.
        struct Wanted final : op_set2::change::collector::UnbundleSink {
          Wanted(const std::vector<std::pair<std::uint32_t, std::size_t>>& wanted, std::size_t& w,
                 std::size_t end, std::uint32_t first, std::vector<ambrel::change::Change>& out)
              : wanted(wanted), w(w), end(end), first(first), out(out) {}
          // Answers for change i from the hashes of the changes already taken, in split order.
          const types::ChangeHash& hash(std::size_t i) const override { return hashes[i]; }
          void take(std::size_t i, change::Change&& c, std::span<const std::size_t>,
                    std::size_t) override {
            hashes.push_back(c.hash());
            // Change i of the bundle is record first + i; it is kept only when it is the next
            // wanted record within this bundle.
            if (w < end && wanted[w].first == first + i) {
              out.emplace_back(std::move(c));
              ++w;
            }
          }
          const std::vector<std::pair<std::uint32_t, std::size_t>>& wanted;
          std::size_t& w;
          std::size_t end;  // past the last wanted record of the bundle
          std::uint32_t first;
          std::vector<ambrel::change::Change>& out;
          std::vector<types::ChangeHash> hashes;
        };
        // Past this source's last wanted record, so the sink stops matching at the bundle's end.
        std::size_t last = w;
        while (last < wanted.size() && wanted[last].first < end) ++last;
        Wanted sink(wanted, w, last, src.first, changes);
        auto split =
            bundle::split_into(*verified, sink, [](std::size_t, const op_set2::op::OpBuilder&) {});
        if (!split) return fail(Error::invalid_bundle_change(std::move(split).error()));
        ULNO_ASSERT(w == last, "a bundle splits into its records");
        break;
      }
      case SourceKind::Chunks: {
        // One change per chunk, walked from the run's start.
        parse::Input in(src.bytes);
        // Every chunk is parsed, wanted or not, since each one's end is where the next begins.
        for (std::uint32_t r = src.first; r < end && w < wanted.size(); ++r) {
          auto parsed = chunk::Chunk::parse(in);
          if (!parsed) return fail(Error::parse(std::move(parsed).error()));
          in = parsed->rest.reset();
          if (wanted[w].first != r) continue;
          chunk::Chunk::Variant v = std::move(parsed->value).variant();
          std::optional<std::vector<std::uint8_t>> compressed;
          change::Change* stored = std::get_if<change::Change>(&v);
          if (stored == nullptr) {
            auto* z = std::get_if<chunk::Chunk::CompressedChange>(&v);
            ULNO_ASSERT(z != nullptr, "a run of change chunks holds change chunks alone");
            // A compressed change keeps a copy of its compressed bytes alongside the change.
            compressed.emplace(z->compressed.begin(), z->compressed.end());
            stored = &z->change;
          }
          // Owning its bytes first makes the change outlive the load's input.
          stored->make_owned();
          std::uint64_t n = 0;
          auto verified = std::move(*stored).verify_ops(n);
          if (!verified) return fail(Error::invalid_change_columns(std::move(verified).error()));
          changes.emplace_back(std::move(*verified), std::move(compressed));
          ++w;
        }
        break;
      }
    }
  }
  ULNO_ASSERT(changes.size() == wanted.size(), "every record asked for is rebuilt");
  // Into the order asked: the change rebuilt j-th belongs at wanted[j]'s
  // place; each swap puts one where it belongs.
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    // Cycle sort: the change at j belongs at wanted[j].second. For rs {5,2}, wanted sorts to
    // {(2,1),(5,0)} and changes are [c2,c5]; one swap gives [c5,c2], the order asked.
    while (wanted[j].second != j) {
      const std::size_t to = wanted[j].second;
      std::swap(changes[j], changes[to]);
      std::swap(wanted[j], wanted[to]);
    }
  }
  return changes;
}

}  // namespace ambrel::storage::load
