// The order of a load's changes: kept, their waits found, released
// (load_order.hpp).
#include "ambrel/document/ambrel/load_order.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "ambrel/values/change_graph/hash_index.hpp"
#include "platform/cancel.hpp"

namespace ambrel::load_order {

namespace {

using error::AmbrelError;
using storage::load::LoadedBatch;
using storage::load::LoadedChange;

constexpr std::uint32_t kNone = UINT32_MAX;
// A record's place when the history holds its change already.
constexpr std::uint32_t kInGraph = UINT32_MAX - 1;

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
  const LoadedBatch& batch;
  const std::vector<std::uint32_t>& kept;
  const types::ChangeHash& operator[](std::size_t i) const noexcept { return batch[kept[i]].hash; }
};

// The pending changes as the steps see them: the kept ones by place (each
// a record of the batch), per record its place among them (or kInGraph),
// and per actor the kept changes by seq and how many the history holds.
class Kept {
 public:
  Kept(const LoadedBatch& batch, const change_graph::ChangeGraph& graph,
       const op_set2::op_set::OpSet& set)
      : batch_(batch),
        graph_(graph),
        set_(set),
        by_seq_(batch.actors().size()),
        known_of_(batch.actors().size()),
        kept_at_(batch.size(), kNone) {}

  // The keep step over `pending`, the first `queued` kept as they are.
  // Whether none was dropped, or DuplicateSeqNumber or Cancelled.
  std::expected<bool, AmbrelError> keep(std::vector<std::uint32_t> pending, std::size_t queued);

  const std::vector<std::uint32_t>& places() const noexcept { return kept_; }
  std::vector<std::uint32_t> take_places() noexcept { return std::move(kept_); }

  // Calls wait(on) for each wait of the kept change at place i, `on` none
  // for a wait on nothing known.
  template <class Wait>
  void each_wait(std::uint32_t i, Wait&& wait);

 private:
  std::uint64_t seq_of(std::uint32_t place) const noexcept { return batch_[kept_[place]].seq; }
  // The changes of actor `a` (the batch's index) that the history holds,
  // looked up once.
  std::uint64_t known(std::uint32_t a);
  // The place of the kept change of hash `d`, through an index made the
  // first time one is looked up; none when no kept change has it.
  std::optional<std::uint32_t> find_hash(const types::ChangeHash& d);

  const LoadedBatch& batch_;
  const change_graph::ChangeGraph& graph_;
  const op_set2::op_set::OpSet& set_;
  std::vector<std::uint32_t> kept_;
  std::vector<SeqIndex> by_seq_;
  std::vector<std::optional<std::uint64_t>> known_of_;
  std::vector<std::uint32_t> kept_at_;
  std::optional<change_graph::HashIndex> by_hash_;
};

std::uint64_t Kept::known(std::uint32_t a) {
  if (!known_of_[a]) {
    const auto at = set_.lookup_actor(batch_.actors()[a]);
    known_of_[a] = at.found ? graph_.seq_index()[at.index].size() : 0;
  }
  return *known_of_[a];
}

std::expected<bool, AmbrelError> Kept::keep(std::vector<std::uint32_t> pending,
                                            std::size_t queued) {
  const auto seq_of = [this](std::uint32_t place) { return this->seq_of(place); };
  const std::span<const types::ActorId> actors = batch_.actors();
  kept_ = std::move(pending);
  const std::size_t n = kept_.size();
  // Two changes with one hash have one author and seq, so a kept change of
  // the same seq tells a repeat (same hash, dropped) from a rival (an
  // error), without an index of the hashes. kept_ is compacted in place:
  // place `kept` is written only after place i >= kept is read.
  std::uint32_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (ulno::platform::cancel_due(i)) return std::unexpected(AmbrelError::cancelled());
    const std::uint32_t r = kept_[i];
    const LoadedChange& c = batch_[r];
    if (i >= queued) {
      if (graph_.node(c.hash)) {
        kept_at_[r] = kInGraph;
        continue;
      }
      if (const auto twin = by_seq_[c.actor].find(c.seq, seq_of)) {
        if (batch_[kept_[*twin]].hash != c.hash)
          return std::unexpected(AmbrelError::duplicate_seq_number(c.seq, actors[c.actor]));
        kept_at_[r] = *twin;
        continue;
      }
      if (c.seq <= known(c.actor))
        return std::unexpected(AmbrelError::duplicate_seq_number(c.seq, actors[c.actor]));
    }
    kept_at_[r] = kept;
    kept_[kept] = r;
    by_seq_[c.actor].emplace(c.seq, kept, seq_of);
    ++kept;
  }
  kept_.resize(kept);
  return kept == n && queued == 0;
}

