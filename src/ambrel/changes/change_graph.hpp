// The change graph: the document's history, one node per change, with the
// dependency edges between changes, the heads, and clocks derived from them.
//
// Nodes are numbered 0, 1, 2, ... in the order they were added (or in the
// order of a loaded document's change columns). Small per-node numbers sit
// in plain arrays, the bulkier per-node values in columns with the
// encodings of a document chunk's change columns (change_graph/cols.hpp):
// op counts run-length, times delta, messages run-length strings, and the
// byte length of each change's extra bytes as a value-metadata word
// (length << 4 | 7), the bytes themselves back to back in one array.
//
// A node's dependencies form a linked list of edges: `parents` names the
// node's first edge, each edge its next. Edge k of the edge array is named
// k + 1, so that 0 means none. Example, A, then B and C each depending on
// A, then D depending on B and C:
//   parents  [0, 1, 2, 3]
//   edges    [{target 0, next 0}, {target 0, next 0},
//             {target 1, next 4}, {target 2, next 0}]
//   heads    {hash of D}
//
// The heads are kept per node, a flag each (cleared when a change depends
// on the node), with a list of the nodes that may still be heads: adding a
// change costs the same whatever the number of heads, and a history of
// millions of changes that depend on none (all heads) holds about 4 bytes
// a head for them. heads() sorts them when it is asked. A loaded document
// chunk's stored heads that name no change of the graph are kept apart, as
// hashes.
//
// Clocks (clock.hpp) are walks backwards over the edges, the greatest node
// first, stopped early at clocks cached for every 16th node
// (change_graph/clocks.cpp). The cache keeps each clock in its sparse form
// and holds at most 16 entries per node (beyond a floor of 2^16): a
// history whose clocks name more actors than that stops caching, and its
// later clocks walk further instead. The cache only ever shortens walks;
// every clock is the same with or without it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ambrel/changes/change_graph/clock_cache.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/values/change_graph/hash_index.hpp"
#include "ambrel/values/change_graph/missing_dep.hpp"
#include "ambrel/values/clock.hpp"
#include "ambrel/values/op_set2/meta.hpp"
#include "ambrel/values/types.hpp"
#include "tressel/columndata.hpp"
#include "tressel/delta.hpp"
#include "tressel/rle.hpp"

namespace ambrel::change_graph {

using NodeIdx = std::uint32_t;
// An edge's number: its position in the edge array plus 1; 0 for none.
using EdgeIdx = std::uint32_t;

struct Edge {
  NodeIdx target = 0;         // the node depended on
  EdgeIdx next = 0;           // the node's following edge, 0 after its last
  std::string debug() const;  // Edge { target: NodeIdx(0), next: Some(EdgeIdx(2)) }
  friend bool operator==(const Edge&, const Edge&) = default;
};

// A change that does not continue its author's chain of sequence numbers
// (the author's n-th change must have sequence number n).
struct SeqOutOfOrder {
  std::size_t actor = 0;
  std::uint64_t expected = 0;
  std::uint64_t seq = 0;
  // "change has seq 3 where actor index 1 expects seq 2".
  std::string message() const;
  std::string debug() const;  // SeqOutOfOrder { actor: 1, expected: 2, seq: 3 }
  friend bool operator==(const SeqOutOfOrder&, const SeqOutOfOrder&) = default;
};

// Why add_change refused a change; the graph is unchanged.
using AddChangeError = std::variant<MissingDep, SeqOutOfOrder>;

using NumOpsColumn = tressel::columndata::ColumnData<tressel::rle::UintCursor>;
using TimeColumn = tressel::columndata::ColumnData<tressel::delta::DeltaCursor>;
using MessageColumn = tressel::columndata::ColumnData<tressel::rle::StrCursor>;
using MetaCursor = tressel::rle::RleCursor<op_set2::meta::ValueMeta, 64>;
using ExtraMetaColumn = tressel::columndata::ColumnData<MetaCursor>;

class ChangeGraphCols;
class ChangeIter;

// A change as the graph takes it: what add_change reads of a change.
struct NewChange {
  const types::ChangeHash& hash;
  std::span<const types::ChangeHash> deps;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint64_t num_ops = 0;
  std::int64_t timestamp = 0;
  std::optional<std::string_view> message;
  std::span<const std::uint8_t> extra;
};

class ChangeGraph {
 public:
  // An empty graph for a document of `actors` actors.
  explicit ChangeGraph(std::size_t actors);

