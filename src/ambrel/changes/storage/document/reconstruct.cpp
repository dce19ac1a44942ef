// Rebuilding a document chunk's parts: the operation set and the change
// graph loaded from their columns, one walk over the rows that builds the
// indexes and sorts every op into its change, the changes written and
// hashed, the heads checked.
#include "ambrel/changes/storage/document/reconstruct.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "ambrel/changes/change_graph/cols.hpp"
#include "ambrel/changes/op_set2/change/collector/change_collector.hpp"
#include "ambrel/operations/op_set2/op_set/index.hpp"
#include "ambrel/operations/op_set2/op_set/load.hpp"
#include "base/joined_thread.hpp"
#include "platform/cancel.hpp"
#include "platform/cpus.hpp"

namespace ambrel::storage::document {

namespace {

using op_set2::change::collector::ChangeCollector;
using op_set2::change::collector::CollectedHashes;
using op_set2::op_set::OpSet;
using op_set2::op_set::op_iter::ReadOpError;

// Histories of at least this many changes have their clocks cached on
// another thread while the changes are rebuilt.
constexpr std::size_t kClocksAsideFrom = 8192;

// The parts both reconstructions start from.
struct Loaded {
  OpSet set;
  change_graph::ChangeGraphCols graph;
};

std::expected<Loaded, ReconstructError> load(const Document& doc, types::TextEncoding encoding) {
  auto set = op_set2::op_set::load_columns(doc, encoding);
  if (!set) return std::unexpected(std::move(set).error());
  auto graph = change_graph::ChangeGraphCols::load(doc);
  if (!graph) return std::unexpected(std::move(graph).error());
  return Loaded{std::move(*set), std::move(*graph)};
}

std::expected<ChangeCollector, ReconstructError> collector(const Loaded& l) {
  auto c = ChangeCollector::try_new(l.graph, l.set);
  if (!c) return std::unexpected(ReconstructError::out_of_memory());
  return std::move(*c);
}

// The walk's outcome: its row error, or an op no change chunk can hold.
std::expected<void, ReconstructError> walked(std::expected<void, ReadOpError> w,
                                             const ChangeCollector& c) {
  if (!w) return std::unexpected(ReconstructError(std::move(w).error()));
  if (c.non_numeric_inc())
    return std::unexpected(ReconstructError(InvalidOpType{InvalidOpType::Kind::NonNumericInc}));
  return {};
}

}  // namespace

std::expected<ReconstructedParts, ReconstructError> reconstruct_parts(
    const Document& doc, load::VerificationMode mode, types::TextEncoding encoding) {
  auto loaded = load(doc, encoding);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  OpSet& set = loaded->set;
  // The change graph's clocks are cached on another thread meanwhile,
  // when the history is long enough to repay it; it is joined before the
  // graph is finished, or when the load fails. What that thread throws (an
  // allocation failure) is thrown again here, after the join, as if this
  // thread had failed to allocate.
  ulno::base::JoinedThread clocks;
  if (loaded->graph.len() >= kClocksAsideFrom && ulno::platform::usable_cpus() > 1) {
    try {
      clocks = ulno::base::JoinedThread([&graph = loaded->graph] { graph.cache_clocks(); });
    } catch (const std::system_error&) {
      // No thread to be had: finalize caches them.
    }
  }
  op_set2::op_set::index::IndexBuilder builder(encoding);
  if (!builder.reserve_objects(set.cols())) return std::unexpected(ReadOpError::cancelled());
  // The document needs only the changes' hashes; the changes themselves
  // are rebuilt again only to report mismatching heads.
  CollectedHashes collected;
  {
    auto c = collector(*loaded);
    if (!c) return std::unexpected(std::move(c).error());
    op_set2::change::collector::IndexedChangeCollector indexed(*c, builder);
    if (auto w = walked(indexed.process_ops(set), *c); !w) return std::unexpected(w.error());
    auto done = std::move(*c).collect_hashes();
    if (!done) return std::unexpected(ReconstructError(done.error()));
    collected = std::move(*done);
  }
  if (mode == load::VerificationMode::Check && !std::ranges::equal(doc.heads(), collected.heads)) {
    auto changes = reconstruct_changes(doc, encoding);
    return std::unexpected(ReconstructError(MismatchedHeads{
        changes ? std::move(*changes) : std::vector<ambrel::change::Change>{},
        std::set(doc.heads().begin(), doc.heads().end()), std::move(collected.heads)}));
  }
  if (auto installed = set.set_indexes(std::move(builder)); !installed)
    return std::unexpected(ReconstructError(std::move(installed).error()));
  clocks.rethrow_failure();
  change_graph::ChangeGraph graph = std::move(loaded->graph).finalize(std::move(collected.hashes));
  // Finishing the graph stops caching clocks on a cancel; the load stops
  // here rather than go on with the rest uncached.
  if (ulno::platform::cancel_requested())
    return std::unexpected(ReconstructError(ReadOpError::cancelled()));
  return ReconstructedParts{std::move(set), std::move(graph)};
}

std::expected<std::vector<ambrel::change::Change>, ReconstructError> reconstruct_changes(
    const Document& doc, types::TextEncoding encoding) {
  auto loaded = load(doc, encoding);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  auto c = collector(*loaded);
  if (!c) return std::unexpected(std::move(c).error());
  if (auto w = walked(c->process_ops(loaded->set), *c); !w) return std::unexpected(w.error());
  auto done = std::move(*c).collect();
  if (!done) return std::unexpected(ReconstructError(done.error()));
  return std::move(done->changes);
}

}  // namespace ambrel::storage::document