std::optional<std::uint32_t> Kept::find_hash(const types::ChangeHash& d) {
  const KeptHashes hashes{batch_, kept_};
  if (!by_hash_) {
    by_hash_.emplace();
    by_hash_->reserve(kept_.size(), hashes);
    // Millions of inserts take most of a second: a cancel leaves the index
    // short, and the steps that look hashes up check the flag once done, so
    // nothing found in a short index is ever used.
    for (std::uint32_t k = 0; k < kept_.size(); ++k) {
      if (ulno::platform::cancel_due(k)) break;
      by_hash_->insert(k, hashes);
    }
  }
  return by_hash_->find(d, hashes);
}

template <class Wait>
void Kept::each_wait(std::uint32_t i, Wait&& wait) {
  const std::uint32_t r = kept_[i];
  const LoadedChange& c = batch_[r];
  for (const LoadedBatch::DepRef ref : batch_.deps(r)) {
    if (ref < LoadedBatch::kHashRef) {
      const std::uint32_t at = kept_at_[ref];
      if (at != kInGraph) wait(std::optional<std::uint32_t>(at));
      continue;
    }
    const types::ChangeHash& d = batch_.dep_hash(ref);
    // A change typed after the one before it depends on that one.
    if (i > 0 && batch_[kept_[i - 1]].hash == d) {
      wait(std::optional<std::uint32_t>(i - 1));
      continue;
    }
    if (graph_.node(d)) continue;
    wait(find_hash(d));
  }
  if (c.seq - 1 > known(c.actor)) {
    const auto seq_of = [this](std::uint32_t place) { return this->seq_of(place); };
    wait(by_seq_[c.actor].find(c.seq - 1, seq_of));
  }
}

// Whether the kept changes are one chain: each waits on the one before
// alone, the first on nothing.
std::expected<bool, AmbrelError> is_chain(Kept& kept) {
  const std::size_t n = kept.places().size();
  bool chain = true;
  for (std::uint32_t i = 0; i < n && chain; ++i) {
    if (ulno::platform::cancel_due(i)) return std::unexpected(AmbrelError::cancelled());
    bool waits = false;
    kept.each_wait(i, [&](std::optional<std::uint32_t> on) {
      waits = true;
      chain = chain && on && *on + 1 == i;
    });
    chain = chain && waits == (i > 0);
  }
  if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
  return chain;
}

// The release step: the kept changes' waits counted and linked (per change
// a list of its waiters in the order the waits were made, through `links`:
// the waiter, the next link), then released first in first out.
std::expected<void, AmbrelError> release(Kept& kept, Order& out) {
  const std::vector<std::uint32_t>& places = kept.places();
  const std::size_t n = places.size();
  std::vector<std::uint32_t> waits(n, 0);
  std::vector<std::uint32_t> first_link(n, kNone);
  std::vector<std::uint32_t> last_link(n, kNone);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
  links.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (ulno::platform::cancel_due(i)) return std::unexpected(AmbrelError::cancelled());
    kept.each_wait(i, [&](std::optional<std::uint32_t> on) {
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
  if (ulno::platform::cancel_requested()) return std::unexpected(AmbrelError::cancelled());
  std::deque<std::uint32_t> ready;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (waits[i] == 0) ready.push_back(i);
  }
  std::vector<std::uint8_t> released(n, 0);
  out.order.reserve(n);
  while (!ready.empty()) {
    const std::uint32_t i = ready.front();
    ready.pop_front();
    released[i] = 1;
    for (std::uint32_t l = first_link[i]; l != kNone; l = links[l].second) {
      const std::uint32_t w = links[l].first;
      if (--waits[w] == 0) ready.push_back(w);
    }
    out.order.push_back(places[i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (released[i] == 0) out.waiting.push_back(places[i]);
  }
  return {};
}

}  // namespace

std::expected<Order, AmbrelError> order_changes(const LoadedBatch& batch,
                                                std::vector<std::uint32_t> pending,
                                                std::size_t queued,
                                                const change_graph::ChangeGraph& graph,
                                                const op_set2::op_set::OpSet& set) {
  Kept kept(batch, graph, set);
  const auto none_dropped = kept.keep(std::move(pending), queued);
  if (!none_dropped) return std::unexpected(none_dropped.error());
  Order out;
  if (kept.places().empty()) return out;
  const auto chain = is_chain(kept);
  if (!chain) return std::unexpected(chain.error());
  if (*chain) {
    out.order = kept.take_places();
    out.in_turn = *none_dropped;
    return out;
  }
  if (auto released = release(kept, out); !released) return std::unexpected(released.error());
  return out;
}

}  // namespace ambrel::load_order
