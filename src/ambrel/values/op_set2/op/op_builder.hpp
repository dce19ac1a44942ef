// OpBuilder: an operation that is not a row of the operation set, with the
// ids of the operations it supersedes (its preds) where a row stores the
// opposite direction (its successors). The change collector makes one from
// each row it walks, and one for each delete, which exists in the rows only
// as successor entries; the batch application makes one from each op of an
// incoming change (change_op.hpp).
//
// Strings and bytes are borrowed (made from a row: they view the operation
// set's column bytes, which must outlive the op) or owned.
#pragma once

#include <optional>

#include "ambrel/values/op_set2/types.hpp"
#include "base/small_vec.hpp"

namespace ambrel::op_set2::op_set::mark_index {
struct MarkIndexBuilder;  // op_set/mark_index.hpp, which defines mark_index()
}  // namespace ambrel::op_set2::op_set::mark_index
namespace ambrel::hydrate {
class Value;  // hydrate.hpp
}  // namespace ambrel::hydrate

namespace ambrel::op_set2::op {

// Most ops supersede nothing or one op: held inline.
using PredList = ulno::base::SmallVec<types::OpId, 2>;

struct OpBuilder {
  types::OpId id{};
  types::ObjId obj{};
  // The map key or the sequence element; for an insert, the element after
  // which the new element goes.
  types::KeyRef key{};
  bool insert = false;
  types::Action action = types::Action::Set;
  types::ScalarValue value{};  // Null for make, delete and mark-end ops
  std::optional<types::CowStr> mark_name{};
  bool expand = false;
  PredList pred{};

  // The op's mark-index entry, by the rule of a row's (Op::mark_index):
  // Start with owned copies of the name and value for a Mark with a name,
  // End of the same actor's previous counter for a Mark without, none for
  // any other action.
  std::optional<op_set::mark_index::MarkIndexBuilder> mark_index() const;

  // The value a patch reports for the op: an empty map (also for a table),
  // list or text in `encoding` for a make op, the scalar of a Set copied.
  // REQUIRES: not a Delete, Increment or Mark ("cant convert op into a
  // value").
  hydrate::Value hydrate_value(ambrel::types::TextEncoding encoding) const;
};

// Calls f(actor index) for every actor an op names besides its own id: the
// object's when it is not the root, the element's when the key is an
// element other than the head, and each pred's, in that order (repeats
// included).
template <class F>
void for_each_named_actor(const OpBuilder& op, F&& f) {
  if (!op.obj.is_root()) f(op.obj.id.actor());
  if (const auto* s = std::get_if<types::KeyRef::Seq>(&op.key.v); s && !s->elem.is_head())
    f(s->elem.id.actor());
  for (const types::OpId p : op.pred) f(p.actor());
}

}  // namespace ambrel::op_set2::op
