// Reading operation rows, and the dump of the key columns written just
// before a row that read once fails to read again (a broken invariant,
// which ends the process).
#include "ambrel/operations/op_set2/op_set/op_iter/rows.hpp"

#include <cstdio>
#include <string>

#include "ambrel/values/debug_form.hpp"
#include "base/invariant.hpp"

namespace ambrel::op_set2::op_set::op_iter {
namespace {

// Writes the bytes as given to stdout, with no newline added.
void out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Serialises the column's bytes and renders them with debug_form::byte_list.
template <class C>
std::string saved(const columns::Column<C>& col) {
  std::vector<std::uint8_t> bytes;
  col.save_to(bytes);
  return debug_form::byte_list(bytes);
}

}  // namespace

// Each column gets its own reader over the same range. value_meta is read twice: one reader walks
// the rows, and another only supplies the accumulated offset at range.start where the value bytes
// begin. pos_ is id_actor's clipped start row.
OpIter::OpIter(const columns::Columns& cols, PosRange range)
    : id_actor_(reader(cols.id_actor, range)),
      id_counter_(reader(cols.id_counter, range)),
      obj_actor_(reader(cols.obj_actor, range)),
      obj_ctr_(reader(cols.obj_ctr, range)),
      keys_(reader(cols.key_str, range), reader(cols.key_actor, range),
            reader(cols.key_ctr, range)),
      insert_(reader(cols.insert, range)),
      action_(reader(cols.action, range)),
      values_(reader(cols.value_meta, range), cols.value.slabs(),
              reader(cols.value_meta, range).current_acc()),
      marks_(reader(cols.mark_name, range), reader(cols.expand, range)),
      succ_(cols, reader(cols.succ_count, range)),
      pos_(id_actor_.pos()),
      cols_(&cols),
      range_(range) {}

std::expected<std::optional<op::Op>, ReadOpError> OpIter::try_next() {
  return try_nth(0);
}

// The Op is built in place and filled by read. It is reset when the range has ended, and an error
// is passed on as is.
std::expected<std::optional<op::Op>, ReadOpError> OpIter::try_nth(std::uint64_t n) {
  std::optional<op::Op> op(std::in_place);
  auto got = read(n, *op);
  if (!got) return std::unexpected(std::move(got).error());
  if (!*got) op.reset();
  return op;
}

// The initial error is only a placeholder; read_next overwrites it before returning Step::Error.
std::expected<bool, ReadOpError> OpIter::try_next_into(op::Op& out) {
  ReadOpError err = ReadOpError::missing_key();
  switch (read_next(out, err)) {
    case Step::Row:
      return true;
    case Step::End:
      return false;
    case Step::Error:
      break;
  }
  return std::unexpected(err);
}

// The steps of try_next, with the cells written straight into `out` and the
// error into `err`: no expected or optional value is built and copied per
// cell, which keeps the once-per-row path of the load walk short.
OpIter::Step OpIter::read_next(op::Op& out, ReadOpError& err) {
  const auto fail = [&err](ReadOpError e) {
    err = e;
    return Step::Error;
  };
  std::optional<types::ActorIdx> actor;
  // The end of id_actor is the end of the range. From here on, a column that ends is an error
  // naming that column.
  if (!id_actor_.next_into(actor)) return Step::End;
  std::optional<std::int64_t> counter;
  if (!id_counter_.next_into(counter)) [[unlikely]]
    return fail(ReadOpError::missing_value("id_counter"));
  if (!id_into(actor, counter, out.id, err)) [[unlikely]]
    return Step::Error;
  // pos_ is not yet advanced, so the key error names this row.
  if (!keys_.next_into(out.key, err)) [[unlikely]] {
    err = err.at_row(pos_);
    return Step::Error;
  }
  std::optional<bool> insert;
  // A null insert cell is treated the same as a missing one.
  if (!insert_.next_into(insert) || !insert) [[unlikely]]
    return fail(ReadOpError::missing_value("insert"));
  out.insert = *insert;
  std::optional<types::Action> action;
  if (!action_.next_into(action) || !action) [[unlikely]]
    return fail(ReadOpError::missing_value("action"));
  out.action = *action;
  std::optional<types::ActorIdx> obj_actor;
  if (!obj_actor_.next_into(obj_actor)) [[unlikely]]
    return fail(ReadOpError::missing_value("obj_actor"));
  std::optional<std::uint64_t> obj_ctr;
  if (!obj_ctr_.next_into(obj_ctr)) [[unlikely]]
    return fail(ReadOpError::missing_value("obj_ctr"));
  // Both obj cells null is the root object. Anything else goes through obj_into's checks.
  if (!obj_into(obj_actor, obj_ctr, out.obj, err)) [[unlikely]]
    return Step::Error;
  if (!values_.next_into(out.value, err)) [[unlikely]]
    return Step::Error;
  if (!marks_.next_into(out.expand, out.mark_name, err)) [[unlikely]]
    return Step::Error;
  if (!succ_.next_into(out.succ_cursors, err)) [[unlikely]]
    return Step::Error;
  // pos_ moves only when the whole row has read. After an error the readers may stand at different
  // rows, which is why the iterator is not used again after a failed read.
  out.pos = pos_;
  out.conflict = false;
  pos_ += 1;
  return Step::Row;
}

// n = 0 takes the per-row path. Otherwise each reader's nth skips n rows and reads the next, so n
// = 2 reads row pos_ + 2 and leaves pos_ at pos_ + 3. An early return leaves the readers at
// different rows.
std::expected<bool, ReadOpError> OpIter::read(std::uint64_t n, op::Op& out) {
  if (n == 0) return try_next_into(out);
  const auto actor = id_actor_.nth(n);
  // As in read_next, only the end of id_actor means no row.
  if (!actor) return false;
  const auto counter = id_counter_.nth(n);
  if (!counter) return std::unexpected(ReadOpError::missing_value("id_counter"));
  auto id = types::op_id::try_load(*actor, *counter);
  if (!id) return std::unexpected(std::move(id).error());
  auto key = keys_.try_nth(n);
  if (!key) return std::unexpected(key.error().at_row(pos_ + n));
  const auto insert = insert_.nth(n);
  // The outer optional is the reader's end and the inner one is a null cell. Both count as
  // missing.
  if (!insert || !*insert) return std::unexpected(ReadOpError::missing_value("insert"));
  const auto action = action_.nth(n);
  if (!action || !*action) return std::unexpected(ReadOpError::missing_value("action"));
  const auto obj_actor = obj_actor_.nth(n);
  if (!obj_actor) return std::unexpected(ReadOpError::missing_value("obj_actor"));
  const auto obj_ctr = obj_ctr_.nth(n);
  if (!obj_ctr) return std::unexpected(ReadOpError::missing_value("obj_ctr"));
  auto obj = types::obj_id::try_load(*obj_actor, *obj_ctr);
  if (!obj) return std::unexpected(std::move(obj).error());
  auto value = values_.try_nth(n);
  if (!value) return std::unexpected(std::move(value).error());
  auto mark = marks_.try_nth(n);
  if (!mark) return std::unexpected(std::move(mark).error());
  auto succ = succ_.try_nth(n);
  if (!succ) return std::unexpected(std::move(succ).error());

  // `out` is written only after every check has passed, so a failed read here leaves it unchanged.
  out.pos = pos_ + n;
  out.conflict = false;
  out.id = *id;
  out.action = **action;
  out.obj = *obj;
  out.key = std::move(*key);
  out.insert = **insert;
  out.value = std::move(*value);
  out.expand = mark->expand;
  if (mark->name) {
    out.mark_name = types::CowStr::borrowed(*mark->name);
  } else {
    out.mark_name.reset();
  }
  out.succ_cursors = *succ;
  pos_ += n + 1;
  return true;
}

// next and nth treat any read error as a broken invariant. Only next dumps the key columns first.
std::optional<op::Op> OpIter::next() {
  auto r = try_nth(0);
  if (!r) broken(r.error(), true);
  return std::move(*r);
}

std::optional<op::Op> OpIter::nth(std::uint64_t n) {
  auto r = try_nth(n);
  if (!r) broken(r.error(), false);
  return std::move(*r);
}

// The key columns are written in full to stdout before the failure message, so the dump comes
// first.
void OpIter::broken(const ReadOpError& e, bool dump) const {
  if (dump) {
    out("Key ERR!\n");
    out(" :: key_str = " + saved(cols_->key_str) + "\n");
    out(" :: key_actor = " + saved(cols_->key_actor) + "\n");
    out(" :: key_ctr = " + saved(cols_->key_ctr) + "\n");
  }
  ulno::base::invariant_failure("operation row does not read: " + e.debug());
}

}  // namespace ambrel::op_set2::op_set::op_iter
