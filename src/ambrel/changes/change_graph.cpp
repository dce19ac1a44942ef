// The change graph: adding changes and renumbering actors.
#include "ambrel/changes/change_graph.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <ranges>
#include <sstream>
#include <utility>

#include "base/invariant.hpp"
#include "base/small_vec.hpp"
#include "platform/cancel.hpp"

namespace ambrel::change_graph {

namespace {

using op_set2::meta::ValueMeta;

// Appends one value at the end of a column.
template <class Column, class V>
void push(Column& col, std::optional<V> v) {
  col.splice(col.len(), 0, std::array<std::optional<V>, 1>{std::move(v)});
}

std::string some_edge(EdgeIdx e) {
  return e == 0 ? std::string("None") : "Some(EdgeIdx(" + std::to_string(e) + "))";
}

template <class T, class F>
std::string list(const T& items, F&& show) {
  std::string out = "[";
  bool first = true;
  for (const auto& x : items) {
    if (!first) out += ", ";
    first = false;
    out += show(x);
  }
  return out + "]";
}

template <class Column>
std::string column_debug(const Column& col) {
  std::ostringstream os;
  col.debug(os);
  return os.str();
}

}  // namespace

std::string Edge::debug() const {
  return "Edge { target: NodeIdx(" + std::to_string(target) + "), next: " + some_edge(next) + " }";
}

std::string SeqOutOfOrder::message() const {
  return "change has seq " + std::to_string(seq) + " where actor index " + std::to_string(actor) +
         " expects seq " + std::to_string(expected);
}

std::string SeqOutOfOrder::debug() const {
  return "SeqOutOfOrder { actor: " + std::to_string(actor) +
         ", expected: " + std::to_string(expected) + ", seq: " + std::to_string(seq) + " }";
}

ChangeGraph::ChangeGraph(std::size_t actors)
    : num_ops_(NumOpsColumn::init_empty(0)),
      timestamps_(TimeColumn::init_empty(0)),
      messages_(MessageColumn::init_empty(0)),
      extra_bytes_meta_(ExtraMetaColumn::init_empty(0)),
      seq_index_(actors) {}

std::expected<void, AddChangeError> ChangeGraph::add_change(const change::Change& c,
                                                            std::size_t actor) {
  const std::optional<std::string_view> message =
      c.message() ? std::optional<std::string_view>(*c.message()) : std::nullopt;
  return add(NewChange{.hash = c.hash(),
                       .deps = c.deps(),
                       .seq = c.seq(),
                       .start_op = c.start_op(),
                       .num_ops = c.num_ops(),
                       .timestamp = c.timestamp(),
                       .message = message,
                       .extra = c.extra_bytes()},
             actor);
}

std::expected<void, AddChangeError> ChangeGraph::add(const NewChange& c, std::size_t actor) {
  // Nothing changes until every check has passed. A change with its
  // author's next seq is not in the graph (one there has the same author
  // and a seq already taken), so only a change with another seq is looked
  // up.
  const bool next_seq = actor < seq_index_.size() && c.seq == seq_index_[actor].size() + 1;
  if (!next_seq && !hashes_.empty() && node(c.hash)) return {};
  // The nodes of the dependencies, found once for the check and the edges.
  ulno::base::SmallVec<NodeIdx, 2> dep_nodes;
  for (const types::ChangeHash& d : c.deps) {
    // A history typed in a row names the change added last: found
    // without a look-up.
    if (!hashes_.empty() && hashes_.back() == d) {
      dep_nodes.push_back(static_cast<NodeIdx>(hashes_.size() - 1));
      continue;
    }
    const std::optional<NodeIdx> n = node(d);
    if (!n) return std::unexpected(MissingDep{d});
    dep_nodes.push_back(*n);
  }
  ULNO_ASSERT(actor < seq_index_.size(), "assertion failed: actor < self.seq_index.len()");
  const std::uint64_t expected = seq_index_[actor].size() + 1;
  if (c.seq != expected) return std::unexpected(SeqOutOfOrder{actor, expected, c.seq});
  ULNO_ASSERT(len() < UINT32_MAX, "a change graph holds fewer than 2^32 nodes");

  const auto idx = static_cast<NodeIdx>(len());
  // A run into an empty graph keeps the authors, numbers and edges of an
  // opening chain of one author's changes implied (chain_, one_author_),
  // and writes them out when a change leaves the chain, or at its end.
  bool implied = false;
  if (implying_) {
    if (idx == 0) {
      implied = c.deps.empty();
      if (implied) {
        one_author_ = static_cast<std::uint32_t>(actor);
        chain_ = true;
      }
    } else {
      implied = *one_author_ == actor && dep_nodes.size() == 1 && dep_nodes[0] + 1 == idx;
      if (!implied) finish_implied();
    }
    implying_ = implied;
  }
  if (implied) {
    ++implied_len_;
  } else {
    actors_.push_back(static_cast<std::uint32_t>(actor));
    seq_.push_back(static_cast<std::uint32_t>(c.seq));
  }
  const auto last = static_cast<std::uint32_t>(c.start_op + c.num_ops - 1);
  max_ops_.push_back(last);

  const std::optional<std::string_view> message = c.message;
  // The extra bytes can be hundreds of MiB: a cancel stops their copy, and
  // the change keeps what was copied, so that the graph stays whole until
  // the load's next poll drops it.
  const std::size_t extra_len = ulno::platform::append_until_cancelled(extra_bytes_raw_, c.extra);
  const ValueMeta extra_meta((extra_len << 4) | 7);
  if (held_) {
    if (held_->num_ops.size() == kHeldChanges) flush_held();
    const std::size_t at = held_->num_ops.size();
    held_->num_ops.push_back(c.num_ops);
    held_->timestamps.push_back(c.timestamp);
    if (message) held_->messages.emplace_back(at, *message);
    if (extra_len > 0) held_->extra_lengths.emplace_back(at, extra_len);
  } else {
    push(num_ops_, std::optional<std::uint64_t>(c.num_ops));
    push(timestamps_, std::optional<std::int64_t>(c.timestamp));
    push(messages_, message);
    push(extra_bytes_meta_, std::optional<ValueMeta>(extra_meta));
  }

  if (!implied) parents_.push_back(0);
  max_op_ = std::max(max_op_, last);
  hashes_.push_back(c.hash);
  nodes_by_hash_.insert(idx, hashes_);
  // Its dependencies are heads no more; it is one. (Every dependency is a
  // node, so no loose head names one.)
  for (const NodeIdx d : dep_nodes) {
    if (d < head_.size() && head_[d]) {
      head_[d] = false;
      --head_count_;
    }
  }
  if (!loose_heads_.empty()) {
    if (const auto at = std::ranges::lower_bound(loose_heads_, c.hash);
        at != loose_heads_.end() && *at == c.hash)
      loose_heads_.erase(at);
  }
  add_head(idx);
  seq_index_[actor].push_back(idx);

  // The node's edges are the last ones added, so each links to the next.
  for (std::size_t i = 0; i < c.deps.size() && !implied; ++i) {
    ULNO_ASSERT(edges_.size() < UINT32_MAX, "a change graph holds fewer than 2^32 edges");
    const auto named = static_cast<EdgeIdx>(edges_.size() + 1);
    if (i == 0) {
      parents_[idx] = named;
    } else {
      edges_.back().next = named;
    }
    edges_.push_back(Edge{dep_nodes[i], 0});
  }
  if (idx % 16 == 15) cache_in_turn(idx);
  return {};
}

ChangeGraph::Run::Run(ChangeGraph& graph, std::size_t expected, bool finish_later)
    : graph_(graph), finish_later_(finish_later) {
  ULNO_ASSERT(!graph_.held_, "one change graph run at a time");
  Held& held = graph_.held_.emplace();
  ChangeGraph& g = graph_;
  g.implying_ = g.len() == 0 && !g.chain_ && !g.one_author_;
  if (expected == 0) return;
  const std::size_t n = g.len() + expected;
  held.num_ops.reserve(std::min(expected, kHeldChanges));
  held.timestamps.reserve(std::min(expected, kHeldChanges));
  g.hashes_.reserve(n);
  if (!g.implying_) {
    g.actors_.reserve(n);
    g.parents_.reserve(n);
    g.seq_.reserve(n);
  }
  g.max_ops_.reserve(n);
  // Most changes have one dependency.
  if (!g.implying_) g.edges_.reserve(g.edges_.size() + expected);
  g.nodes_by_hash_.reserve(n, g.hashes_);
  const auto add = [this](const auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    room_[room_count_++] = Room{v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T)};
  };
  add(held.num_ops);
  add(held.timestamps);
  add(g.hashes_);
  add(g.actors_);
  add(g.parents_);
  add(g.seq_);
  add(g.max_ops_);
  add(g.edges_);
}

