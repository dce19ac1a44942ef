// Clocks of the change graph: walks backwards over the dependency edges.
//
// A walk takes the greatest node index still to visit first. Every change
// comes after its dependencies, so a node is visited only after every
// queued node that depends on it. A node with a cached clock ends its
// branch: its clock is merged and its dependencies are not queued.
//
// Caching: every node whose index is 15 modulo 16 has its clock cached when
// it is added (or when a loaded graph is finalised), and a caching walk
// stops once it has visited more than 32 nodes; each node left to visit
// then has its own clock computed the same way (and cached), and merged.
// So no clock computation walks far past the nearest cached clocks, however
// long the history.
//
// The cache is bounded: when node n is cached it holds at most
// kCachedPerNode entries (actors named, summed over its clocks) per node
// up to n, beyond a floor of kCachedFloor. Clocks that name few actors, whatever the document's
// actor count, always fit: 10^5 actors each with one change on a common first change give clocks of
// two entries. Clocks that each name thousands of actors (a chain of changes by ever new actors)
// would take memory growing with the square of the history; the first clock that does not fit is
// left out, and caching stops there for good. Clocks of later nodes then
// walk back to the last cached ones: longer walks, the same clocks. Example, one actor's chain of
// 40 changes: nodes 15 and 31 are cached; the clock of node 31 walks 31 down to 16 and merges the
// clock of node 15, giving sequence number 32.
#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "ambrel/changes/change_graph.hpp"
#include "base/invariant.hpp"

namespace ambrel::change_graph {

namespace {

// The limit of a caching walk: more than this many visited nodes stops it.
constexpr std::size_t kCacheWalkLimit = 32;
// The bound of the cache: entries per node, and the floor.
constexpr std::size_t kCachedPerNode = 16;
constexpr std::size_t kCachedFloor = std::size_t{1} << 16;

// A sparse clock being built by a caching walk: every entry met, in the
// order met, sorted out once at the end (SparseSeqClock::gather). Costs
// what the walk meets, not one entry per actor of the document.
struct Gathered {
  std::vector<clock::SparseSeqClock::Entry> entries;

  // A run of one actor's nodes (a linear history walks nothing else)
  // keeps one entry, its greatest number.
  void include(std::size_t actor, std::uint32_t seq) {
    const auto a = static_cast<std::uint32_t>(actor);
    if (!entries.empty() && entries.back().actor == a) {
      if (entries.back().seq < seq) entries.back().seq = seq;
      return;
    }
    entries.push_back({a, seq});
  }
  void merge(std::span<const clock::SparseSeqClock::Entry> other) {
    entries.insert(entries.end(), other.begin(), other.end());
  }
};

// A dense clock being built by a walk; a cached clock's entries for actors
// past its length are left out.
struct Dense {
  clock::SeqClock& clock;

