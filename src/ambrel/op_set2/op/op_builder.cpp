// The mark-index entry and the patch value of a new operation.
#include "ambrel/op_set2/op/op_builder.hpp"

#include <string>

#include "ambrel/hydrate.hpp"
#include "base/invariant.hpp"

namespace ambrel::op_set2::op {

// Non-mark ops give none. A mark without a name is a mark end; one with a name starts a mark,
// carrying owned copies of its name and value.
std::optional<op_set::mark_index::MarkIndexBuilder> OpBuilder::mark_index() const {
  using op_set::mark_index::MarkIndexBuilder;
  if (action != types::Action::Mark) return std::nullopt;
  if (!mark_name) return MarkIndexBuilder::end_of(id);
  return MarkIndexBuilder::start(
      id, ambrel::types::MarkData{std::string(mark_name->view()), value.to_owned()});
}

// Actions that make an object yield a value of that type; of the rest, only Set may become a
// value, and any other action is an invariant failure.
hydrate::Value OpBuilder::hydrate_value(ambrel::types::TextEncoding encoding) const {
  if (const auto t = types::made_type(action)) return hydrate::Value::make(*t, encoding);
  if (action != types::Action::Set) ulno::base::invariant_failure("cant convert op into a value");
  return hydrate::Value::make(value);
}

}  // namespace ambrel::op_set2::op
