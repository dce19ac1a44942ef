// The op stores of the change collector.
#include "ambrel/changes/op_set2/change/collector/builder.hpp"

#include <algorithm>
#include <utility>

#include "platform/cancel.hpp"

namespace ambrel::op_set2::change::collector {

void ProgressiveEncoder::ParkedHeap::push(Parked p) {
  if (size_ == blocks_.size() * kBlock) blocks_.emplace_back().reserve(kBlock);
  blocks_.back().push_back(std::move(p));
  // Up from the new last item while it is less than its parent.
  for (std::size_t i = size_++; i > 0;) {
    const std::size_t parent = (i - 1) / 2;
    if (at(parent).slot <= at(i).slot) break;
    std::swap(at(parent), at(i));
    i = parent;
  }
}

ProgressiveEncoder::Parked ProgressiveEncoder::ParkedHeap::pop() {
  Parked top = std::move(at(0));
  --size_;
  if (size_ > 0) at(0) = std::move(at(size_));
  blocks_.back().pop_back();
  if (blocks_.back().empty()) blocks_.pop_back();
  // Down from the top while a child is less.
  for (std::size_t i = 0;;) {
    const std::size_t l = 2 * i + 1;
    if (l >= size_) break;
    const std::size_t least = l + 1 < size_ && at(l + 1).slot < at(l).slot ? l + 1 : l;
    if (at(i).slot <= at(least).slot) break;
    std::swap(at(i), at(least));
    i = least;
  }
  return top;
}

void ProgressiveEncoder::append(op::OpBuilder&& op) {
  if (!first_counter_) first_counter_ = op.id.counter();
  cols_.append(op);
  ++next_slot_;
}

void ProgressiveEncoder::append_ready() {
  // One op can free millions parked behind it (a key set again and again,
  // its rows before the op that makes the text): a cancel leaves the rest
  // parked, the load stops at its next poll, and drain would still take
  // them in order.
  for (std::uint64_t taken = 0; !parked_.empty() && parked_.top().slot <= next_slot_; ++taken) {
    if (ulno::platform::cancel_due(taken)) return;
    Parked p = parked_.pop();
    if (p.slot < next_slot_) {
      duplicate_ = true;  // a second op for a slot already encoded
      continue;
    }
    append(std::move(p.op));
  }
}

void ProgressiveEncoder::name(types::ObjId obj, const types::KeyRef& key,
                              std::span<const types::OpId> preds) {
  // The actors in the order for_each_named_actor gives them, a repeat of
  // the last one passed over.
  const auto note = [this](std::uint32_t a) {
    if (named_.empty() || named_.back() != a) named_.push_back(a);
  };
  if (!obj.is_root()) note(obj.id.actor());
  if (const auto* s = std::get_if<types::KeyRef::Seq>(&key.v); s && !s->elem.is_head())
    note(s->elem.id.actor());
  for (const types::OpId p : preds) note(p.actor());
}

void ProgressiveEncoder::add_row(op::Op& row, op::PredList& preds, std::uint64_t slot) {
  if (slot != next_slot_) {
    add(op::OpBuilder{.id = row.id,
                      .obj = row.obj,
                      .key = std::move(row.key),
                      .insert = row.insert,
                      .action = row.action,
                      .value = std::move(row.value),
                      .mark_name = std::move(row.mark_name),
                      .expand = row.expand,
                      .pred = std::move(preds)},
        slot);
    return;
  }
  name(row.obj, row.key, std::span(preds.data(), preds.size()));
  if (!first_counter_) first_counter_ = row.id.counter();
  cols_.append(row, std::span(preds.data(), preds.size()));
  ++next_slot_;
  if (!parked_.empty()) append_ready();
}

void ProgressiveEncoder::add(op::OpBuilder&& op, std::uint64_t slot) {
  name(op.obj, op.key, std::span(op.pred.data(), op.pred.size()));
  if (slot < next_slot_) {
    duplicate_ = true;
    return;
  }
  if (slot > next_slot_) {
    parked_.push(Parked{slot, std::move(op)});
    return;
  }
  append(std::move(op));
  append_ready();
}

bool ProgressiveEncoder::drain() {
  while (!parked_.empty()) {
    if (ulno::platform::cancel_requested()) return false;
    // The gap before the least parked slot never filled: skip it.
    next_slot_ = std::max(next_slot_, parked_.top().slot);
    append_ready();
  }
  return true;
}

void ChangeBuilder::add(op::OpBuilder&& op, Slots& slots, Encoders& encoders) {
  const std::uint64_t slot = op.id.counter() - start_op;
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

void ChangeBuilder::add_row(op::Op& row, op::PredList& preds, Slots& slots, Encoders& encoders) {
  const std::uint64_t slot = row.id.counter() - start_op;
  switch (store) {
    case Store::Slots:
      if (!slots.put(slot_of(row.id.counter()), row, preds)) duplicate = true;
      break;
    case Store::Progressive: {
      std::unique_ptr<ProgressiveEncoder>& p = encoders[encoder];
      if (!p) p = std::make_unique<ProgressiveEncoder>(op_count);
      p->add_row(row, preds, slot);
      break;
    }
    case Store::Taken:
      break;
  }
}

}  // namespace ambrel::op_set2::change::collector
