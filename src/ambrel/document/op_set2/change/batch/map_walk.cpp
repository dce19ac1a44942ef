// The walk of a map object.
#include "ambrel/document/op_set2/change/batch/map_walk.hpp"

namespace ambrel::op_set2::change::batch {

void MapWalker::change_key(std::string_view key) {
  // The old key's value state is flushed to the log before the key is switched, because the flush
  // reads the old key. The top candidate is closed after it.
  state_.map_flush(shared_.log);
  state_.set_map_key(key);
  close_top();
}

void MapWalker::process(op::Op& e, bool same_key) {
  // Successors are added first so that the row's overwritten status is known when it is recorded.
  const bool overwritten = add_row_succ(e);
  if (!same_key) {
    const op::SortKey k = op::sort_key(e);
    if (k.map) {
      if (!state_.is_map_key(k.key)) change_key(k.key);
    } else if (state_.has_key()) {
      // An element row (which no map should hold) closes the key.
      state_.map_flush(shared_.log);
      close_top();
    }
  }
  // Increment rows only add successors and are never recorded as values.
  if (e.action != types::Action::Increment) record_row(e, overwritten);
}

bool MapWalker::run() {
  ObjectRows rows(shared_.set, rows_);
  std::optional<op::Op> row = rows.next();
  std::uint64_t insert_at = rows_.start;
  const op::BatchOps& batch = shared_.batch;
  for (std::size_t k = 0; k < ops_.size(); ++k) {
    op::ChangeOp& n = ops_[k];
    take_succ(n);
    const op::SortKey key = batch.sort_key(n);
    if (!key.map) return false;
    while (row) {
      const auto c = op::sort_key(*row) <=> key;
      // Rows are consumed while they sort before the new op. At an equal key, only rows with a
      // smaller id go first, so the new op lands before any same-key row with an id not below its
      // own.
      if (c > 0 || (c == 0 && !(row->id < n.id))) break;
      process(*row, false);
      // After no row is consumed, the op goes at the start of the object's range.
      insert_at = row->pos + 1;
      row = rows.next();
    }
    if (!state_.is_map_key(key.key)) change_key(key.key);
    state_.process_change_op(n, batch);
    n.set(op::ChangeOp::kPlaced);
    place_at(k, insert_at);
    if (visible(n)) take_top(k);
  }
  // The rest of the last key's rows; no later row can be touched.
  while (row) {
    const op::SortKey k = op::sort_key(*row);
    // Stops at the first row of another key. Later keys get no new op, so they are left unread.
    if (!k.map || !state_.is_map_key(k.key)) break;
    process(*row, true);
    row = rows.next();
  }
  state_.map_flush(shared_.log);
  close_top();
  return true;
}

}  // namespace ambrel::op_set2::change::batch
