// Loading a change graph from a document chunk's change columns, walking
// its stored changes, and finishing it with the rebuilt changes' hashes.
#include "ambrel/changes/change_graph/cols.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/storage_format/storage/load_budget.hpp"
#include "base/checked.hpp"
#include "base/invariant.hpp"
#include "platform/cancel.hpp"
#include "tressel/run_iter.hpp"

namespace ambrel::change_graph {

namespace {

using op_set2::types::ActorIdx;
using storage::columns::ColumnSpec;
using storage::columns::ColumnType;
using tressel::pack::Bytes;
using tressel::pack::PackError;
using ActorCursor = tressel::rle::RleCursor<ActorIdx, 64>;
using Delta = tressel::delta::DeltaCursor;

constexpr ColumnSpec kActor = ColumnSpec::make(0, ColumnType::Actor);
constexpr ColumnSpec kSeq = ColumnSpec::make(0, ColumnType::DeltaInteger);
constexpr ColumnSpec kMaxOp = ColumnSpec::make(1, ColumnType::DeltaInteger);
constexpr ColumnSpec kTime = ColumnSpec::make(2, ColumnType::DeltaInteger);
constexpr ColumnSpec kMessage = ColumnSpec::make(3, ColumnType::String);
constexpr ColumnSpec kDepCount = ColumnSpec::make(4, ColumnType::Group);
constexpr ColumnSpec kDeps = ColumnSpec::make(4, ColumnType::DeltaInteger);
constexpr ColumnSpec kExtraMeta = ColumnSpec::make(5, ColumnType::ValueMetadata);
constexpr ColumnSpec kExtra = ColumnSpec::make(5, ColumnType::Value);

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  return ulno::base::checked_mul(a, b).value_or(UINT64_MAX);
}
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return ulno::base::checked_add(a, b).value_or(UINT64_MAX);
}

// Changes and dependencies claimed by their columns' runs, refused before
// they are expanded when they could never fit a note's ceiling at the least
// a document's load holds for them (storage/load_budget.hpp).
struct Budget {
  bool allows(std::uint64_t changes, std::uint64_t deps) const {
    return storage::load_budget::could_fit(storage::load_budget::kDocumentRoad,
                                           {.ops = 0, .changes = changes, .entries = deps});
  }
};

// The bytes of the column stored under exactly `spec`; none when absent.
Bytes column_bytes(const storage::document::Document& doc, ColumnSpec spec) {
  const Bytes data = doc.change_data();
  for (const auto& c : doc.change_columns()) {
    if (c.spec != spec) continue;
    // The document's layout check keeps every range inside the data.
    ULNO_ASSERT(c.data.start <= c.data.end && c.data.end <= data.size(),
                "change column range outside the change data");
    return data.subspan(static_cast<std::size_t>(c.data.start),
                        static_cast<std::size_t>(c.data.size()));
  }
  return {};
}

// A stored number that must fit 32 bits: anything else reads as 0.
std::uint32_t u32_or_zero(const std::optional<std::int64_t>& v) {
  return v && *v >= 0 && *v <= 0xffffffffLL ? static_cast<std::uint32_t>(*v) : 0;
}

// The author column, one index per change; nulls read as 0. Runs are
// priced before they are expanded.
std::expected<std::vector<std::uint32_t>, ReconstructError> load_actors(Bytes bytes,
                                                                        const Budget& budget) {
  std::vector<std::uint32_t> out;
  ActorCursor c;
  for (;;) {
    auto run = c.try_next(bytes);
    if (!run) return std::unexpected(ReconstructError(run.error()));
    if (!*run) return out;
    const std::uint64_t count = (*run)->count;
    if (!budget.allows(add_sat(out.size(), count), 0)) {
      return std::unexpected(ReconstructError::out_of_memory());
    }
    const std::uint32_t v = (*run)->value ? (*run)->value->v : 0;
    out.insert(out.end(), static_cast<std::size_t>(count), v);
  }
}

// A delta column of 32-bit numbers: its first `keep` entries, and how many
// entries it has in all (saturating; every run is decoded, kept or not).
struct Numbers {
  std::vector<std::uint32_t> kept;
  std::uint64_t total = 0;
};

