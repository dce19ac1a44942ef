// A change graph loaded from the change columns of a document chunk, before
// the changes themselves are rebuilt: the stored metadata of every change,
// read straight from the columns, and walked change by change.
//
// Change columns (word: content; entry i of each belongs to change i):
//   01 Actor         author's index in the actor table (null: 0)
//   03 DeltaInteger  sequence number
//   13 DeltaInteger  counter of the change's last op
//   23 DeltaInteger  time
//   35 String        message (null: none)
//   40 Group         number of dependencies (run-length unsigned)
//   43 DeltaInteger  dependencies: change indexes, every change's list back
//                    to back
//   56 ValueMetadata byte length of the extra bytes (length << 4 | type)
//   57 Value         the extra bytes of every change back to back
// In the sequence, last-op and dependency columns a null, a negative value
// or one above 2^32 - 1 reads as 0. A missing column reads as empty. The
// number of changes is the number of actor entries. A change's op count is
// not stored: it is its last op minus the greatest last op among its
// dependencies (its whole last op without dependencies).
// Example, two changes by actor 0, the second depending on the first, last
// ops 5 and 9, times 0, no messages, no extra bytes:
//   01: 02 00      03: 02 01      13: 7E 05 04   23: 02 00
//   40: 7E 00 01   43: 7F 00      56: 02 07
// gives op counts 5 and 4, start ops 1 and 6.
//
// Such a history, where every change but the first depends on the one
// before alone, is one chain: its graph keeps no edges until finalize
// (ChangeGraph::edges() and parents() are empty until then), so that a long
// single-author history does not hold 12 bytes a change for them while its
// changes are rebuilt. Likewise a history whose changes are all by one
// author, with sequence numbers 1, 2, ... in order, keeps no authors or
// sequence numbers until finalize (ChangeGraph::actors() and seq() are
// empty until then; len() counts its changes all along).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "ambrel/changes/change_graph.hpp"
#include "ambrel/storage_format/change.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/storage_format/storage/document/reconstruct_error.hpp"
#include "ambrel/values/op_set2/change/collector.hpp"
#include "tressel/column_iter.hpp"

namespace ambrel::change_graph {

using op_set2::change::collector::BuildChangeMetadata;
using storage::document::ReconstructError;

class ChangeIter;

class ChangeGraphCols {
 public:
  // Decodes the change columns of `doc` into a graph whose hashes are not
  // known yet (hashes, the hash index, the clock cache and each actor's
  // list of nodes stay empty until finalize; the heads are the chunk's
  // stored ones). Errors (ReconstructError):
  //   PackErr              a column that does not decode, or a time,
  //                        message or extra-bytes metadata column whose
  //                        length is not the number of changes; a
  //                        dependency that is not the index of a change
  //   InvalidActorId       an author index not in the actor table
  //   InvalidColumnLength  a last-op, sequence or dependency-count column
  //                        whose length is not the number of changes, a
  //                        dependency column shorter than the counts say,
  //                        an extra-bytes metadata entry that is null (56),
  //                        or lengths that run past the extra bytes (57)
  //   InvalidMaxOp         a last op below one of its dependencies'
  //   OutOfMemory          more changes and dependencies than the load
  //                        budget allows for the chunk's size, found before
  //                        anything is kept for them
  // A dependency on the change itself or on a later one is not an error
  // here (first_late_dependency); the change collector refuses it.
  static std::expected<ChangeGraphCols, ReconstructError> load(
      const storage::document::Document& doc);

  std::size_t len() const noexcept { return graph_.len(); }
  const ChangeGraph& graph() const noexcept { return graph_; }
  // The first change that lists itself or a later change among its
  // dependencies, if any.
  std::optional<NodeIdx> first_late_dependency() const noexcept { return late_dep_; }

  // The stored changes in node order. The iterator and its records borrow
  // from this graph (messages and extra bytes are views into it).
  ChangeIter iter() const;

  // The graph with the rebuilt changes' hashes filled in and indexed, and
  // the clock of every 16th node cached (fewer once the process's cancel
  // flag is raised: the cache only saves walks).
  // REQUIRES: `changes` are the rebuilt changes, one per node in node order;
  // no change depends on itself or a later one (first_late_dependency() is
  // none: the collector refuses such a document before it gets here).
  ChangeGraph finalize(std::span<const change::Change> changes) &&;
  // The same from the changes' hashes alone, taken over as the graph's.
  // REQUIRES: `hashes` are the rebuilt changes' hashes, one per node in
  // node order; no change depends on itself or a later one.
  ChangeGraph finalize(std::vector<types::ChangeHash> hashes) &&;

  // Caches the clocks finalize caches (every 16th node's), which need the
  // edges and not the hashes, ahead of it: it may run on another thread
  // while the changes are rebuilt, as it touches nothing they read.
  // Without effect when a change depends on itself or a later one; stops
  // early once the process's cancel flag is raised (platform/cancel.hpp).
  void cache_clocks();

 private:
  explicit ChangeGraphCols(ChangeGraph g) : graph_(std::move(g)) {}
  ChangeGraph graph_;
  std::optional<NodeIdx> late_dep_;
};

class ChangeIter {
 public:
  // The next change's record (its dependencies as node indexes, its extra
  // bytes and message borrowed from the graph, the collector's counter 0);
  // none after the last.
  std::optional<BuildChangeMetadata> next();
  // The same written over every field of `out` (its buffers reused):
  // whether there was one. Without one, `out` is left as it was.
  bool next_into(BuildChangeMetadata& out);

 private:
  friend class ChangeGraphCols;
  explicit ChangeIter(const ChangeGraph& g);

  const ChangeGraph* graph_;
  NodeIdx next_ = 0;
  tressel::column_iter::ColumnDataIter<tressel::rle::UintCursor> num_ops_;
  tressel::column_iter::ColumnDataIter<tressel::delta::DeltaCursor> timestamps_;
  tressel::column_iter::ColumnDataIter<tressel::rle::StrCursor> messages_;
  tressel::column_iter::ColumnDataIter<MetaCursor> extra_meta_;
  std::uint64_t extra_at_ = 0;  // where the next extra bytes start
};

}  // namespace ambrel::change_graph
