// OpIter: reads whole operation rows (Op, op.hpp) over a row range, every
// column reader kept on the same row. Each row is read column by column in
// this order, and a strict read stops at the first failure:
//   id_actor (its end ends the iteration: no error), id_counter, the key,
//   insert, action, obj_actor, obj_ctr, the value, expand and mark_name,
//   succ_count.
// A key that does not load is InvalidKey or MissingKey naming its row
// (ReadOpError::row). After a failed strict read the readers are out of
// step and the iterator is not used again.
//
// Strict reads (try_next, try_nth) are for rows read for the first time,
// at load. Every other read (next, nth) is of rows read once without error,
// and a failure there is a broken invariant; `next` first writes the key
// columns to standard output ("Key ERR!" and the saved bytes of key_str,
// key_actor and key_ctr).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "ambrel/operations/op_set2/columns.hpp"
#include "ambrel/operations/op_set2/op.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/id_iter.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/key_iter.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/readers.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/succ_iter.hpp"
#include "ambrel/operations/op_set2/op_set/op_iter/value_iter.hpp"

namespace ambrel::op_set2::op_set::op_iter {

class OpIter {
 public:
  // Reads rows [range.start, range.end) of `cols` (both cut to the row
  // count). Borrows `cols`, which must outlive it unchanged.
  OpIter(const columns::Columns& cols, PosRange range);

  // The next row; none at the end of the range; the first bad cell's error.
  std::expected<std::optional<op::Op>, ReadOpError> try_next();
  // The row n rows on (try_nth(0) is try_next).
  std::expected<std::optional<op::Op>, ReadOpError> try_nth(std::uint64_t n);

  // try_next into `out` (its fields overwritten): false at the end. The
  // load walk reads every row into one record this way.
  std::expected<bool, ReadOpError> try_next_into(op::Op& out);

  std::optional<op::Op> next();
  std::optional<op::Op> nth(std::uint64_t n);

  // The row index of the next row to read.
  std::uint64_t pos() const noexcept { return pos_; }
  PosRange range() const noexcept { return range_; }

 private:
  enum class Step : std::uint8_t { Row, End, Error };
  Step read_next(op::Op& out, ReadOpError& err);
  std::expected<bool, ReadOpError> read(std::uint64_t n, op::Op& out);
  [[noreturn, gnu::cold]] void broken(const ReadOpError& e, bool dump) const;

  Reader<ActorCursor> id_actor_;
  Reader<DeltaCursor> id_counter_;
  Reader<ActorCursor> obj_actor_;
  Reader<UintCursor> obj_ctr_;
  KeyIter keys_;
  Reader<BooleanCursor> insert_;
  Reader<ActionCursor> action_;
  ValueIter values_;
  MarkInfoIter marks_;
  SuccIterIter succ_;
  std::uint64_t pos_ = 0;
  const columns::Columns* cols_;
  PosRange range_;
};

}  // namespace ambrel::op_set2::op_set::op_iter