void ChangeGraph::Run::finish() {
  finished_ = true;
  graph_.flush_held();
  graph_.held_.reset();
  if (!finish_later_) graph_.finish_implied();
}

ChangeGraph::Run::~Run() {
  if (finished_) return;
  try {
    graph_.flush_held();
    if (!finish_later_) graph_.finish_implied();
  } catch (const std::bad_alloc&) {
    // The caller is leaving by an error or an exception: the graph is
    // dropped with the load (or left short of the run's last changes).
  }
  graph_.held_.reset();
}

void ChangeGraph::finish_implied() {
  materialize_author();
  materialize_chain();
  implying_ = false;
}

void ChangeGraph::flush_held() {
  Held& held = *held_;
  const std::size_t n = held.num_ops.size();
  if (n == 0) return;
  // The value of change k of the run in a list of the few that have one.
  const auto sparse = [](const auto& list, std::size_t k) {
    const auto it = std::ranges::lower_bound(list, k, {}, [](const auto& e) { return e.first; });
    using V = typename std::decay_t<decltype(list)>::value_type::second_type;
    return it != list.end() && it->first == k ? std::optional<V>(it->second) : std::nullopt;
  };
  // A column's writer holds each value it is handed until the edit ends:
  // the values go in a slice at a time.
  constexpr std::size_t kSlice = 4096;
  for (std::size_t from = 0; from < n; from += kSlice) {
    const std::size_t to = std::min(n, from + kSlice);
    const auto each = std::views::iota(from, to);
    num_ops_.splice(num_ops_.len(), 0, each | std::views::transform([&](std::size_t k) {
                                         return std::optional<std::uint64_t>(held.num_ops[k]);
                                       }));
    timestamps_.splice(timestamps_.len(), 0,
                       each | std::views::transform([&](std::size_t k) {
                         return std::optional<std::int64_t>(held.timestamps[k]);
                       }));
    messages_.splice(messages_.len(), 0, each | std::views::transform([&](std::size_t k) {
                                           return sparse(held.messages, k);
                                         }));
    extra_bytes_meta_.splice(extra_bytes_meta_.len(), 0,
                             each | std::views::transform([&](std::size_t k) {
                               const std::uint64_t len = sparse(held.extra_lengths, k).value_or(0);
                               return std::optional<ValueMeta>(ValueMeta((len << 4) | 7));
                             }));
  }
  held.num_ops.clear();
  held.timestamps.clear();
  held.messages.clear();
  held.extra_lengths.clear();
}

