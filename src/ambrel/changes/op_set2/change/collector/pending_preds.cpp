// The walk's pending predecessors.
#include "ambrel/changes/op_set2/change/collector/pending_preds.hpp"

#include <utility>

#include "ambrel/operations/op_set2/op_set.hpp"

namespace ambrel::op_set2::change::collector {

std::size_t PendingPreds::find(OpId id) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = op_set::IdHash{}(id)&mask;
  while (slots_[i].used && slots_[i].key != id) i = (i + 1) & mask;
  return i;
}

void PendingPreds::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  for (std::size_t& s : order_) {
    const std::size_t at = find(old[s].key);
    slots_[at] = old[s];
    s = at;
  }
}

void PendingPreds::add(OpId succ, OpId pred) {
  if ((order_.size() + 1) * 2 > slots_.size()) grow();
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
  for (const std::size_t s : order_) slots_[s] = Slot{};
  order_.clear();
  nodes_.clear();
  live_ = 0;
}

}  // namespace ambrel::op_set2::change::collector
