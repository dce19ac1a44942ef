// The visible text of an object: one piece per key or element, from the op
// that wins it (its last visible row). Two ops left visible on one element
// by concurrent overwrites are a conflict, not two characters: the text
// shows the winner, as a read of that element does.
//
// In the current state the rows are read through a SkipIter, an
// action-and-value reader driven by the `top` index column, so that every
// other row is passed over in runs and its value never decoded; each
// winning string is appended straight from the value column's slab. As of
// a clock no index holds, and the rows are grouped and judged one by one.
#include <utility>

#include "ambrel/iter/tools.hpp"
#include "ambrel/op_set2/op_set.hpp"
#include "ambrel/op_set2/op_set/visible.hpp"

namespace ambrel::op_set2::op_set {

namespace {

constexpr std::string_view kObject = "\xEF\xBF\xBC";  // U+FFFC

void append_piece(std::string& out, types::Action action, const types::ScalarValue& value) {
  if (action == types::Action::Mark) return;
  const auto* s = std::get_if<types::ScalarValue::Str>(&value.v);
  out += s != nullptr && action == types::Action::Set ? s->v.view() : kObject;
}

}  // namespace

std::string OpSet::text(ObjId obj, std::optional<clock::Clock> clock) const {
  const PosRange rows = obj_range(obj);
  std::string out;
  if (clock) {
    found_op::OpsFoundIter groups(iter_range(rows), std::move(clock));
    while (auto g = groups.next()) append_piece(out, g->ops.back().action, g->ops.back().value);
    return out;
  }
  iter::tools::SkipIter winners(action_value_iter_range(rows), visible::VisIter::top(*this, rows));
  while (auto row = winners.next()) append_piece(out, row->action, row->value);
  return out;
}

}  // namespace ambrel::op_set2::op_set
