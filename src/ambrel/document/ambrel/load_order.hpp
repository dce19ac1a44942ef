// The order in which a load's changes go into the history: the third stage
// of a document's load (ambrel/load.cpp has the whole road).
//
// The pending changes are records of the load's batch (storage/load/
// loaded_batch.hpp): those that waited in the document's queue first, then
// the new ones in stored order. Each goes through three steps:
//   keep     a new change the history holds, or a pending one holds
//            before it (same hash), is dropped; one that takes the seq of
//            a change of its author already in the history or pending,
//            under another hash, is DuplicateSeqNumber
//   waits    a kept change waits for each dependency the history lacks
//            (another kept change, or nothing known: a wait that never
//            ends), and for its author's previous change (seq - 1) when
//            the history lacks that one: the history takes an author's
//            changes in seq order
//   release  changes waiting on nothing go first, in pending order; each
//            released change releases those whose last wait it was, first
//            in first out. What is never released is left waiting.
// Most loads are one chain (each change waits on the one before alone, the
// first on nothing): that is found before any list of waits is made, and
// the changes then go in their pending order.
//
// Example: pending [a, b, c], where c depends on a hash no chunk holds and
// b on c: a is released, b and c are left waiting.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "ambrel/changes/change_graph.hpp"
#include "ambrel/changes/storage/load/loaded_batch.hpp"
#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/values/error.hpp"

namespace ambrel::load_order {

struct Order {
  std::vector<std::uint32_t> order;    // records, in the order they go
  std::vector<std::uint32_t> waiting;  // records left waiting, in pending order
  // The changes go in their own record order, none dropped, none from the
  // queue, each depending on no change of the batch but the one before:
  // the batch application may then give back each change's record as it
  // goes (apply_loaded_batch's in_turn).
  bool in_turn = false;
};

// The order of `pending` (records of `batch`; the first `queued` of them
// came from the document's queue and are kept as they are) against the
// history `graph` and the actor table of `set`. Errors:
// DuplicateSeqNumber, and Cancelled once the process's cancel flag is
// raised (polled every few thousand changes).
std::expected<Order, error::AmbrelError> order_changes(const storage::load::LoadedBatch& batch,
                                                       std::vector<std::uint32_t> pending,
                                                       std::size_t queued,
                                                       const change_graph::ChangeGraph& graph,
                                                       const op_set2::op_set::OpSet& set);

}  // namespace ambrel::load_order
