// The walk's pending predecessors.
#include "ambrel/changes/op_set2/change/collector/pending_preds.hpp"

#include <algorithm>
#include <utility>

#include "ambrel/operations/op_set2/op_set.hpp"
#include "platform/cancel.hpp"

namespace ambrel::op_set2::change::collector {

std::size_t PendingPreds::find(OpId id) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = op_set::IdHash{}(id)&mask;
  while (slots_[i].used && slots_[i].key != id) i = (i + 1) & mask;
  return i;
}

void PendingPreds::grow() {
  // Only the entries not taken move, into a table four times their number:
  // a long group whose rows take their entries as they come (each set of a
  // key over the one before) keeps a small table.
  std::vector<Slot> old = std::move(slots_);
  std::size_t size = 16;
  while (size < 4 * (live_ + 1)) size *= 2;
  slots_.assign(size, Slot{});
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    // A table of millions of entries takes a while to move: a cancel
    // empties it instead (the walk stops at its next poll, and nothing it
    // made is kept).
    if (ulno::platform::cancel_due(i)) {
      order_.resize(kept);
      clear();
      return;
    }
    const Slot& s = old[order_[i]];
    if (s.taken) continue;
    const std::size_t at = find(s.key);
    slots_[at] = s;
    order_[kept++] = at;
  }
  order_.resize(kept);
}

void PendingPreds::add(OpId succ, OpId pred) {
  if ((order_.size() + 1) * 2 > slots_.size()) {
    // Every entry so far taken: the table starts over, its nodes too.
    if (live_ == 0 && !slots_.empty()) {
      clear();
    } else {
      grow();
    }
  }
  const std::size_t at = find(succ);
  Slot& slot = slots_[at];
  const std::size_t node = nodes_.size();
  nodes_.push_back(Node{pred});
  if (!slot.used) {
    slot = Slot{succ, node, node, true, false};
    order_.push_back(at);
    ++live_;
    return;
  }
  if (slot.taken) {
    // Registered again after a row took it: a fresh list.
    slot.first = node;
    slot.taken = false;
    ++live_;
  } else {
    nodes_[slot.last].next = node;
  }
  slot.last = node;
}

void PendingPreds::collect(const Slot& slot, op::PredList& out) const {
  for (std::size_t n = slot.first; n != kNone; n = nodes_[n].next) out.push_back(nodes_[n].pred);
}

void PendingPreds::take(OpId id, op::PredList& out) {
  if (live_ == 0) return;
  const std::size_t at = find(id);
  Slot& slot = slots_[at];
  if (!slot.used || slot.taken) return;
  collect(slot, out);
  slot.taken = true;
  --live_;
}

void PendingPreds::clear() {
  if (order_.size() * 4 > slots_.size()) {
    std::fill(slots_.begin(), slots_.end(), Slot{});
  } else {
    for (const std::size_t s : order_) slots_[s] = Slot{};
  }
  order_.clear();
  nodes_.clear();
  live_ = 0;
}

}  // namespace ambrel::op_set2::change::collector
