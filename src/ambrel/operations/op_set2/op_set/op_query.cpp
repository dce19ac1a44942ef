// Finding the ops at a map key or at a visible index of a sequence.
//
// Without a clock an index is found through the summed weights of an index
// column, which the span tree keeps per slab: `top` (one true cell per
// visible element) for a list, `text_width` (each visible op's width) for
// text, so whole slabs are passed by weight. With a clock no index column
// holds, and the object's rows are walked group by group.
#include <utility>

#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/operations/op_set2/op_set/visible.hpp"
#include "tressel/column_query.hpp"

namespace ambrel::op_set2::op_set {

namespace {

using found_op::OpsFound;

OpsFound nothing_at(std::uint64_t index, std::uint64_t end) {
  return OpsFound{{}, index, end, PosRange{end, end}};
}

// The visible ops of rows `rows`, as a VisIter as of `clock` picks them.
std::vector<op::Op> visible_ops(const OpSet& set, PosRange rows, const clock::Clock* clock) {
  std::optional<clock::Clock> copy;
  if (clock != nullptr) copy = *clock;
  visible::FixCounters ops(set.iter_range(rows), visible::VisIter(set, clock, rows),
                           std::move(copy));
  std::vector<op::Op> out;
  while (auto op = ops.next()) out.push_back(std::move(*op));
  return out;
}

// The width of a found group in the text encoding: its last op's string,
// U+FFFC for any other value.
std::uint64_t group_width(const OpSet& set, const OpsFound& g) {
  const op::Op& last = g.ops.back();
  if (last.action == types::Action::Mark) return 0;
  if (const auto* s = std::get_if<types::ScalarValue::Str>(&last.value.v);
      s != nullptr && last.action == types::Action::Set) {
    return set.text_encoding().width(s->v.view());
  }
  return set.text_encoding().width("\xEF\xBF\xBC");
}

}  // namespace

PosRange OpSet::obj_range(ObjId obj) const {
  std::optional<std::uint64_t> ctr;
  std::optional<types::ActorIdx> actor;
  if (!obj.is_root()) {
    ctr = obj.id.counter();
    actor = types::ActorIdx{obj.id.actor()};
  }
  const PosRange by_ctr = tressel::column_query::scope_to_value(cols_.obj_ctr, ctr, {0, len()});
  return tressel::column_query::scope_to_value(cols_.obj_actor, actor, by_ctr);
}

found_op::OpsFound OpSet::seek_ops_by_map_key(ObjId obj, std::string_view key,
                                              const clock::Clock* clock) const {
  const PosRange rows = obj_range(obj);
  const PosRange at =
      tressel::column_query::scope_to_value(cols_.key_str, std::optional(key), rows);
  return OpsFound{visible_ops(*this, at, clock), 0, at.end, at};
}

found_op::OpsFound OpSet::seek_ops_by_index(ObjId obj, std::uint64_t index, bool text,
                                            const clock::Clock* clock) const {
  const PosRange rows = obj_range(obj);
  if (clock != nullptr) {
    found_op::OpsFoundIter groups(iter_range(rows), *clock);
    std::uint64_t at = 0;
    while (auto g = groups.next()) {
      const std::uint64_t width = text ? group_width(*this, *g) : 1;
      if (index < at + width) {
        g->index = at;
        return std::move(*g);
      }
      at += width;
    }
    return nothing_at(index, rows.end);
  }
  if (!text) {
    auto top = op_iter::reader(cols_.indexes.top, rows);
    top.advance_acc_by(tressel::aggregate::Acc{index});
    const std::uint64_t p = top.pos();
    if (p >= rows.end) return nothing_at(index, rows.end);
    // The element starts at p when p is an insert, else at the last insert
    // before p (the true cells before p, less one, passed from row 0).
    std::uint64_t start = p;
    const auto at_p = tressel::column_query::get_with_acc(cols_.insert, p);
    if (!at_p || !at_p->item.value_or(false)) {
      auto ins = op_iter::reader(cols_.insert, PosRange{0, p});
      ins.advance_acc_by(at_p && at_p->acc > 0 ? at_p->acc - 1 : 0);
      start = ins.pos();
    }
    auto rest = op_iter::reader(cols_.insert, PosRange{start + 1, rows.end});
    rest.advance_acc_by(tressel::aggregate::Acc{0});
    const PosRange elem{start, rest.pos()};
    return OpsFound{visible_ops(*this, elem, nullptr), index, elem.end, elem};
  }
  auto widths = op_iter::reader(cols_.indexes.text_width, rows);
  const std::uint64_t obj_start = widths.current_acc();
  widths.advance_acc_by(tressel::aggregate::Acc{index});
  const std::uint64_t p = widths.pos();
  if (p >= rows.end) return nothing_at(index, rows.end);
  const std::uint64_t acc = widths.current_acc();
  ULNO_ASSERT(acc >= obj_start, "assertion failed: tx.acc >= obj_start");
  OpsFound found{{}, acc - obj_start, p, PosRange{p, p}};
  auto ops = iter_range(PosRange{p, rows.end});
  while (auto op = ops.next()) {
    if (op->insert && !found.ops.empty()) break;
    found.end_pos = op->pos + 1;
    if (op->action != types::Action::Mark && op->visible()) {
      op->fix_counter(nullptr);
      found.ops.push_back(std::move(*op));
    }
  }
  found.range =
      found.ops.empty() ? PosRange{found.end_pos, found.end_pos} : PosRange{p, found.end_pos};
  return found;
}

}  // namespace ambrel::op_set2::op_set