void ChangeGraph::add_head(NodeIdx node) {
  if (head_.size() <= node) head_.resize(static_cast<std::size_t>(node) + 1, false);
  head_[node] = true;
  ++head_count_;
  head_list_.push_back(node);
  // Former heads dropped once they outnumber the heads: each entry is
  // passed over a bounded number of times.
  if (head_list_.size() >= 2 * head_count_ + 64) {
    std::erase_if(head_list_, [this](NodeIdx n) { return !head_[n]; });
  }
}

void ChangeGraph::index_loose_heads() {
  head_.resize(len(), false);
  std::vector<types::ChangeHash> loose;
  for (const types::ChangeHash& h : loose_heads_) {
    if (const std::optional<NodeIdx> n = node(h)) {
      if (!head_[*n]) add_head(*n);
    } else {
      loose.push_back(h);
    }
  }
  loose_heads_ = std::move(loose);
}

std::vector<types::ChangeHash> ChangeGraph::heads() const {
  std::vector<types::ChangeHash> out;
  out.reserve(head_count_ + loose_heads_.size());
  for (const NodeIdx n : head_list_) {
    if (head_[n]) out.push_back(hashes_[n]);
  }
  std::ranges::sort(out);
  if (!loose_heads_.empty()) {
    const auto mid = static_cast<std::ptrdiff_t>(out.size());
    out.insert(out.end(), loose_heads_.begin(), loose_heads_.end());
    std::inplace_merge(out.begin(), out.begin() + mid, out.end());
  }
  return out;
}

