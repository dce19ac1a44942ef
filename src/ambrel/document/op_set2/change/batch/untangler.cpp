// The walk of a list or text object.
#include "ambrel/document/op_set2/change/batch/untangler.hpp"

#include <algorithm>
#include <string_view>

#include "ambrel/document/iter/spans.hpp"
#include "base/invariant.hpp"
#include "platform/cancel.hpp"

namespace ambrel::op_set2::change::batch {

namespace {

using iter::spans::kObjectReplacement;
using types::Action;
using types::ScalarValue;

// The type code of a string value.
constexpr std::uint8_t kStr = 6;

// The text of a value in a text object: its string, else U+FFFC.
std::string_view text_of(const ScalarValue* v) {
  // A null value, or any value that is not a string, reads as U+FFFC.
  if (v != nullptr) {
    if (const auto* s = std::get_if<ScalarValue::Str>(&v->v)) return s->v.view();
  }
  return kObjectReplacement;
}

const ScalarValue* scalar_of(const ValueRef& v) {
  const auto* s = std::get_if<ValueRef::Scalar>(&v.v);
  return s != nullptr ? &s->value : nullptr;
}

}  // namespace

Untangler::Untangler(Shared& shared, std::span<op::ChangeOp> ops, ObjId obj, bool text,
                     op_set::PosRange rows)
    : ObjectWalk(shared, ops, obj, text),
      rows_(rows),
      object_width_(shared.set.text_encoding().width(kObjectReplacement)),
      next_(ops.size(), kNone),
      children_(ops.size(), kNone) {}

void Untangler::append(List& l, std::uint32_t k) {
  // An empty list has tail kNone. Appending is O(1) and keeps the lists in op order.
  if (l.tail == kNone) {
    l.head = k;
  } else {
    next_[l.tail] = k;
  }
  l.tail = k;
}

std::uint32_t Untangler::find_insert(types::OpId elem, std::size_t end) const {
  // Text typed or pasted in a row inserts each element after the one
  // just before it.
  if (end > 0 && ops_[end - 1].insert() && ops_[end - 1].id == elem)
    return static_cast<std::uint32_t>(end - 1);
  const op::SortKey key{false, {}, elem};
  const op::BatchOps& batch = shared_.batch;
  const auto first = ops_.begin();
  const auto it = std::partition_point(first, first + static_cast<std::ptrdiff_t>(end),
                                       [&](const op::ChangeOp& o) {
                                         const auto c = batch.sort_key(o) <=> key;
                                         return c < 0 || (c == 0 && o.id < elem);
                                       });
  if (it == first + static_cast<std::ptrdiff_t>(end) || !it->insert() || it->id != elem)
    return kNone;
  return static_cast<std::uint32_t>(it - first);
}

bool Untangler::prepare() {
  std::uint32_t last_insert = kNone;
  // The children of a new insert are met in ascending id order and listed
  // the other way round (each put first): they are pushed on the pending
  // stack from the list's end.
  for (std::uint32_t k = 0; k < ops_.size(); ++k) {
    if (ulno::platform::cancel_due(k)) return false;
    op::ChangeOp& op = ops_[k];
    take_succ(op);
    // run_deletes_ sums the deletes that run ops declare, and found_deletes_ sums those the batch
    // finds on inserts and rows. run fails when the two differ.
    if (op.run()) run_deletes_ += op.deletes();
    if (op.insert() && op.has(op::ChangeOp::kHasSucc))
      found_deletes_ += shared_.batch.run_deletes_of(op.id, state_.obj());
    if (!op.seq_key()) continue;  // a map key: never placed
    const types::OpId elem = op.elem;
    if (!op.insert()) {
      // An update that directly follows its own new insert is picked up by untangle_inner's scan
      // after that insert.
      if (last_insert != kNone && ops_[last_insert].id == elem) continue;  // goes with it
      append(row_updates_[elem], k);
      continue;
    }
    // Counter 0 is the head of the sequence. Inserts after a new insert are prepended to its
    // chain, and inserts after an existing row are appended to that row's list.
    if (elem.counter() == 0) {
      pending_.push_back(k);
    } else if (const std::uint32_t j = find_insert(elem, k); j != kNone) {
      next_[k] = children_[j];
      children_[j] = k;
    } else {
      append(row_children_[elem], k);
    }
    last_insert = k;
  }
  return true;
}

std::uint64_t Untangler::width_of(const op::ChangeOp& op) const {
  // In a list every element is 1 wide. In text a mark is 0 wide, a string takes its encoded width,
  // and any other value takes object_width_.
  if (!state_.text()) return 1;
  if (op.action == Action::Mark) return 0;
  if (op.value_type == kStr) {
    // A batch op's string is read from its raw bytes.
    const std::span<const std::uint8_t> raw = shared_.batch.raw_value(op);
    return state_.encoding().width(
        std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }
  return object_width_;
}

std::uint64_t Untangler::width_of(Action action, const ScalarValue& value) const {
  if (!state_.text()) return 1;
  if (action == Action::Mark) return 0;
  if (const auto* s = std::get_if<ScalarValue::Str>(&value.v))
    return state_.encoding().width(s->v.view());
  return object_width_;
}

std::uint64_t Untangler::width_of(const ValueRecord& r) const {
  if (!state_.text()) return 1;
  const ScalarValue* v = scalar_of(r.value);
  if (const auto* s = v != nullptr ? std::get_if<ScalarValue::Str>(&v->v) : nullptr)
    return state_.encoding().width(s->v.view());
  return object_width_;
}

bool Untangler::place(op::ChangeOp& op, std::uint64_t row) {
  // A second placement sets twice_, which makes run fail. order_ counts placements, so each op
  // gets its final rank here.
  if (op.placed()) {
    twice_ = true;
    return false;
  }
  op.set(op::ChangeOp::kPlaced);
  op.order = order_;
  place_at(order_++, row);
  return true;
}

void Untangler::place_update(std::uint32_t k, std::uint64_t row) {
  op::ChangeOp& op = ops_[k];
  if (!place(op, row)) return;
  const bool shown = visible(op);
  // width_ is what flush later adds to index_ when this element closes.
  if (shown) width_ = width_of(op);
  state_.process_change_op(op, shared_.batch);
  if (shown) take_top(k);
}

bool Untangler::shows(const op::ChangeOp& op) {
  switch (op.action) {
    case Action::Mark:
      // A mark is fed to the state here so that marks_after carries it into later text splices.
      state_.process_change_op(op, shared_.batch);  // to the marks after
      return false;
    case Action::Delete:
    case Action::Increment:
      return false;
    default:
      return visible(op);
  }
}

void Untangler::report_new(const op::ChangeOp& w, bool conflict) {
  // With no log, only the index moves.
  if (shared_.log == nullptr) {
    index_ += state_.text() ? width_of(w) : 1;
    return;
  }
  auto& log = *shared_.log;
  const op::BatchOps& batch = shared_.batch;
  const ObjId obj = state_.obj();
  if (state_.text()) {
    if (w.action == Action::MakeMap) {
      log.insert_and_maybe_expose(obj, index_, batch.hydrate_value(w, state_.encoding()), w.id,
                                  w.shadowed(), false);
    } else {
      marks::MarkSetRef marks = state_.marks_after().current();
      // An empty mark set is passed as null.
      if (marks && marks->is_empty()) marks = nullptr;
      const ScalarValue value = batch.value(w);
      const ScalarValue* v = w.action == Action::Set ? &value : nullptr;
      log.splice(obj, index_, text_of(v), std::move(marks));
    }
    index_ += width_of(w);
    return;
  }
  const ScalarValue value = batch.value(w);
  if (const auto* c = std::get_if<ScalarValue::Counter>(&value.v)) {
    // The counter shown is its initial value plus each successor's increment, summed unsigned so
    // that it wraps. For example, 5 with increments 2 and -1 gives 6.
    auto total = static_cast<std::uint64_t>(c->v);
    for (const op::SuccEntry& s : batch.succ(w))
      total += static_cast<std::uint64_t>(s.inc.value_or(0));
    const auto n = static_cast<std::int64_t>(total);
    log.insert_and_maybe_expose(obj, index_,
                                hydrate::Value::make(value::ScalarValue{value::Counter{n, n}}),
                                w.id, conflict, false);
  } else {
    log.insert_and_maybe_expose(obj, index_, batch.hydrate_value(w, state_.encoding()), w.id,
                                conflict, false);
  }
  index_ += 1;
}

void Untangler::untangle_inner(std::uint64_t row) {
  if (pending_.empty()) return;
  // The top of pending is the next insert to place at `row`.
  const std::uint32_t i = pending_.back();
  pending_.pop_back();
  op::ChangeOp& op = ops_[i];
  if (!place(op, row)) return;
  std::uint32_t winner = shows(op) ? i : kNone;
  std::size_t shown = winner != kNone ? 1 : 0;
  // Its children, greatest id on top: the list holds them greatest first.
  const std::size_t from = pending_.size();
  // The chain lists children greatest id first. Pushing it and then reversing that span leaves the
  // greatest id at the back, which is the next one popped.
  for (std::uint32_t c = children_[i]; c != kNone; c = next_[c]) pending_.push_back(c);
  std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(from), pending_.end());
  // The ops on the new element follow its insert in the batch's order.
  for (std::uint32_t j = i + 1; j < ops_.size(); ++j) {
    op::ChangeOp& f = ops_[j];
    if (f.insert() || !f.seq_key() || f.elem != op.id) break;
    if (!place(f, row)) return;
    if (shows(f)) {
      if (winner != kNone) ops_[winner].set(op::ChangeOp::kShadowed);
      winner = j;
      shown += 1;
    }
  }
  if (winner != kNone) report_new(ops_[winner], shown > 1);
}

void Untangler::flush() {
  // Compares the closing element's value before and after the batch and emits at most one log
  // event for it, then moves index_ past the element and resets width_.
  if (state_.take_element()) {
    std::optional<ValueRecord> b = std::exchange(state_.before(), std::nullopt);
    std::optional<ValueRecord> a = std::exchange(state_.after(), std::nullopt);
    if (shared_.log != nullptr) {
      auto& log = *shared_.log;
      const ObjId obj = state_.obj();
      const TextEncoding enc = state_.encoding();
      if (state_.text()) {
        // A value that appears in text is spliced in with the change in marks. One that vanishes
        // is deleted if it was overwritten; otherwise only its change in marks is reported.
        if (!b && a) {
          const auto diff = iter::spans::MarkDiff::of(state_.marks_before().current(),
                                                      state_.marks_after().current());
          log.splice(obj, index_, text_of(scalar_of(a->value)), diff.export_set());
        } else if (b && !a) {
          if (b->overwritten) {
            log.delete_seq(obj, index_, width_of(*b));
          } else {
            const auto diff = iter::spans::MarkDiff::of(state_.marks_before().current(),
                                                        state_.marks_after().current())
                                  .export_set();
            if (diff) log.mark(obj, index_, width_of(*b), *diff);
          }
        }
      } else if (!b && a) {
        log.insert_and_maybe_expose(obj, index_, a->hydrate(enc), a->id, a->conflict, false);
      } else if (b && !a) {
        if (b->resurfaced) {
          log.put_seq(obj, index_, b->hydrate(enc), b->id, b->conflict, true);
        } else if (b->overwritten) {
          log.delete_seq(obj, index_, 1);
        }
      } else if (b && a) {
        if (b->id == a->id) {
          // Same winner: the counter difference is taken unsigned and cast back. For example,
          // going from 4 to 9 gives an increment of 5.
          const auto d = static_cast<std::int64_t>(static_cast<std::uint64_t>(a->number()) -
                                                   static_cast<std::uint64_t>(b->number()));
          if (d != 0) log.increment_seq(obj, index_, d, a->id);
        } else if (a->id < b->id) {
          log.flag_conflict(obj, ambrel::types::Prop::Seq{index_});
        } else {
          // A new winner is put. It counts as a conflict if the old value was not overwritten.
          log.put_seq(obj, index_, a->hydrate(enc), a->id, a->conflict || !b->overwritten, false);
        }
      }
    }
  }
  close_top();
  index_ += width_;
  width_ = 0;
}

bool Untangler::run() {
  if (!prepare()) return false;
  ObjectRows rows(shared_.set, rows_);
  std::uint64_t polled = 0;  // rows and ops placed, for the cancel polls
  while (std::optional<op::Op> e = rows.next()) {
    if (ulno::platform::cancel_due(polled++)) return false;
    while (!updates_.empty()) {
      const std::uint32_t k = updates_.back();
      // Pending updates to the current element are placed before the first later row with a
      // greater id, or before the next insert row, which ends the element. The back of updates_
      // holds the earliest update.
      if (!e->insert && !(ops_[k].id < e->id)) break;
      updates_.pop_back();
      place_update(k, e->pos);
    }
    if (e->insert) {
      found_deletes_ += shared_.batch.run_deletes_of(e->id, state_.obj());
      // Closes the previous element before any pending new inserts are placed ahead of this row.
      flush();
      while (!pending_.empty() && e->id < ops_[pending_.back()].id) untangle_inner(e->pos);
      // New inserts made after this row become pending, and the updates to it are queued.
      if (const auto c = row_children_.find(e->id); c != row_children_.end()) {
        for (std::uint32_t k = c->second.head; k != kNone; k = next_[k]) pending_.push_back(k);
        row_children_.erase(c);
      }
      if (const auto u = row_updates_.find(e->id); u != row_updates_.end()) {
        const std::size_t from = updates_.size();
        for (std::uint32_t k = u->second.head; k != kNone; k = next_[k]) updates_.push_back(k);
        std::reverse(updates_.begin() + static_cast<std::ptrdiff_t>(from), updates_.end());
        row_updates_.erase(u);
      }
    }
    const bool overwritten = add_row_succ(*e);
    if (e->insert) {
      flush();
      state_.set_element();
    }
    if (e->action != Action::Increment) {
      // Only a visible row that is not overwritten sets the element's width.
      if (!overwritten && e->visible()) width_ = width_of(e->action, e->value);
      record_row(*e, overwritten);
    }
  }
  // What remains is placed at the end of the object's rows.
  while (!updates_.empty()) {
    const std::uint32_t k = updates_.back();
    updates_.pop_back();
    place_update(k, rows_.end);
  }
  flush();
  while (!pending_.empty()) {
    if (ulno::platform::cancel_due(polled++)) return false;
    untangle_inner(rows_.end);
  }
  flush();
  ULNO_ASSERT(top_ == TopCandidate{}, "assertion failed: top candidate left after the walk");
  // The walk fails if any op was placed twice, if the delete counts differ, or if any op was left
  // unplaced.
  if (twice_ || found_deletes_ != run_deletes_ ||
      std::ranges::any_of(ops_, [](const op::ChangeOp& o) { return !o.placed(); }))
    return false;
  // Every op has its rank (0 to n - 1, once each): each is put at its own,
  // cycle by cycle.
  for (std::size_t k = 0; k < ops_.size(); ++k) {
    if (ulno::platform::cancel_due(k)) return false;
    while (ops_[k].order != k) std::swap(ops_[k], ops_[ops_[k].order]);
  }
  return true;
}

}  // namespace ambrel::op_set2::change::batch
