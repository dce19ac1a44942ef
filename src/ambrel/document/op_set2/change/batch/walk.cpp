// The steps both object walks take.
#include "ambrel/document/op_set2/change/batch/walk.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace ambrel::op_set2::change::batch {

std::string TopCandidate::debug() const {
  switch (kind) {
    case Kind::Nothing:
      break;
    case Kind::ChangeIndex:
      return "ChangeIndex(" + std::to_string(at) + ")";
    case Kind::Doc:
      return "Doc(" + std::to_string(at) + ")";
    case Kind::Expose:
      return "Expose(" + std::to_string(at) + ")";
  }
  return "Nothing";
}

bool visible_after(const op::ChangeOp& op) noexcept {
  if (op.action == types::Action::Delete || op.action == types::Action::Increment) return false;
  return std::ranges::all_of(op.succ, [](const op::SuccEntry& s) { return s.inc.has_value(); });
}

void ObjectWalk::take_succ(op::ChangeOp& op) {
  const auto it = shared_.pending_succ.find(op.id);
  if (it == shared_.pending_succ.end()) return;
  op.succ = std::move(it->second);
  shared_.pending_succ.erase(it);
  if (!std::holds_alternative<types::ScalarValue::Counter>(op.value.v)) {
    for (op::SuccEntry& s : op.succ) s.inc.reset();
  }
}

bool ObjectWalk::add_row_succ(const op::Op& e) {
  const auto it = shared_.pending_succ.find(e.id);
  if (it == shared_.pending_succ.end()) return false;
  bool overwritten = false;
  for (const op::SuccEntry& s : it->second) {
    op::SuccInsert rec = e.add_succ(s.id, s.inc);
    overwritten = overwritten || !rec.inc;
    shared_.succ_records.push_back(rec);
  }
  shared_.pending_succ.erase(it);
  return overwritten;
}

void ObjectWalk::record_row(op::Op& e, bool overwritten) {
  const bool visible = e.visible();
  if (e.action == types::Action::Mark) {
    if (e.mark_name) {
      const ambrel::types::MarkData data{std::string(e.mark_name->view()), e.value.to_owned()};
      state_.marks_before().mark_begin(e.id, data);
      state_.marks_after().mark_begin(e.id, data);
    } else {
      state_.marks_before().mark_end(e.id);
      state_.marks_after().mark_end(e.id);
    }
  } else if (visible) {
    e.fix_counter(nullptr);
    state_.record_existing(borrow_value(e.action, e.value), e.id, overwritten);
  }
  if (!visible) return;
  if (overwritten) {
    if (top_.kind == TopCandidate::Kind::Doc) top_.kind = TopCandidate::Kind::Expose;
    return;
  }
  if (top_.kind == TopCandidate::Kind::ChangeIndex) ops_[top_.at].shadowed = true;
  top_ = TopCandidate{TopCandidate::Kind::Doc, e.pos};
}

void ObjectWalk::take_top(std::size_t k) {
  if (top_.kind == TopCandidate::Kind::ChangeIndex) ops_[top_.at].shadowed = true;
  if (top_.kind == TopCandidate::Kind::Doc)
    shared_.top_updates.push_back(TopUpdate{false, top_.at});
  top_ = TopCandidate{TopCandidate::Kind::ChangeIndex, k};
}

void ObjectWalk::close_top() {
  if (top_.kind == TopCandidate::Kind::Expose)
    shared_.top_updates.push_back(TopUpdate{true, top_.at});
  top_ = TopCandidate{};
}

}  // namespace ambrel::op_set2::change::batch
