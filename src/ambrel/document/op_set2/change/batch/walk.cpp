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

bool visible_after(const op::ChangeOp& op, const op::BatchOps& batch) noexcept {
  // Deletes and increments never show as values. An op with no successors shows, since all_of over
  // an empty range is true.
  if (op.action == types::Action::Delete || op.action == types::Action::Increment) return false;
  return std::ranges::all_of(batch.succ(op),
                             [](const op::SuccEntry& s) { return s.inc.has_value(); });
}

void ObjectWalk::take_succ(op::ChangeOp& op) {
  // The value type code of a counter.
  constexpr std::uint8_t kCounter = 8;
  // Increment amounts stay on the successors only for a counter. For any other value they are
  // reset, so those increments hide the op like any other successor.
  if (op.value_type == kCounter) return;
  for (op::SuccEntry& s : shared_.batch.listed_succ(op)) s.inc.reset();
}

void ObjectWalk::place_at(std::size_t k, std::uint64_t pos) {
  std::vector<PosRun>& runs = shared_.runs;
  // Ops placed before the same row share one run. For example, ops placed before rows 4, 4 and 9
  // give two runs, at 4 and 9.
  if (runs.empty() || runs.back().pos != pos) runs.push_back(PosRun{shared_.first + k, pos});
}

bool ObjectWalk::add_row_succ(const op::Op& e) {
  bool overwritten = false;
  for (const op::SuccEntry& s : shared_.batch.succ_of(e.id)) {
    op::SuccInsert rec = e.add_succ(s.id, s.inc);
    // Any successor record without an increment marks the row as hidden.
    overwritten = overwritten || !rec.inc;
    shared_.succ_records.push_back(rec);
  }
  return overwritten;
}

void ObjectWalk::record_row(op::Op& e, bool overwritten) {
  const bool visible = e.visible();
  if (e.action == types::Action::Mark) {
    if (state_.follows_marks() && e.mark_name) {
      // A named Mark row begins the same mark in both machines, with its name interned once in
      // mark_names_. A nameless Mark row ends it.
      const ambrel::types::MarkData data{mark_names_.get(e.mark_name->view()), e.value.to_owned()};
      state_.marks_before().mark_begin(e.id, data);
      state_.marks_after().mark_begin(e.id, data);
    } else if (state_.follows_marks()) {
      state_.marks_before().mark_end(e.id);
      state_.marks_after().mark_end(e.id);
    }
  } else if (visible) {
    e.fix_counter(nullptr);
    state_.record_existing(borrow_value(e.action, e.value), e.id, overwritten);
  }
  if (!visible) return;
  // A hidden visible row leaves the candidate alone, except that a Doc row before it becomes
  // Expose, since it may take the top place again.
  if (overwritten) {
    if (top_.kind == TopCandidate::Kind::Doc) top_.kind = TopCandidate::Kind::Expose;
    return;
  }
  // A row that stays visible beats a new-op candidate, which is flagged shadowed, and the row
  // becomes the Doc candidate.
  if (top_.kind == TopCandidate::Kind::ChangeIndex) ops_[top_.at].set(op::ChangeOp::kShadowed);
  top_ = TopCandidate{TopCandidate::Kind::Doc, e.pos};
}

void ObjectWalk::take_top(std::size_t k) {
  if (top_.kind == TopCandidate::Kind::ChangeIndex) ops_[top_.at].set(op::ChangeOp::kShadowed);
  // A Doc row that loses the top place to a new op gets its flag cleared by a false update.
  if (top_.kind == TopCandidate::Kind::Doc)
    shared_.top_updates.push_back(TopUpdate{false, top_.at});
  top_ = TopCandidate{TopCandidate::Kind::ChangeIndex, k};
}

void ObjectWalk::close_top() {
  // Only an Expose row needs an update at close. A Doc row keeps its flag, and a ChangeIndex op
  // gets its flag when written.
  if (top_.kind == TopCandidate::Kind::Expose)
    shared_.top_updates.push_back(TopUpdate{true, top_.at});
  top_ = TopCandidate{};
}

}  // namespace ambrel::op_set2::change::batch
