// Reading operation rows a batch at a time.
#include "ambrel/operations/op_set2/op_set/op_iter/row_batch.hpp"

#include <algorithm>

#include "ambrel/operations/op_set2/op_set/op_iter/id_iter.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/key_iter.hpp"

namespace ambrel::op_set2::op_set::op_iter {

// values_, entry_ and pos_ read lanes declared before them, so their readers already exist.
// values_ and entry_ start at the accumulated offsets of value_meta and succ_count at range.start.
// pos_ is id_actor's clipped start row.
RowBatchIter::RowBatchIter(const columns::Columns& cols, PosRange range)
    : id_actor_(reader(cols.id_actor, range)),
      id_counter_(reader(cols.id_counter, range)),
      key_str_(reader(cols.key_str, range)),
      key_actor_(reader(cols.key_actor, range)),
      key_ctr_(reader(cols.key_ctr, range)),
      insert_(reader(cols.insert, range)),
      action_(reader(cols.action, range)),
      obj_actor_(reader(cols.obj_actor, range)),
      obj_ctr_(reader(cols.obj_ctr, range)),
      value_meta_(reader(cols.value_meta, range)),
      expand_(reader(cols.expand, range)),
      mark_name_(reader(cols.mark_name, range)),
      succ_count_(reader(cols.succ_count, range)),
      values_(cols.value.slabs(), value_meta_.reader.current_acc()),
      cols_(&cols),
      entry_(succ_count_.reader.current_acc()),
      pos_(id_actor_.reader.pos()) {}

// Moves pos_ past the batch just used (by 0 on the first call) before reading the next one.
bool RowBatchIter::refill() {
  pos_ += rows_;
  at_ = 0;
  // id_actor sets the batch size and every other column is asked for that many cells. full_
  // becomes the smallest count read. Example: rows_ = 64 and key_ctr gives 60 mean full_ = 60, so
  // rows 60–63 are read with end checks.
  rows_ = id_actor_.fill(kRows);
  full_ = rows_;
  const auto fill = [this](auto& lane) { full_ = std::min(full_, lane.fill(rows_)); };
  fill(id_counter_);
  fill(key_str_);
  fill(key_actor_);
  fill(key_ctr_);
  fill(insert_);
  fill(action_);
  fill(obj_actor_);
  fill(obj_ctr_);
  fill(value_meta_);
  fill(expand_);
  fill(mark_name_);
  fill(succ_count_);
  // Only the end of id_actor ends the range. A shorter column shows up as a MissingValue when its
  // row is read.
  return rows_ > 0;
}

// The checks of OpIter::read_next, in its order, on the cells of row i.
template <bool kEnds>
bool RowBatchIter::read_row(std::size_t i, op::Op& out, ReadOpError& err) {
  const auto fail = [&err](ReadOpError e) {
    err = e;
    return false;
  };
  // id_actor needs no check: i < rows_, and rows_ is how many cells id_actor gave.
  if (!id_counter_.has<kEnds>(i)) [[unlikely]]
    return fail(ReadOpError::missing_value("id_counter"));
  if (!id_into(id_actor_.cells[i], id_counter_.cells[i], out.id, err)) [[unlikely]]
    return false;
  if (!key_str_.has<kEnds>(i)) [[unlikely]]
    return fail(ReadOpError::missing_value("key_str"));
  if (!key_actor_.has<kEnds>(i)) [[unlikely]]
    return fail(ReadOpError::missing_value("key_actor"));
  if (!key_ctr_.has<kEnds>(i)) [[unlikely]]
    return fail(ReadOpError::missing_value("key_ctr"));
  // A key error is tagged with its absolute row, pos_ + i.
  if (auto e = types::KeyRef::load_into(key_str_.cells[i], key_actor_.cells[i], key_ctr_.cells[i],
                                        out.key)) [[unlikely]]
    return fail(e->at_row(pos_ + i));
  // A null insert cell is treated the same as a missing one.
  if (!insert_.has<kEnds>(i) || !insert_.cells[i]) [[unlikely]]
    return fail(ReadOpError::missing_value("insert"));
  out.insert = *insert_.cells[i];
  if (!action_.has<kEnds>(i) || !action_.cells[i]) [[unlikely]]
    return fail(ReadOpError::missing_value("action"));
  out.action = *action_.cells[i];
  if (!obj_actor_.has<kEnds>(i)) [[unlikely]]
    return fail(ReadOpError::missing_value("obj_actor"));
  if (!obj_ctr_.has<kEnds>(i)) [[unlikely]]
    return fail(ReadOpError::missing_value("obj_ctr"));
  if (!obj_into(obj_actor_.cells[i], obj_ctr_.cells[i], out.obj, err)) [[unlikely]]
    return false;
  if (!value_meta_.has<kEnds>(i) || !value_meta_.cells[i]) [[unlikely]]
    return fail(ReadOpError::missing_value("value_meta"));
  if (auto e = values_.read_into(*value_meta_.cells[i], out.value)) [[unlikely]]
    return fail(*e);
  if (!expand_.has<kEnds>(i)) [[unlikely]]
    return fail(ReadOpError::missing_value("expand"));
  if (!mark_name_.has<kEnds>(i)) [[unlikely]]
    return fail(ReadOpError::missing_value("mark_name"));
  // A null expand reads false, and a null mark name clears any name from a previous row.
  out.expand = expand_.cells[i].value_or(false);
  if (const auto& name = mark_name_.cells[i]) {
    out.mark_name = types::CowStr::borrowed(*name);
  } else {
    out.mark_name.reset();
  }
  if (!succ_count_.has<kEnds>(i) || !succ_count_.cells[i]) [[unlikely]]
    return fail(ReadOpError::missing_value("succ_count"));
  // Successor entries are not read. The row gets the span starting at entry_ with `entries`
  // entries, and entry_ moves past it. Example: entry_ = 10 and 3 entries give 10–12, and the next
  // row starts at 13.
  const std::uint64_t entries = *succ_count_.cells[i];
  out.succ_cursors = SuccCursors{cols_, entry_, entries};
  entry_ += entries;
  out.pos = pos_ + i;
  out.conflict = false;
  return true;
}

// read_row is defined in this file but called from the header for both kEnds values, so both are
// instantiated here.
template bool RowBatchIter::read_row<false>(std::size_t, op::Op&, ReadOpError&);
template bool RowBatchIter::read_row<true>(std::size_t, op::Op&, ReadOpError&);

}  // namespace ambrel::op_set2::op_set::op_iter