std::expected<Numbers, ReconstructError> load_numbers(Bytes bytes, std::uint64_t keep) {
  Numbers out;
  // `keep` is the number of changes, already priced against the budget.
  out.kept.reserve(static_cast<std::size_t>(keep));
  Delta c;
  for (;;) {
    auto run = c.try_next(bytes);
    if (!run) return std::unexpected(ReconstructError(run.error()));
    if (!*run) return out;
    const tressel::Run<std::int64_t>& r = **run;
    const std::uint64_t room = keep - out.kept.size();
    const std::uint64_t take = std::min(room, r.count);
    for (std::uint64_t k = 0; k < take; ++k) {
      const tressel::Run<std::int64_t> rest{r.count - 1 - k, r.value};
      out.kept.push_back(u32_or_zero(Delta::item(rest, c)));
    }
    out.total = add_sat(out.total, r.count);
  }
}

// The number of dependencies the first `n` entries of the dependency-count
// column give (each read as the loop below reads it), when the budget
// allows them; else, or when the column does not decode, 0. Errors are
// left to that loop, which meets them in its own order.
std::uint64_t dependencies_to_reserve(Bytes count_bytes, std::uint64_t n, const Budget& budget) {
  tressel::rle::UintCursor counts;
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  while (entries < n) {
    auto run = counts.try_next(count_bytes);
    if (!run) return 0;
    if (!*run) break;
    const std::optional<std::uint64_t> stored = (*run)->value;
    const std::uint64_t c = stored && *stored <= 0xffffffffu ? *stored : 0;
    const std::uint64_t k = std::min((*run)->count, n - entries);
    entries += k;
    total = add_sat(total, mul_sat(k, c));
  }
  return budget.allows(n, total) ? total : 0;
}

template <class Column>
std::expected<Column, ReconstructError> load_column(Bytes bytes, std::uint64_t n) {
  auto col = Column::load_unless_empty(bytes, n);
  if (!col) return std::unexpected(ReconstructError(col.error()));
  return std::move(*col);
}

}  // namespace

