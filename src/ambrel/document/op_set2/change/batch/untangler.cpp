// The walk of a list or text object.
#include "ambrel/document/op_set2/change/batch/untangler.hpp"

#include <algorithm>
#include <string_view>

#include "ambrel/document/iter/spans.hpp"
#include "ambrel/document/op_set2/change/batch/sort_unless_cancelled.hpp"
#include "base/invariant.hpp"
#include "platform/cancel.hpp"

namespace ambrel::op_set2::change::batch {

namespace {

using iter::spans::kObjectReplacement;
using types::Action;
using types::ScalarValue;

// The text of a value in a text object: its string, else U+FFFC.
std::string_view text_of(const ScalarValue* v) {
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
      children_(ops.size()) {}

void Untangler::append(List& l, std::uint32_t k) {
  if (l.tail == kNone) {
    l.head = k;
  } else {
    next_[l.tail] = k;
  }
  l.tail = k;
}

std::uint32_t Untangler::find_insert(types::OpId elem, std::size_t end) const {
  const op::SortKey key{false, {}, elem};
  const auto first = ops_.begin();
  const auto it = std::partition_point(first, first + static_cast<std::ptrdiff_t>(end),
                                       [&](const op::ChangeOp& o) {
                                         const auto c = op::sort_key(o) <=> key;
                                         return c < 0 || (c == 0 && o.id < elem);
                                       });
  if (it == first + static_cast<std::ptrdiff_t>(end) || !it->insert || it->id != elem) return kNone;
  return static_cast<std::uint32_t>(it - first);
}

bool Untangler::prepare() {
  std::uint32_t last_insert = kNone;
  for (std::uint32_t k = 0; k < ops_.size(); ++k) {
    if (ulno::platform::cancel_due(k)) return false;
    op::ChangeOp& op = ops_[k];
    take_succ(op);
    const auto* seq = std::get_if<types::KeyRef::Seq>(&op.key.v);
    if (seq == nullptr) continue;  // a map key: never placed
    const types::OpId elem = seq->elem.id;
    if (!op.insert) {
      if (last_insert != kNone && ops_[last_insert].id == elem) continue;  // goes with it
      append(row_updates_[elem], k);
      continue;
    }
    if (seq->elem.is_head()) {
      pending_.push_back(k);
    } else if (const std::uint32_t j = find_insert(elem, k); j != kNone) {
      append(children_[j], k);
    } else {
      append(row_children_[elem], k);
    }
    last_insert = k;
  }
  return true;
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

void Untangler::place_update(std::uint32_t k, std::uint64_t row) {
  op::ChangeOp& op = ops_[k];
  if (op.pos) {
    twice_ = true;
    return;
  }
  op.pos = row;
  op.order = order_++;
  const bool visible = visible_after(op);
  if (visible) width_ = width_of(op.action, op.value);
  state_.process_change_op(op);
  if (visible) take_top(k);
}

bool Untangler::shows(const op::ChangeOp& op) {
  switch (op.action) {
    case Action::Mark:
      state_.process_change_op(op);  // to the marks after
      return false;
    case Action::Delete:
    case Action::Increment:
      return false;
    default:
      return visible_after(op);
  }
}

void Untangler::report_new(const op::ChangeOp& w, bool conflict) {
  if (shared_.log == nullptr) {
    index_ += state_.text() ? width_of(w.action, w.value) : 1;
    return;
  }
  auto& log = *shared_.log;
  const ObjId obj = state_.obj();
  if (state_.text()) {
    if (w.action == Action::MakeMap) {
      log.insert_and_maybe_expose(obj, index_, w.hydrate_value(state_.encoding()), w.id, w.shadowed,
                                  false);
    } else {
      marks::MarkSetRef marks = state_.marks_after().current();
      if (marks && marks->is_empty()) marks = nullptr;
      const ScalarValue* v = w.action == Action::Set ? &w.value : nullptr;
      log.splice(obj, index_, text_of(v), std::move(marks));
    }
    index_ += width_of(w.action, w.value);
    return;
  }
  if (const auto* c = std::get_if<ScalarValue::Counter>(&w.value.v)) {
    auto total = static_cast<std::uint64_t>(c->v);
    for (const op::SuccEntry& s : w.succ) total += static_cast<std::uint64_t>(s.inc.value_or(0));
    const auto n = static_cast<std::int64_t>(total);
    log.insert_and_maybe_expose(obj, index_,
                                hydrate::Value::make(value::ScalarValue{value::Counter{n, n}}),
                                w.id, conflict, false);
  } else {
    log.insert_and_maybe_expose(obj, index_, w.hydrate_value(state_.encoding()), w.id, conflict,
                                false);
  }
  index_ += 1;
}

void Untangler::untangle_inner(std::uint64_t row) {
  if (pending_.empty()) return;
  const std::uint32_t i = pending_.back();
  pending_.pop_back();
  op::ChangeOp& op = ops_[i];
  if (op.pos) {
    twice_ = true;
    return;
  }
  op.pos = row;
  op.order = order_++;
  std::uint32_t winner = shows(op) ? i : kNone;
  std::size_t shown = winner != kNone ? 1 : 0;
  for (std::uint32_t c = children_[i].head; c != kNone; c = next_[c]) pending_.push_back(c);
  // The ops on the new element follow its insert in the batch's order.
  for (std::uint32_t j = i + 1; j < ops_.size(); ++j) {
    op::ChangeOp& f = ops_[j];
    const auto* seq = std::get_if<types::KeyRef::Seq>(&f.key.v);
    if (f.insert || seq == nullptr || seq->elem.id != op.id) break;
    if (f.pos) {
      twice_ = true;
      return;
    }
    f.pos = row;
    f.order = order_++;
    if (shows(f)) {
      if (winner != kNone) ops_[winner].shadowed = true;
      winner = j;
      shown += 1;
    }
  }
  if (winner != kNone) report_new(ops_[winner], shown > 1);
}

void Untangler::flush() {
  if (state_.take_element()) {
    std::optional<ValueRecord> b = std::exchange(state_.before(), std::nullopt);
    std::optional<ValueRecord> a = std::exchange(state_.after(), std::nullopt);
    if (shared_.log != nullptr) {
      auto& log = *shared_.log;
      const ObjId obj = state_.obj();
      const TextEncoding enc = state_.encoding();
      if (state_.text()) {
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
          const auto d = static_cast<std::int64_t>(static_cast<std::uint64_t>(a->number()) -
                                                   static_cast<std::uint64_t>(b->number()));
          if (d != 0) log.increment_seq(obj, index_, d, a->id);
        } else if (a->id < b->id) {
          log.flag_conflict(obj, ambrel::types::Prop::Seq{index_});
        } else {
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
  op_set::op_iter::OpIter rows = shared_.set.iter_range(rows_);
  std::uint64_t polled = 0;  // rows and ops placed, for the cancel polls
  while (std::optional<op::Op> e = rows.next()) {
    if (ulno::platform::cancel_due(polled++)) return false;
    while (!updates_.empty()) {
      const std::uint32_t k = updates_.back();
      if (!e->insert && !(ops_[k].id < e->id)) break;
      updates_.pop_back();
      place_update(k, e->pos);
    }
    if (e->insert) {
      flush();
      while (!pending_.empty() && e->id < ops_[pending_.back()].id) untangle_inner(e->pos);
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
      if (!overwritten && e->visible()) width_ = width_of(e->action, e->value);
      record_row(*e, overwritten);
    }
  }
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
  if (twice_ || std::ranges::any_of(ops_, [](const op::ChangeOp& o) { return !o.pos; }))
    return false;
  return sort_unless_cancelled(ops_, [](const op::ChangeOp& a, const op::ChangeOp& b) {
    return *a.pos != *b.pos ? *a.pos < *b.pos : a.order < b.order;
  });
}

}  // namespace ambrel::op_set2::change::batch
