// The walk's pending predecessors: for each successor id registered in the
// current op group, the ids of the rows that named it, in the order they
// were registered. A row takes its own entry out as its pred list; the
// entries left when the group ends are deletes, which no row carries.
//
// An open-addressing table over a flat list of pred nodes, both cleared
// (not released) at every group's end, and whenever every entry so far has
// been taken, so the walk allocates only while a group has more entries
// waiting at once than any before it. A cancel raised while the table
// grows empties it (the walk that uses it is then stopping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ambrel/values/op_set2/op/op_builder.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::op_set2::change::collector {

using ambrel::types::OpId;

class PendingPreds {
 public:
  bool empty() const noexcept { return live_ == 0; }

  // Registers `pred` as a predecessor of `succ`.
  void add(OpId succ, OpId pred);

  // Moves the preds registered under `id` into `out` (in registration
  // order) and forgets them; out is left alone when there are none.
  void take(OpId id, op::PredList& out);

  // Calls f(succ, preds) for each entry not taken, in the order the entries
  // were first registered, then empties the table.
  template <class F>
  void drain(F&& f) {
    // Most groups register nothing (a text's inserts, one group each).
    if (order_.empty()) return;
    op::PredList preds;
    for (const std::size_t s : order_) {
      Slot& slot = slots_[s];
      if (!slot.taken) {
        preds.clear();
        collect(slot, preds);
        f(slot.key, preds);
      }
    }
    clear();
  }

  // Empties the table, keeping its room.
  void clear();

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  struct Slot {
    OpId key;
    std::size_t first = kNone;  // into nodes_
    std::size_t last = kNone;
    bool used = false;
    bool taken = false;
  };
  struct Node {
    OpId pred;
    std::size_t next = kNone;
  };

  std::size_t find(OpId id) const;
  void grow();
  void collect(const Slot& slot, op::PredList& out) const;

  std::vector<Slot> slots_;         // capacity a power of two, at most half used
  std::vector<Node> nodes_;         // every pred registered in the group
  std::vector<std::size_t> order_;  // used slots, in registration order
  std::size_t live_ = 0;            // entries not taken
};

}  // namespace ambrel::op_set2::change::collector