  // Adds a change by the actor at index `actor` of the document's table.
  // A change already in the graph is accepted and changes nothing. Errors,
  // with the graph unchanged: MissingDep for the first dependency (in the
  // change's order) not in the graph; SeqOutOfOrder when the change's
  // sequence number is not one more than the actor's changes so far (stored
  // bytes can say anything there). Every 16th node gets its clock cached.
  // REQUIRES: actor < the number of actors the graph was told of (the
  // caller has registered the author), and fewer than 2^32 nodes and edges.
  std::expected<void, AddChangeError> add_change(const change::Change& c, std::size_t actor);
  // The same from the change's fields; a message and extra bytes viewed
  // are copied (in a Run, once it ends: they must outlive it).
  std::expected<void, AddChangeError> add(const NewChange& c, std::size_t actor);

  // A run of add_change calls (a batch of changes) whose column values
  // (op counts, times, messages, extra-byte lengths) are held back and
  // written 65,536 changes at a time and when it ends, in one edit per
  // column rather than one per change: the columns then hold the same
  // values. Everything else add_change does happens at once. While a run
  // lasts the columns lack its changes not yet written, and the changes
  // added must outlive it (their messages are viewed, not copied). One run at a time. `expected` is
  // the number of changes the run will likely add: the graph's arrays take room for them up front,
  // so that a long run never copies them to larger ones. A run into an empty graph keeps the
  // authors, sequence numbers and edges of an opening chain of one author's changes implied, as a
  // loaded graph does, and writes them out when it ends; with `finish_later` the caller does
  // (finish_implied), for instance once it has given back what it held for the run.
  // The run ends with finish(), which takes memory and may throw std::bad_alloc; a run left
  // without it (an error return, an exception passing) writes what it can and never throws:
  // a graph whose run did not finish is one the caller is abandoning.
  class Run {
   public:
    explicit Run(ChangeGraph& graph, std::size_t expected = 0, bool finish_later = false);
    ~Run();
    // Writes out the held values (and, unless finish_later, the implied
    // ones). REQUIRES: called once.
    void finish();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // A stretch of the room taken for `expected` changes, not yet written.
    struct Room {
      const void* at = nullptr;
      std::size_t bytes = 0;
    };
    // That room, array by array, for a caller that backs it with pages
    // ahead of the writes (platform/memory.hpp). It stays where it is while
    // the run adds no more than `expected` changes.
    std::span<const Room> room() const noexcept { return {room_.data(), room_count_}; }

   private:
    ChangeGraph& graph_;
    bool finish_later_;
    bool finished_ = false;
    std::array<Room, 12> room_{};
    std::size_t room_count_ = 0;
  };

  // Writes out what a run left implied (Run, finish_later); without effect
  // on any other graph.
  void finish_implied();

  // The document inserted an actor at `idx` of its table (idx <= actors):
  // stored indexes at or above it move up, cached clocks get an empty entry.
  void insert_actor(std::size_t idx);
  // The document inserted actors at indexes `at` (ascending, as inserting
  // them one at a time in that order would): as insert_actor at each, with
  // one pass over the stored indexes for them all.
  void insert_actors(std::span<const std::size_t> at);
  // The document removed the actor at `idx`, which has no changes: stored
  // indexes above it move down. REQUIRES: the actor has no changes.
  void remove_actor(std::size_t idx);

  // The clock of the history of `heads`, in op counters: per actor the
  // last op of its latest change in that history, 0 for none. Hashes not in
  // the graph are passed over.
  clock::Clock clock_for_heads(std::span<const types::ChangeHash> heads) const;
  // The history of `nodes`, in sequence numbers; caches nothing.
  // REQUIRES: every node < len().
  clock::SeqClock calculate_clock(std::span<const NodeIdx> nodes) const;
  // The history of `node`, stored in the cache under it; the frontier that
  // a walk of 33 nodes leaves is cached on the way. A clock that would
  // take the cache past its bound is not stored, and no node is cached
  // from then on. REQUIRES: node < len().
  clock::SeqClock cache_clock(NodeIdx node);

  // Starts reading what adding a change of hash `h`, or looking it up,
  // reads first (its place in the hash index): for a caller that adds many
  // changes, a few changes ahead.
  void prefetch(const types::ChangeHash& h) const noexcept { nodes_by_hash_.prefetch(h); }

