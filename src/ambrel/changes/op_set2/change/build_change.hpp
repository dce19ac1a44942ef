// build_change: the change chunk of a local transaction's operations. The
// operations are encoded into the change's operation columns in the order
// the transaction made them (op i has counter start_op + i), with the
// change collector's column encoder (collector/op_columns.hpp), and the
// chunk is written by write_chunk (chunk_writer.hpp), the writer the
// collector uses: a change committed here and rebuilt later by the
// collector from a saved document has the same bytes and hash.
//
// The change's actors: the author is 0, the other actors the operations
// name (objects, elements, preds) 1, 2, ... in ascending table order
// (actor_mapper.hpp). Without operations the start op is max op + 1, every
// column is empty and no other actor is listed.
#pragma once

#include <span>

#include "ambrel/changes/change_graph.hpp"
#include "ambrel/values/op_set2/change/collector.hpp"
#include "ambrel/operations/op_set2/op/tx_op.hpp"
#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::change {

// The change of `ops` with `meta` (deps as node indexes of `graph`, the
// author as an index into `actors`; start op and builder unused).
// REQUIRES (broken invariants otherwise): meta.actor < actors.size(); every
// actor an op names is in `actors`; every dep is a node of `graph`; ops'
// counters run on from start op 1 or later, and without ops max op + 1 is
// not 0.
storage::change::Change build_change(std::span<const op::TxOp> ops,
                                     const collector::BuildChangeMetadata& meta,
                                     const change_graph::ChangeGraph& graph,
                                     std::span<const ambrel::types::ActorId> actors);

}  // namespace ambrel::op_set2::change
