// Grouping rows into the ops found at a key or element, and what a local
// put or delete makes of them.
#include "ambrel/operations/op_set2/op_set/found_op.hpp"

#include <utility>

namespace ambrel::op_set2::op_set::found_op {

using OpType = ambrel::types::OpType;

// Only a Put whose last found op is a Set of an equal value is special-cased. Example: ops [Set 1,
// Set 2] with Put 2 pops the Set 2 and leaves ops [Set 1] to be deleted, while ops [Set 2] alone
// gives NoOp.
ResolvedAction OpsFound::resolve_action(OpType action) {
  if (const auto* put = std::get_if<OpType::Put>(&action.v); put != nullptr && !ops.empty()) {
    const op::Op& last = ops.back();
    if (last.action == types::Action::Set && last.value == put->value) {
      if (ops.size() == 1) return ResolvedAction{ResolvedAction::NoOp{}};
      ops.pop_back();
      return ResolvedAction{ResolvedAction::ClearConflicts{OpType{OpType::Delete{}}}};
    }
  }
  if (ops.empty() && std::holds_alternative<OpType::Delete>(action.v)) {
    return ResolvedAction{ResolvedAction::NoOp{}};
  }
  return ResolvedAction{ResolvedAction::Apply{std::move(action)}};
}

std::optional<op::Op> OpsFoundIter::next_op() {
  // Mark rows are skipped, so they never start or split a group, but a group's range still spans
  // any marks that lie between its rows.
  while (auto op = ops_.next()) {
    if (op->action != types::Action::Mark) return op;
  }
  return std::nullopt;
}

OpsFoundIter::GroupKey OpsFoundIter::key_of(const op::Op& op) {
  // An insert is keyed by its own id, so later rows whose Seq key names that element fall into the
  // insert's group.
  if (op.insert) return types::ElemId{op.id};
  if (const auto* m = std::get_if<types::KeyRef::Map>(&op.key.v)) return std::string(m->key.view());
  return std::get<types::KeyRef::Seq>(op.key.v).elem;
}

bool OpsFoundIter::same_key(const GroupKey& k, const op::Op& op) {
  if (op.insert) {
    const auto* e = std::get_if<types::ElemId>(&k);
    return e != nullptr && *e == types::ElemId{op.id};
  }
  if (const auto* m = std::get_if<types::KeyRef::Map>(&op.key.v)) {
    const auto* s = std::get_if<std::string>(&k);
    return s != nullptr && *s == m->key.view();
  }
  const auto* e = std::get_if<types::ElemId>(&k);
  return e != nullptr && *e == std::get<types::KeyRef::Seq>(op.key.v).elem;
}

std::optional<OpsFound> OpsFoundIter::next() {
  const clock::Clock* clock = clock_ ? &*clock_ : nullptr;
  for (;;) {
    auto op = next_op();
    if (!op) {
      std::optional<OpsFound> last = std::exchange(current_, std::nullopt);
      if (last && !last->ops.empty()) return last;
      return std::nullopt;
    }
    std::optional<OpsFound> candidate;
    // A new key swaps the finished group into candidate, which is returned only after this row is
    // recorded in the new group, so the row is not lost.
    if (!current_ || !same_key(key_, *op)) {
      candidate = std::exchange(current_, OpsFound{});
      key_ = key_of(*op);
      current_->range.start = op->pos;
    }
    current_->end_pos = op->pos + 1;
    current_->range.end = op->pos + 1;
    // Increment rows and rows that scope_to_clock rejects still extend the range and end_pos but
    // never enter ops.
    if (op->action != types::Action::Increment && op->scope_to_clock(clock)) {
      current_->ops.push_back(std::move(*op));
    }
    if (candidate && !candidate->ops.empty()) return candidate;
  }
}

}  // namespace ambrel::op_set2::op_set::found_op
