// List positions and insertion points: where an element of a list or text
// stands, and where a new element inserted at a visible index goes.
//
// In the current state both jump through an index column whose span tree
// sums its cells per slab, so whole slabs are passed by weight: `top` (one
// true cell per visible element) for a list, `text_width` (each visible
// op's width) for a text. As of a clock no index holds, and the object's
// rows are walked from their first.
#include <string>
#include <utility>
#include <variant>

#include "ambrel/operations/op_set2/op_set.hpp"
#include "tressel/column_query.hpp"

namespace ambrel::op_set2::op_set {

namespace {

using ambrel::types::ElemId;
using tressel::aggregate::Acc;

// The element (or, in a damaged sequence, the map key) a row belongs to.
using GroupKey = std::variant<ElemId, std::string>;

GroupKey group_key(const op::Op& op) {
  if (op.insert) return ElemId{op.id};
  if (const auto* seq = std::get_if<types::KeyRef::Seq>(&op.key.v)) return seq->elem;
  return std::string(std::get<types::KeyRef::Map>(op.key.v).key.view());
}

// seek_list_opid as of a clock: one pass over the object's rows, element by
// element (mark rows passed over), summing the widths of the elements
// visible at the clock until one ends after the element's insert op.
std::optional<ListOpPos> seek_as_of(const OpSet& set, PosRange rows, OpId elem, bool text,
                                    const clock::Clock& clock) {
  std::optional<op::Op> target;
  std::uint64_t index = 0;
  bool open = false;
  GroupKey key;
  std::uint64_t end_pos = 0;
  std::optional<std::uint64_t> width;  // of the element's last visible op
  bool elem_visible = false;
  // Closes the open element: true when the answer is reached there.
  const auto close = [&] {
    if (!open || !width) return false;
    if (target && target->pos < end_pos) return true;
    index += *width;
    return false;
  };
  auto ops = set.iter_range(rows);
  while (auto op = ops.next()) {
    if (!target && op->id == elem) target = *op;
    if (op->action == types::Action::Mark) continue;
    GroupKey k = group_key(*op);
    if (!open || k != key) {
      if (close()) return ListOpPos{std::move(*target), index, elem_visible};
      open = true;
      key = std::move(k);
      width.reset();
      elem_visible = false;
    }
    end_pos = op->pos + 1;
    if (op->action != types::Action::Increment && op->scope_to_clock(&clock)) {
      width = text ? insert::op_width(*op, set.text_encoding()) : 1;
      if (op->id == elem) elem_visible = true;
    }
  }
  if (close()) return ListOpPos{std::move(*target), index, elem_visible};
  return std::nullopt;
}

}  // namespace

std::optional<ListOpPos> OpSet::seek_list_opid(ObjId obj, OpId elem, bool text,
                                               const clock::Clock* clock) const {
  const PosRange rows = obj_range(obj);
  if (clock != nullptr) return seek_as_of(*this, rows, elem, text, *clock);
  const std::optional<std::uint64_t> p = get_op_id_pos(elem);
  // An id of another object is no answer (the index sums below would
  // otherwise run backwards).
  if (!p || *p < rows.start || *p >= rows.end) return std::nullopt;
  auto op = iter_range(PosRange{*p, *p + 1}).next();
  if (!op) return std::nullopt;
  if (text) {
    const auto d = tressel::column_query::get_acc_delta(cols_.indexes.text_width, rows.start, *p);
    return ListOpPos{std::move(*op), d.acc, d.item.has_value()};
  }
  const auto d = tressel::column_query::get_acc_delta(cols_.indexes.top, rows.start, *p);
  return ListOpPos{std::move(*op), d.acc, d.item.value_or(false)};
}

std::expected<insert::InsertPoint, error::AmbrelError> OpSet::query_insert_at(
    ObjId obj, std::uint64_t index, bool text, std::optional<clock::Clock> clock) const {
  const PosRange rows = obj_range(obj);
  if (!clock && index > 0) {
    // The fast start: the row p of the element covering index - 1 and the
    // visible index at which that element starts.
    std::optional<std::uint64_t> p;
    std::uint64_t start = 0;
    if (text) {
      auto widths = op_iter::reader(cols_.indexes.text_width, rows);
      const Acc obj_start = widths.current_acc();
      widths.advance_acc_by(Acc{index - 1});
      if (widths.pos() < rows.end) {
        p = widths.pos();
        start = widths.current_acc() - obj_start;
      }
    } else {
      auto top = op_iter::reader(cols_.indexes.top, rows);
      top.advance_acc_by(Acc{index - 1});
      if (top.pos() < rows.end) {
        p = top.pos();
        start = index - 1;
      }
    }
    if (p) {
      insert::InsertQuery from_p(iter_range(PosRange{*p, rows.end}), index, text, encoding_,
                                 std::nullopt, cols_.indexes.marks.rich_text_at(*p));
      auto found = std::move(from_p).resolve(start);
      if (found) return found;
    }
  }
  insert::InsertQuery walk(iter_range(rows), index, text, encoding_, std::move(clock), {});
  return std::move(walk).resolve(0);
}

}  // namespace ambrel::op_set2::op_set
