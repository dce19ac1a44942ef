// Reading operation rows, and the diagnostics written when a key does not
// read.
#include "ambrel/op_set2/op_set/op_iter/rows.hpp"

#include <cstdio>
#include <string>

#include "ambrel/debug_form.hpp"
#include "base/invariant.hpp"
#include "base/quote.hpp"

namespace ambrel::op_set2::op_set::op_iter {
namespace {

// Writes the bytes as they are to stdout, adding no newline.
void out(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Serialises the column as it would be saved and formats those bytes as a byte list.
template <class C>
std::string saved(const columns::Column<C>& col) {
  std::vector<std::uint8_t> bytes;
  col.save_to(bytes);
  return debug_form::byte_list(bytes);
}

}  // namespace

// Prints the three key parts that were read, each as Some(..) or None, and then where the string,
// actor and counter readers stand.
void KeyIter::report(const std::optional<std::string_view>& s,
                     const std::optional<types::ActorIdx>& a,
                     const std::optional<std::int64_t>& c) const {
  const std::string key = s ? "Some(" + ulno::base::quote_debug(*s) + ")" : "None";
  const std::string actor = a ? "Some(" + a->debug() + ")" : "None";
  const std::string ctr = c ? "Some(" + std::to_string(*c) + ")" : "None";
  out("Key error key=" + key + " actor=" + actor + " ctr=" + ctr + "\n");
  out("str=" + std::to_string(str_.pos()) + " actor=" + std::to_string(actor_.pos()) +
      " ctr=" + std::to_string(ctr_.pos()) + "\n");
}

// Every reader is limited to `range`. The value reader also gets the value slabs and the
// value_meta reader's accumulated value at the range start. Successor entries are not aligned with
// rows: the succ_count reader's accumulated value at the range start is the first entry, e.g. 4
// when earlier rows had 4 successors in all.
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
      succ_([&] {
        auto count = reader(cols.succ_count, range);
        const std::uint64_t first = count.current_acc();
        const PosRange entries{first, cols.succ_actor.len()};
        return SuccIterIter(std::move(count), reader(cols.succ_actor, entries),
                            reader(cols.succ_ctr, entries), reader(cols.indexes.inc, entries));
      }()),
      pos_(id_actor_.pos()),
      cols_(&cols),
      range_(range) {}

// Reads the row at the current position.
std::expected<std::optional<op::Op>, ReadOpError> OpIter::try_next() {
  return read(0);
}

// Skips n rows and then reads one.
std::expected<std::optional<op::Op>, ReadOpError> OpIter::try_nth(std::uint64_t n) {
  return read(n);
}

// Each column reader skips n rows and yields the next. A missing id actor means the end, which is
// an empty result rather than an error; any other missing column is an error. On error, columns
// read earlier stay advanced. Example: pos_ 10 and n 2 give an op at 12 and leave pos_ at 13.
std::expected<std::optional<op::Op>, ReadOpError> OpIter::read(std::uint64_t n) {
  const auto actor = id_actor_.nth(n);
  if (!actor) return std::optional<op::Op>();
  const auto counter = id_counter_.nth(n);
  if (!counter) return std::unexpected(ReadOpError::missing_value("id_counter"));
  auto id = types::op_id::try_load(*actor, *counter);
  if (!id) return std::unexpected(std::move(id).error());
  auto key = n == 0 ? keys_.try_next() : keys_.try_nth(n);
  if (!key) return std::unexpected(std::move(key).error());
  const auto insert = insert_.nth(n);
  // The outer optional is the reader's result and the inner one the column value; a null in either
  // is an error.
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

  std::optional<op::Op> op(std::in_place);
  op->pos = pos_ + n;
  op->id = *id;
  op->action = **action;
  op->obj = *obj;
  op->key = std::move(*key);
  op->insert = **insert;
  op->value = std::move(*value);
  op->expand = mark->expand;
  // The mark name borrows the column bytes rather than copying them.
  if (mark->name) op->mark_name = types::CowStr::borrowed(*mark->name);
  op->succ_cursors = std::move(*succ);
  pos_ += n + 1;
  return op;
}

// Like try_next, but a bad row goes to broken with a dump of the key columns.
std::optional<op::Op> OpIter::next() {
  auto r = read(0);
  if (!r) broken(r.error(), true);
  return std::move(*r);
}

// Like try_nth, but a bad row goes to broken without a dump.
std::optional<op::Op> OpIter::nth(std::uint64_t n) {
  auto r = read(n);
  if (!r) broken(r.error(), false);
  return std::move(*r);
}

// When `dump` is set, prints the saved bytes of the three key columns before raising the invariant
// failure with the error's debug form.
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