  void include(std::size_t actor, std::uint32_t seq) { clock.include(actor, seq); }
  void merge(std::span<const clock::SparseSeqClock::Entry> other) {
    for (const clock::SparseSeqClock::Entry& e : other) {
      if (e.actor >= clock.size()) break;  // ascending: the rest are past it too
      clock.include(e.actor, e.seq);
    }
  }
};

// The full form of a cached clock. REQUIRES: every actor named is below
// `actors`.
clock::SeqClock dense(std::span<const clock::SparseSeqClock::Entry> entries, std::size_t actors) {
  clock::SeqClock out(actors);
  for (const clock::SparseSeqClock::Entry& e : entries) out.include(e.actor, e.seq);
  return out;
}

}  // namespace

template <class Sink>
void ChangeGraph::calculate_clock_inner(Sink& clock, std::vector<NodeIdx>& to_visit,
                                        std::size_t limit, std::span<std::uint32_t> marks,
                                        std::uint32_t stamp) const {
  // `to_visit` is a max-heap that may hold a node more than once (never,
  // with marks); equal entries come out one after the other. Every edge
  // points to a lower node (a change comes after its dependencies), so the
  // nodes visited fall strictly and none is met twice.
  const auto queue = [&marks, stamp](NodeIdx n) {
    if (marks.empty()) return true;
    ULNO_ASSERT(n < marks.size(), "change graph has no such node");
    if (marks[n] == stamp) return false;
    marks[n] = stamp;
    return true;
  };
  for (const NodeIdx n : to_visit) queue(n);
  std::make_heap(to_visit.begin(), to_visit.end());
  std::size_t visited = 0;
  NodeIdx last = 0;
  while (!to_visit.empty()) {
    std::pop_heap(to_visit.begin(), to_visit.end());
    const NodeIdx n = to_visit.back();
    to_visit.pop_back();
    if (visited > 0 && n == last) continue;
    ULNO_ASSERT(visited == 0 || n < last, "assertion failed: !visited.contains(&idx)");
    ULNO_ASSERT(visited <= len(), "assertion failed: visited.len() <= self.hashes.len()");
    ++visited;
    last = n;
    if (one_author_ || n < seq_.size()) clock.include(actor_of(n), seq_of(n));
    if (is_cached(n)) {
      clock.merge(*clock_cache_.find(n));
      continue;
    }
    ULNO_ASSERT(chain_ || n < parents_.size(), "change graph has no such node");
    for_each_dep(n, [&](NodeIdx target) {
      ULNO_ASSERT(target < n, "a change graph edge points to a later node");
      if (!queue(target)) return;
      to_visit.push_back(target);
      std::push_heap(to_visit.begin(), to_visit.end());
    });
    if (visited > limit) break;
  }
  // What is left, ascending and once each.
  std::sort(to_visit.begin(), to_visit.end());
  to_visit.erase(std::unique(to_visit.begin(), to_visit.end()), to_visit.end());
}

clock::SeqClock ChangeGraph::calculate_clock(std::span<const NodeIdx> nodes) const {
  clock::SeqClock clock(seq_index_.size());
  std::vector<NodeIdx> to_visit(nodes.begin(), nodes.end());
  Dense sink{clock};
  calculate_clock_inner(sink, to_visit, SIZE_MAX);
  ULNO_ASSERT(to_visit.empty(), "assertion failed: to_visit.is_empty()");
  return clock;
}

clock::SeqClock ChangeGraph::cache_clock(NodeIdx node) {
  clock::SparseSeqClock out;
  cache_sparse(node, &out);
  return out.dense(seq_index_.size());
}

void ChangeGraph::cache_in_turn(NodeIdx node) {
  if (!cache_full_) cache_sparse(node, nullptr);
}

std::optional<clock::SeqClock> ChangeGraph::cached_clock(NodeIdx node) const {
  const auto found = clock_cache_.find(node);
  if (!found) return std::nullopt;
  return dense(*found, seq_index_.size());
}

void ChangeGraph::cache_sparse(NodeIdx node, clock::SparseSeqClock* result) {
  // The frontier of a caching walk is cached node by node, in ascending
  // order, each through a caching walk of its own. That nesting is kept on
  // an explicit stack rather than the call stack: stored dependencies can
  // make it as deep as the history is long.
  struct Frame {
    NodeIdx node;
    Gathered clock;
    std::vector<NodeIdx> frontier;  // ascending
    std::size_t next = 0;
  };
  // The room counts the nodes up to this one, not the graph's length, so
  // that a graph gets the same cache whether its changes were added one by
  // one or loaded at once.
  const std::size_t room = kCachedFloor + kCachedPerNode * (std::size_t{node} + 1);
  if (walk_marks_.size() < len()) walk_marks_.resize(len(), walk_stamp_);
  const auto start = [this](NodeIdx n) {
    if (++walk_stamp_ == 0) {  // every stamp used: start again from 1
      std::ranges::fill(walk_marks_, 0);
      walk_stamp_ = 1;
    }
    Frame f{n, Gathered{}, {n}, 0};
    calculate_clock_inner(f.clock, f.frontier, kCacheWalkLimit, walk_marks_, walk_stamp_);
    return f;
  };
  std::vector<Frame> stack;
  stack.push_back(start(node));
  for (;;) {
    Frame& top = stack.back();
    if (top.next < top.frontier.size()) {
      const NodeIdx m = top.frontier[top.next++];
      stack.push_back(start(m));
      continue;
    }
    clock::SparseSeqClock done = clock::SparseSeqClock::gather(std::move(top.clock.entries));
    const NodeIdx n = top.node;
    stack.pop_back();
    const bool last = stack.empty();
    if (!last) {
      stack.back().clock.merge(done.entries());
    } else if (result != nullptr) {
      *result = done;
    }
    if (!cache_full_ && done.size() <= room - cached_entries_) {
      // A node cached before (cache_clock called again) gives its room back.
      if (is_cached(n)) cached_entries_ -= clock_cache_.find(n)->size();
      cached_entries_ += done.size();
      clock_cache_.put(n, done.entries());
      if (cached_.size() <= n) cached_.resize(std::max<std::size_t>(len(), n + 1));
      cached_[n] = true;
    } else {
      cache_full_ = true;
    }
    if (last) return;
  }
}

clock::Clock ChangeGraph::clock_for_heads(std::span<const types::ChangeHash> heads) const {
  std::vector<NodeIdx> nodes;
  for (const types::ChangeHash& h : heads) {
    if (const auto n = node(h)) nodes.push_back(*n);
  }
  const clock::SeqClock seqs = calculate_clock(nodes);
  clock::Clock out;
  out.entries.assign(seqs.size(), 0);
  for (std::size_t a = 0; a < seqs.size(); ++a) {
    const std::uint32_t s = seqs.get(a);
    if (a >= seq_index_.size() || s == 0 || s > seq_index_[a].size()) continue;
    const NodeIdx n = seq_index_[a][s - 1];
    if (n < max_ops_.size()) out.entries[a] = max_ops_[n];
  }
  return out;
}

}  // namespace ambrel::change_graph