  // The number of nodes.
  std::size_t len() const noexcept { return one_author_ ? implied_len_ : actors_.size(); }
  bool empty() const noexcept { return len() == 0; }
  // REQUIRES: node < the number of hashes (every node, once finalised).
  const types::ChangeHash& hash(NodeIdx node) const;
  std::optional<NodeIdx> node(const types::ChangeHash& h) const;
  // The hashes no change depends on, ascending bytewise, each once (a
  // loaded graph's are the stored ones, with the changes added since).
  // Sorted on each call: O(h log h) for h heads.
  std::vector<types::ChangeHash> heads() const;
  std::uint32_t max_op() const noexcept { return max_op_; }

  // The edges and each node's first edge. A loaded graph whose changes
  // form one chain has none of either until it is finished
  // (change_graph/cols.hpp); deps() gives its dependencies all along.
  std::span<const Edge> edges() const noexcept { return edges_; }
  std::span<const types::ChangeHash> hashes() const noexcept { return hashes_; }
  // Each node's author and sequence number. A loaded graph whose changes
  // are all one author's, numbered 1, 2, ... in order, has neither until
  // it is finished (change_graph/cols.hpp).
  std::span<const std::uint32_t> actors() const noexcept { return actors_; }
  std::span<const EdgeIdx> parents() const noexcept { return parents_; }
  std::span<const std::uint32_t> seq() const noexcept { return seq_; }
  std::span<const std::uint32_t> max_ops() const noexcept { return max_ops_; }
  const NumOpsColumn& num_ops() const noexcept { return num_ops_; }
  const TimeColumn& timestamps() const noexcept { return timestamps_; }
  const MessageColumn& messages() const noexcept { return messages_; }
  const ExtraMetaColumn& extra_bytes_meta() const noexcept { return extra_bytes_meta_; }
  std::span<const std::uint8_t> extra_bytes_raw() const noexcept { return extra_bytes_raw_; }
  // The cached clocks, each as (node, its sparse entries).
  const ClockCache& clock_cache() const noexcept { return clock_cache_; }
  // The cached clock of `node` in full (one entry per actor), if cached.
  std::optional<clock::SeqClock> cached_clock(NodeIdx node) const;
  // Per actor index, its nodes in sequence order.
  const std::vector<std::vector<NodeIdx>>& seq_index() const noexcept { return seq_index_; }
  // The dependencies of `node`, in its edge list's order.
  // REQUIRES: node < len().
  std::vector<NodeIdx> deps(NodeIdx node) const;

  // ChangeGraph { edges: [..], hashes: [..], ..., seq_index: [..] }, the
  // sixteen fields in declaration order; hash maps are listed by key.
  std::string debug() const;

 private:
  friend class ChangeGraphCols;
  friend class ChangeIter;

  // The walk of every clock: takes the greatest node out of `to_visit`,
  // includes its sequence number in `clock`, merges its cached clock if it
  // has one and otherwise queues its dependencies; stops when `to_visit` is
  // empty or more than `limit` nodes were visited, leaving in `to_visit`
  // the nodes not visited, ascending and once each.
  // The walk of clocks/calculate_clock (clocks.cpp). With `marks` (one per
  // node) a node is queued once: marks[n] == stamp once n is queued.
  // `Sink` takes include(actor, seq) and merge(span of sparse entries).
  template <class Sink>
  void calculate_clock_inner(Sink& clock, std::vector<NodeIdx>& to_visit, std::size_t limit,
                             std::span<std::uint32_t> marks = {}, std::uint32_t stamp = 0) const;
  // cache_clock, in the sparse form it is stored in: the node's clock
  // into `result` unless it is null.
  void cache_sparse(NodeIdx node, clock::SparseSeqClock* result);
  // Whether the cache holds a clock of `node`.
  bool is_cached(NodeIdx node) const noexcept { return node < cached_.size() && cached_[node]; }
  // Caches the clock of `node` unless the cache is full (add_change and a
  // loaded graph's finishing, for every 16th node).
  void cache_in_turn(NodeIdx node);
  // Calls f(target) for each dependency of `node`, in its edge list's
  // order. REQUIRES: node < len().
  template <class F>
  void for_each_dep(NodeIdx node, F&& f) const {
    if (chain_) {
      if (node > 0) f(node - 1);
      return;
    }
    for (EdgeIdx e = parents_[node]; e != 0; e = edges_[e - 1].next) f(edges_[e - 1].target);
  }
  // The author and sequence number of `node`. REQUIRES: node < len().
  std::uint32_t actor_of(NodeIdx node) const noexcept {
    return one_author_ ? *one_author_ : actors_[node];
  }
  std::uint32_t seq_of(NodeIdx node) const noexcept { return one_author_ ? node + 1 : seq_[node]; }
  // Writes out the authors and sequence numbers of a graph loaded as one
  // author's; without effect on any other graph.
  void materialize_author();
  // Writes out the edges of a graph loaded as one chain (a loaded graph's
  // finishing); without effect on any other graph.
  void materialize_chain();
  // Fills seq_index_ from actors_ (a loaded graph's finishing: a load has
  // no use for it before). REQUIRES: every list of seq_index_ is empty.
  void index_by_seq();
  // Gives back the caching walks' marks, one per node, once a loaded
  // graph's clocks are cached: the next caching walk makes them again.
  void release_walk_marks() noexcept;