std::expected<ChangeGraphCols, ReconstructError> ChangeGraphCols::load(
    const storage::document::Document& doc) {
  const Budget budget;
  ChangeGraph g(doc.actors().size());

  auto actors = load_actors(column_bytes(doc, kActor), budget);
  if (!actors) return std::unexpected(std::move(actors).error());
  g.actors_ = std::move(*actors);
  const std::uint64_t n = g.actors_.size();

  auto max_ops = load_numbers(column_bytes(doc, kMaxOp), n);
  if (!max_ops) return std::unexpected(std::move(max_ops).error());
  g.max_ops_ = std::move(max_ops->kept);
  for (std::uint32_t m : g.max_ops_) g.max_op_ = std::max(g.max_op_, m);

  auto seq = load_numbers(column_bytes(doc, kSeq), n);
  if (!seq) return std::unexpected(std::move(seq).error());
  g.seq_ = std::move(seq->kept);

  if (n > 0) {
    const std::uint32_t greatest = *std::max_element(g.actors_.begin(), g.actors_.end());
    if (greatest >= doc.actors().size()) {
      return std::unexpected(ReconstructError::invalid_actor_id(greatest));
    }
  }

  auto times = load_column<TimeColumn>(column_bytes(doc, kTime), n);
  if (!times) return std::unexpected(std::move(times).error());
  g.timestamps_ = std::move(*times);
  auto messages = load_column<MessageColumn>(column_bytes(doc, kMessage), n);
  if (!messages) return std::unexpected(std::move(messages).error());
  g.messages_ = std::move(*messages);
  auto metas = load_column<ExtraMetaColumn>(column_bytes(doc, kExtraMeta), n);
  if (!metas) return std::unexpected(std::move(metas).error());
  g.extra_bytes_meta_ = std::move(*metas);

  if (max_ops->total != n) return std::unexpected(ReconstructError::invalid_column_length(kMaxOp));
  if (seq->total != n) return std::unexpected(ReconstructError::invalid_column_length(kSeq));

  // The dependency counts and the dependencies, in one pass. A count entry
  // past the last change is as wrong as a missing one; a dependency must
  // name a change.
  std::optional<NodeIdx> late;
  bool chain = true;  // every change but the first on the one before alone
  std::vector<std::uint64_t> op_counts;
  op_counts.reserve(static_cast<std::size_t>(n));
  g.parents_.reserve(static_cast<std::size_t>(n));
  tressel::run_iter::CursorIter<Delta> deps(column_bytes(doc, kDeps));
  tressel::rle::UintCursor counts;
  const Bytes count_bytes = column_bytes(doc, kDepCount);
  g.edges_.reserve(static_cast<std::size_t>(dependencies_to_reserve(count_bytes, n, budget)));
  for (;;) {
    auto run = counts.try_next(count_bytes);
    if (!run) return std::unexpected(ReconstructError(run.error()));
    if (!*run) break;
    const std::optional<std::uint64_t> stored = (*run)->value;
    const std::uint64_t c = stored && *stored <= 0xffffffffu ? *stored : 0;
    for (std::uint64_t k = 0; k < (*run)->count; ++k) {
      const std::size_t i = g.parents_.size();
      if (i >= n) return std::unexpected(ReconstructError::invalid_column_length(kDepCount));
      if (c != (i == 0 ? 0 : 1)) chain = false;
      if (c == 0) {
        g.parents_.push_back(0);
        op_counts.push_back(g.max_ops_[i]);
        continue;
      }
      if (!budget.allows(n, add_sat(g.edges_.size(), c))) {
        return std::unexpected(ReconstructError::out_of_memory());
      }
      g.parents_.push_back(static_cast<EdgeIdx>(g.edges_.size() + 1));
      std::uint32_t m = 0;
      for (std::uint64_t j = 0; j < c; ++j) {
        auto item = deps.next();
        if (!item) return std::unexpected(ReconstructError::invalid_column_length(kDeps));
        if (!*item) return std::unexpected(ReconstructError(item->error()));
        const std::uint32_t d = u32_or_zero(**item);
        if (d >= n) {
          return std::unexpected(ReconstructError(
              PackError::invalid_value("dependency " + std::to_string(d) + " of a document with " +
                                       std::to_string(n) + " changes")));
        }
        if (d >= i && !late) late = static_cast<NodeIdx>(i);
        if (d + 1 != i) chain = false;
        m = std::max(m, g.max_ops_[d]);
        const EdgeIdx next = j + 1 < c ? static_cast<EdgeIdx>(g.edges_.size() + 2) : 0;
        g.edges_.push_back(Edge{d, next});
      }
      if (g.max_ops_[i] < m) return std::unexpected(ReconstructError::invalid_max_op());
      op_counts.push_back(g.max_ops_[i] - m);
    }
  }
  g.num_ops_ = NumOpsColumn::from_iter(op_counts);
  g.loose_heads_.assign(doc.heads().begin(), doc.heads().end());
  std::ranges::sort(g.loose_heads_);
  g.loose_heads_.erase(std::ranges::unique(g.loose_heads_).begin(), g.loose_heads_.end());
  if (g.parents_.size() != n) {
    return std::unexpected(ReconstructError::invalid_column_length(kDepCount));
  }
  if (chain) {
    // One chain: its edges are implied until finalize writes them out.
    std::vector<EdgeIdx>().swap(g.parents_);
    std::vector<Edge>().swap(g.edges_);
    g.chain_ = true;
  }
  const Bytes extra = column_bytes(doc, kExtra);
  g.extra_bytes_raw_.assign(extra.begin(), extra.end());

  // Every change's extra bytes must lie in the extra-bytes column, so that
  // walking the changes can never meet a null length or run past it.
  std::uint64_t extra_len = 0;
  auto metas_it = g.extra_bytes_meta_.iter();
  while (auto meta = metas_it.next()) {
    if (!*meta) return std::unexpected(ReconstructError::invalid_column_length(kExtraMeta));
    extra_len = add_sat(extra_len, (*meta)->length());
  }
  if (extra_len > extra.size()) {
    return std::unexpected(ReconstructError::invalid_column_length(kExtra));
  }

  // One author's changes numbered 1, 2, ...: their authors and numbers are
  // implied until finalize writes them out.
  if (n > 0 && n < UINT32_MAX) {
    const std::uint32_t a = g.actors_[0];
    bool one = true;
    for (std::size_t i = 0; i < n && one; ++i) one = g.actors_[i] == a && g.seq_[i] == i + 1;
    if (one) {
      std::vector<std::uint32_t>().swap(g.actors_);
      std::vector<std::uint32_t>().swap(g.seq_);
      g.one_author_ = a;
      g.implied_len_ = static_cast<std::size_t>(n);
    }
  }

  ChangeGraphCols out(std::move(g));
  out.late_dep_ = late;
  return out;
}

