// Building the index columns group by group.
#include "ambrel/operations/op_set2/op_set/index.hpp"

#include <algorithm>
#include <functional>

#include "base/invariant.hpp"
#include "platform/cancel.hpp"

namespace ambrel::op_set2::op_set::index {
namespace {

using types::Action;
using types::ScalarValue;

// Min-heap order by successor id.
bool later(const auto& a, const auto& b) {
  // Using greater-than as the heap comparator makes std::push_heap and std::pop_heap keep the
  // smallest successor id at the front.
  return a.succ > b.succ;
}

}  // namespace

IndexBuilder::IndexBuilder(ambrel::types::TextEncoding encoding)
    : encoding_(encoding),
      object_width_(static_cast<std::uint32_t>(encoding.width("\xEF\xBF\xBC"))) {}

// Counts per run of the action column, not per row: runs [MakeMap×3, Set×10, MakeText×2] reserve 5
// entries, and runs without a value add nothing.
bool IndexBuilder::reserve_objects(const columns::Columns& cols) {
  std::uint64_t made = 0;
  auto actions = cols.action.iter();
  for (std::uint64_t runs = 0; auto run = actions.next_run(); ++runs) {
    if (ulno::platform::cancel_due(runs)) return false;
    if (run->value && types::made_type(*run->value)) made += run->count;
  }
  return objs_.reserve(static_cast<std::size_t>(made));
}

// top starts one past the end, so a group with no visible row flags no row as top. Example: counts
// [0, 1, 0, 2] make rows 0 and 2 visible and row 2 top.
void IndexBuilder::close_rows() {
  std::size_t top = group_rows_.size();
  for (std::size_t i = group_rows_.size(); i-- > 0;) {
    if (group_rows_[i].count == 0) {
      top = i;
      break;
    }
  }
  for (std::size_t i = 0; i < group_rows_.size(); ++i) {
    const bool visible = group_rows_[i].count == 0;
    text_width_.push(visible ? std::optional<std::uint64_t>(group_rows_[i].width) : std::nullopt);
    visible_.push(visible);
    top_.push(i == top);
  }
  for (const auto& inc : group_incs_) inc_.push(inc);
  group_rows_.clear();
  group_incs_.clear();
  // Entries still pending here never met their increment and keep their null inc cell.
  pending_.clear();
}

void IndexBuilder::take_pending(const op::Op& op) {
  // Entries waiting for ids below this row's can no longer be met: the
  // group's later rows have greater ids.
  std::optional<std::int64_t> amount;
  if (op.action == Action::Increment) {
    if (const auto* i = std::get_if<ScalarValue::Int>(&op.value.v)) amount = i->v;
    if (const auto* u = std::get_if<ScalarValue::Uint>(&op.value.v))
      amount = static_cast<std::int64_t>(u->v);
  }
  // Rows arrive in ascending id order, so a successor id at or below this row's is either this row
  // or can never come. Only an exact match with an integer Increment fills the entry and lowers
  // the row's count. Example: a Counter row with successors 5 and 7 that meets Increment 5 of +3
  // gets inc 3, and its count drops from 2 to 1.
  while (!pending_.empty() && pending_.front().succ <= op.id) {
    const Pending p = pending_.front();
    std::pop_heap(pending_.begin(), pending_.end(), later<Pending, Pending>);
    pending_.pop_back();
    if (p.succ == op.id && amount) {
      group_incs_[p.entry] = *amount;
      group_rows_[p.row].count -= 1;
    }
  }
}

void IndexBuilder::add_mark(const op::Op& op) {
  // rows_ is still this row's index here, since process_op adds to it only after the switch.
  marks_.push_back(mark_index::MarkedRow{rows_, *op.mark_index(mark_names_)});
}

void IndexBuilder::add_object(const op::Op& op) {
  // The batch is flushed when full, so each object's slot is prefetched up to 16 rows before it is
  // written.
  if (made_count_ == kMadeAhead) put_made();
  const types::ObjId obj{op.id};
  objs_.prefetch(obj);
  made_[made_count_++] = Made{obj, ObjInfo{op.obj, *types::made_type(op.action)}};
}

void IndexBuilder::put_made() {
  for (std::size_t i = 0; i < made_count_; ++i) objs_.insert_or_assign(made_[i].obj, made_[i].info);
  made_count_ = 0;
}

// Every entry gets an inc cell, null unless an increment later fills it. A Counter's entry also
// waits in pending_ with its own index and that of the group's last row, which is the row just
// fed.
void IndexBuilder::process_succ(bool is_counter, types::OpId succ) {
  if (is_counter) {
    ULNO_ASSERT(group_incs_.size() < kIncrement && !group_rows_.empty(),
                "successor entry outside a group of rows");
    pending_.push_back(Pending{succ, static_cast<std::uint32_t>(group_incs_.size()),
                               static_cast<std::uint32_t>(group_rows_.size() - 1)});
    std::push_heap(pending_.begin(), pending_.end(), later<Pending, Pending>);
  }
  group_incs_.push_back(std::nullopt);
  entries_ += 1;
}

std::pair<columns::Indexes, ObjInfoMap> IndexBuilder::finish() && {
  // close_group runs only when a new group starts and put_made only when made_ fills, so the last
  // group and the last batch are handled here.
  close_group();
  put_made();
  mark_index::MarkIndexColumn marks = mark_index::MarkIndexColumn::from_marked_rows(rows_, marks_);
  columns::Indexes out{std::move(text_width_).finish(), std::move(top_).finish(),
                       std::move(visible_).finish(), std::move(inc_).finish(), std::move(marks)};
  return {std::move(out), std::move(objs_)};
}

}  // namespace ambrel::op_set2::op_set::index

namespace ambrel::op_set2::op_set {

std::expected<void, tressel::pack::PackError> OpSet::set_indexes(index::IndexBuilder&& builder) {
  auto [indexes, objs] = std::move(builder).finish();
  const std::uint64_t rows = cols_.id_actor.len();
  const std::uint64_t entries = cols_.succ_actor.len();
  using tressel::pack::PackError;
  // Each built column must have one cell per row, and inc one cell per successor entry. On a
  // mismatch the error returns before anything is assigned, so the set's indexes and object map
  // stay as they were.
  if (indexes.text_width.len() != rows)
    return std::unexpected(PackError::invalid_length(indexes.text_width.len(), rows));
  if (indexes.marks.len() != rows)
    return std::unexpected(PackError::invalid_length(indexes.marks.len(), rows));
  if (indexes.visible.len() != rows)
    return std::unexpected(PackError::invalid_length(indexes.visible.len(), rows));
  if (indexes.inc.len() != entries)
    return std::unexpected(PackError::invalid_length(indexes.inc.len(), entries));
  cols_.indexes = std::move(indexes);
  obj_info_ = std::move(objs);
  return {};
}

}  // namespace ambrel::op_set2::op_set