  std::vector<Edge> edges_;
  std::vector<types::ChangeHash> hashes_;
  // A loaded graph whose every change but the first depends on the one
  // before alone (and the first on none): edges_ and parents_ stay empty
  // until it is finished, node n's one dependency being n - 1. A long
  // single-author history is mostly such a chain, and its edges would take
  // 12 bytes a change while its changes are rebuilt.
  bool chain_ = false;
  // A loaded graph whose every change is by this author, node n being its
  // change n + 1: actors_ and seq_ stay empty until it is finished, and
  // implied_len_ is the number of nodes. 8 bytes a change saved, as for
  // the edges of a chain.
  std::optional<std::uint32_t> one_author_;
  std::size_t implied_len_ = 0;
  std::vector<std::uint32_t> actors_;
  std::vector<EdgeIdx> parents_;
  std::vector<std::uint32_t> seq_;
  std::vector<std::uint32_t> max_ops_;
  std::uint32_t max_op_ = 0;
  NumOpsColumn num_ops_;
  TimeColumn timestamps_;
  MessageColumn messages_;
  ExtraMetaColumn extra_bytes_meta_;
  std::vector<std::uint8_t> extra_bytes_raw_;
  // Per node whether it is a head (nodes past its end are not), and the
  // nodes that were heads when last looked at: every head is among them,
  // each once. The list is pruned of former heads as they outnumber the
  // heads.
  std::vector<bool> head_;
  std::vector<NodeIdx> head_list_;
  std::size_t head_count_ = 0;
  // Heads that name no node: a loaded graph's stored heads until finalize
  // indexes its hashes, and those that name no change after it; ascending,
  // each once.
  std::vector<types::ChangeHash> loose_heads_;
  // Makes `node` a head (it is none).
  void add_head(NodeIdx node);
  // Makes the stored heads that name nodes flags of those nodes (a loaded
  // graph's finishing, once its hashes are indexed).
  void index_loose_heads();
  HashIndex nodes_by_hash_;  // keyed by hashes_
  ClockCache clock_cache_;
  std::vector<bool> cached_;        // per node: whether clock_cache_ holds it
  std::size_t cached_entries_ = 0;  // the sum of the cached clocks' sizes
  bool cache_full_ = false;         // a clock was left out for want of room
  std::vector<std::vector<NodeIdx>> seq_index_;
  // The column values of a Run's changes, not yet written: every change's
  // op count and time, and the messages and extra-byte lengths of the few
  // that have them, each with the change's place in the run.
  struct Held {
    std::vector<std::uint64_t> num_ops;
    std::vector<std::int64_t> timestamps;
    std::vector<std::pair<std::size_t, std::string_view>> messages;
    std::vector<std::pair<std::size_t, std::uint64_t>> extra_lengths;
  };
  std::optional<Held> held_;  // set while a Run lasts
  // A run into an empty graph is keeping an opening chain implied.
  bool implying_ = false;
  // A Run writes its held values into the columns this many changes at a
  // time: one edit per column for each, and never more held than that.
  static constexpr std::size_t kHeldChanges = std::size_t{1} << 16;
  // Writes the held values into the columns; none held afterwards.
  void flush_held();
  // Scratch of the caching walks: the queued marks, and the stamp of the
  // last walk (a node depended on by many changes is queued once).
  std::vector<std::uint32_t> walk_marks_;
  std::uint32_t walk_stamp_ = 0;
};

}  // namespace ambrel::change_graph