ChangeIter ChangeGraphCols::iter() const {
  return ChangeIter(graph_);
}

ChangeGraph ChangeGraphCols::finalize(std::span<const change::Change> changes) && {
  std::vector<types::ChangeHash> hashes;
  hashes.reserve(changes.size());
  for (const change::Change& c : changes) hashes.push_back(c.hash());
  return std::move(*this).finalize(std::move(hashes));
}

ChangeGraph ChangeGraphCols::finalize(std::vector<types::ChangeHash> hashes) && {
  ULNO_ASSERT(hashes.size() == graph_.len(), "one rebuilt change per node of the change graph");
  ULNO_ASSERT(!late_dep_, "a change graph whose changes depend on later ones is not finalised");
  ChangeGraph g = std::move(graph_);
  g.materialize_author();
  g.index_by_seq();
  g.materialize_chain();
  g.hashes_ = std::move(hashes);
  g.nodes_by_hash_.reserve(g.hashes_.size(), g.hashes_);
  for (NodeIdx i = 0; i < g.hashes_.size(); ++i) g.nodes_by_hash_.insert(i, g.hashes_);
  g.index_loose_heads();
  g.clock_cache_.reserve(g.len() / 16);
  for (std::size_t i = 15; i < g.len(); i += 16) {
    // A cancelled load stops caching: the cache only saves walks, and the
    // load ends at its next check.
    if (ulno::platform::cancel_due(i / 16)) break;
    if (!g.is_cached(static_cast<NodeIdx>(i))) g.cache_in_turn(static_cast<NodeIdx>(i));
  }
  g.release_walk_marks();
  return g;
}

void ChangeGraphCols::cache_clocks() {
  if (late_dep_) return;
  graph_.clock_cache_.reserve(graph_.len() / 16);
  for (std::size_t i = 15; i < graph_.len(); i += 16) {
    // A cancelled load fails; finalize would cache what is left.
    if (ulno::platform::cancel_requested()) return;
    graph_.cache_in_turn(static_cast<NodeIdx>(i));
  }
  graph_.release_walk_marks();
}

ChangeIter::ChangeIter(const ChangeGraph& g)
    : graph_(&g),
      num_ops_(g.num_ops_.iter()),
      timestamps_(g.timestamps_.iter()),
      messages_(g.messages_.iter()),
      extra_meta_(g.extra_bytes_meta_.iter()) {}

std::optional<BuildChangeMetadata> ChangeIter::next() {
  std::optional<BuildChangeMetadata> out(std::in_place);
  if (!next_into(*out)) out.reset();
  return out;
}

bool ChangeIter::next_into(BuildChangeMetadata& out) {
  const ChangeGraph& g = *graph_;
  const NodeIdx i = next_;
  if (i >= g.len() || (!g.one_author_ && i >= g.seq_.size()) || i >= g.max_ops_.size())
    return false;
  const auto num_ops = num_ops_.next();
  const auto time = timestamps_.next();
  const auto message = messages_.next();
  const auto meta = extra_meta_.next();
  if (!meta) return false;
  // The load refused null lengths and lengths past the extra bytes.
  ULNO_ASSERT(meta->has_value(), "extra bytes metadata is null");
  const std::uint64_t len = (*meta)->length();
  ULNO_ASSERT(
      extra_at_ <= g.extra_bytes_raw_.size() && len <= g.extra_bytes_raw_.size() - extra_at_,
      "extra bytes run past the extra bytes column");

  out.deps.clear();
  g.for_each_dep(i, [&out](NodeIdx d) { out.deps.push_back(d); });
  out.extra_bytes.set_borrowed(std::span<const std::uint8_t>(g.extra_bytes_raw_.data() + extra_at_,
                                                             static_cast<std::size_t>(len)));
  extra_at_ += len;
  if (!message || !*message) {
    out.message.reset();
  } else if (out.message) {
    out.message->set_borrowed(**message);
  } else {
    out.message = op_set2::types::CowStr::borrowed(**message);
  }
  out.actor = g.actor_of(i);
  out.seq = g.seq_of(i);
  out.max_op = g.max_ops_[i];
  out.timestamp = time && *time ? **time : 0;
  const std::uint64_t ops = num_ops && *num_ops ? **num_ops : 0;
  out.start_op = out.max_op - ops + 1;
  out.builder = 0;
  ++next_;
  return true;
}

}  // namespace ambrel::change_graph
