// The visible text of an object: one piece per visible op, in row order. Two
// ops left visible on one element by concurrent overwrites give two pieces,
// so the text loses neither value and every position agrees with the
// `text_width` index column.
//
// The rows are read through an action-and-value reader driven by the
// visibility iterator (the `visible` index column in the current state,
// each row judged by its id and successors as of a clock), so that invisible
// rows are passed over in runs and their values never decoded; each string is
// appended straight from the value column's slab.
#include <utility>

#include "ambrel/operations/op_set2/op_set.hpp"
#include "ambrel/operations/op_set2/op_set/visible.hpp"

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
  // The visible rows one after the other, each read into the same action
  // and value (a text borrowed where it stands), none built for a row.
  op_iter::ActionValueIter items = action_value_iter_range(rows);
  visible::VisIter vis(*this, clock ? &*clock : nullptr, rows);
  types::Action action = types::Action::Set;
  types::ScalarValue value;
  while (items.nth_into(vis.next(), action, value)) append_piece(out, action, value);
  return out;
}

}  // namespace ambrel::op_set2::op_set