void ChangeGraph::index_by_seq() {
  // Each actor's list sized first: one allocation each.
  std::vector<std::uint32_t> per_actor(seq_index_.size(), 0);
  for (const std::uint32_t a : actors_) ++per_actor[a];
  for (std::size_t a = 0; a < per_actor.size(); ++a) {
    ULNO_ASSERT(seq_index_[a].empty(), "a change graph's nodes are indexed by seq once");
    seq_index_[a].reserve(per_actor[a]);
  }
  for (std::size_t i = 0; i < actors_.size(); ++i)
    seq_index_[actors_[i]].push_back(static_cast<NodeIdx>(i));
}

void ChangeGraph::materialize_author() {
  if (!one_author_) return;
  const std::size_t n = implied_len_;
  actors_.assign(n, *one_author_);
  seq_.resize(n);
  for (std::size_t i = 0; i < n; ++i) seq_[i] = static_cast<std::uint32_t>(i + 1);
  one_author_.reset();
  implied_len_ = 0;
}

void ChangeGraph::materialize_chain() {
  if (!chain_) return;
  const std::size_t n = len();
  parents_.resize(n);
  edges_.resize(n > 0 ? n - 1 : 0);
  for (std::size_t i = 0; i < n; ++i) parents_[i] = static_cast<EdgeIdx>(i);
  for (std::size_t i = 1; i < n; ++i) edges_[i - 1] = Edge{static_cast<NodeIdx>(i - 1), 0};
  chain_ = false;
}

void ChangeGraph::release_walk_marks() noexcept {
  std::vector<std::uint32_t>().swap(walk_marks_);
}

void ChangeGraph::insert_actor(std::size_t idx) {
  if (idx != seq_index_.size()) {
    for (std::uint32_t& a : actors_) {
      if (a >= idx) ++a;
    }
  }
  ULNO_ASSERT(idx <= seq_index_.size(), "assertion failed: index <= len");
  clock_cache_.insert_actor(idx);
  seq_index_.insert(seq_index_.begin() + static_cast<std::ptrdiff_t>(idx), std::vector<NodeIdx>{});
}

void ChangeGraph::insert_actors(std::span<const std::size_t> at) {
  if (at.size() <= 1) {
    for (const std::size_t idx : at) insert_actor(idx);
    return;
  }
  // Each actor's index once the new ones are in: the places `at` names are
  // theirs, the others the stored actors' in order.
  const std::size_t before = seq_index_.size();
  std::vector<std::uint32_t> moved(before);
  std::size_t k = 0;
  std::size_t pos = 0;
  for (std::size_t a = 0; a < before; ++a, ++pos) {
    for (; k < at.size() && at[k] == pos; ++k) ++pos;
    moved[a] = static_cast<std::uint32_t>(pos);
  }
  for (; k < at.size() && at[k] == pos; ++k) ++pos;
  ULNO_ASSERT(k == at.size(), "assertion failed: index <= len");
  for (std::uint32_t& a : actors_) a = moved[a];
  clock_cache_.renumber_actors(moved);
  std::vector<std::vector<NodeIdx>> index(pos);
  for (std::size_t a = 0; a < before; ++a) index[moved[a]] = std::move(seq_index_[a]);
  seq_index_ = std::move(index);
}

