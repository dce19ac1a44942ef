// The op stores of the change collector.
#include "ambrel/op_set2/change/collector/builder.hpp"

#include <algorithm>
#include <utility>

namespace ambrel::op_set2::change::collector {

namespace {

// Orders the parking heap: the least slot on top.
constexpr auto kLater = [](const auto& a, const auto& b) { return a.slot > b.slot; };

}  // namespace

void ProgressiveEncoder::append(op::OpBuilder&& op) {
  // Only the first op appended sets it, and ops are appended in slot order.
  if (!first_counter_) first_counter_ = op.id.counter();
  cols_.append(op);
  ++next_slot_;
}

ProgressiveEncoder::Parked ProgressiveEncoder::pop() {
  // With `kLater`, pop_heap moves the least slot to the back.
  std::pop_heap(parked_.begin(), parked_.end(), kLater);
  Parked p = std::move(parked_.back());
  parked_.pop_back();
  return p;
}

void ProgressiveEncoder::append_ready() {
  // For example, with `next_slot_` at 3 and two ops parked at slot 3, the first is appended and
  // `next_slot_` becomes 4. The second then has 3 < 4 and is dropped as a duplicate.
  while (!parked_.empty() && parked_.front().slot <= next_slot_) {
    Parked p = pop();
    if (p.slot < next_slot_) {
      duplicate_ = true;  // a second op for a slot already encoded
      continue;
    }
    append(std::move(p.op));
  }
}

void ProgressiveEncoder::add(op::OpBuilder&& op, std::uint64_t slot) {
  // Actors are noted even for ops later rejected as duplicates; `named_` only drops repeats that
  // come back to back.
  op::for_each_named_actor(op, [this](std::uint32_t a) {
    if (named_.empty() || named_.back() != a) named_.push_back(a);
  });
  if (slot < next_slot_) {
    duplicate_ = true;
    return;
  }
  if (slot > next_slot_) {
    parked_.push_back(Parked{slot, std::move(op)});
    std::push_heap(parked_.begin(), parked_.end(), kLater);
    return;
  }
  append(std::move(op));
  append_ready();
}

void ProgressiveEncoder::drain() {
  while (!parked_.empty()) {
    // The gap before the least parked slot never filled: skip it.
    next_slot_ = std::max(next_slot_, parked_.front().slot);
    append_ready();
  }
}

void ChangeBuilder::add(op::OpBuilder&& op, Slots& slots, Encoders& encoders) {
  const std::uint64_t slot = op.id.counter() - start_op;
  // A Taken builder drops the op. The progressive encoder is made lazily, expecting `op_count`
  // ops.
  switch (store) {
    case Store::Slots:
      if (!slots.put(slot_of(op.id.counter()), std::move(op))) duplicate = true;
      break;
    case Store::Progressive: {
      std::unique_ptr<ProgressiveEncoder>& p = encoders[encoder];
      if (!p) p = std::make_unique<ProgressiveEncoder>(op_count);
      p->add(std::move(op), slot);
      break;
    }
    case Store::Taken:
      break;
  }
}

}  // namespace ambrel::op_set2::change::collector