void ChangeGraph::remove_actor(std::size_t idx) {
  // Every cached clock has one entry per actor of the table.
  ULNO_ASSERT(clock_cache_.empty() || idx < seq_index_.size(), "assertion failed: index < len");
  for (std::uint32_t& a : actors_) {
    if (a > idx) --a;
  }
  if (idx < seq_index_.size()) {
    ULNO_ASSERT(seq_index_[idx].empty(), "assertion failed: self.seq_index[idx].is_empty()");
    seq_index_.erase(seq_index_.begin() + static_cast<std::ptrdiff_t>(idx));
  }
  clock_cache_.remove_actor(idx);
}

const types::ChangeHash& ChangeGraph::hash(NodeIdx node) const {
  ULNO_ASSERT(node < hashes_.size(), "change graph has no hash for the node");
  return hashes_[node];
}

std::optional<NodeIdx> ChangeGraph::node(const types::ChangeHash& h) const {
  return nodes_by_hash_.find(h, hashes_);
}

std::vector<NodeIdx> ChangeGraph::deps(NodeIdx node) const {
  ULNO_ASSERT(node < len() && (chain_ || node < parents_.size()), "change graph has no such node");
  std::vector<NodeIdx> out;
  for_each_dep(node, [&out](NodeIdx d) { out.push_back(d); });
  return out;
}

std::string ChangeGraph::debug() const {
  const auto num = [](auto v) { return std::to_string(v); };
  const auto node_idx = [](NodeIdx n) { return "NodeIdx(" + std::to_string(n) + ")"; };
  std::vector<types::ChangeHash> by_hash(hashes_.begin(), hashes_.end());
  std::sort(by_hash.begin(), by_hash.end());
  std::vector<NodeIdx> cached;
  for (const auto& [n, c] : clock_cache_) cached.push_back(n);
  std::sort(cached.begin(), cached.end());

  std::string out = "ChangeGraph { edges: " + list(edges_, [](const Edge& e) { return e.debug(); });
  out += ", hashes: " + list(hashes_, [](const types::ChangeHash& h) { return h.debug(); });
  out += ", actors: " + list(actors_, num);
  out += ", parents: " + list(parents_, some_edge);
  out += ", seq: " + list(seq_, num);
  out += ", max_ops: " + list(max_ops_, num);
  out += ", max_op: " + num(max_op_);
  out += ", num_ops: " + column_debug(num_ops_);
  out += ", timestamps: " + column_debug(timestamps_);
  out += ", messages: " + column_debug(messages_);
  out += ", extra_bytes_meta: " + column_debug(extra_bytes_meta_);
  out += ", extra_bytes_raw: " + list(extra_bytes_raw_, num);
  out +=
      ", heads: {" + list(heads(), [](const types::ChangeHash& h) { return h.debug(); }).substr(1);
  out.back() = '}';
  out += ", nodes_by_hash: {" + list(by_hash, [&](const types::ChangeHash& h) {
                                  return h.debug() + ": " + node_idx(*node(h));
                                }).substr(1);
  out.back() = '}';
  out += ", clock_cache: {" + list(cached, [&](NodeIdx n) {
                                return node_idx(n) + ": " + cached_clock(n)->debug();
                              }).substr(1);
  out.back() = '}';
  out += ", seq_index: " +
         list(seq_index_, [&](const std::vector<NodeIdx>& l) { return list(l, node_idx); });
  return out + " }";
}

}  // namespace ambrel::change_graph
