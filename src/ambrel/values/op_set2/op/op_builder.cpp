// The patch value of a new operation (its mark-index entry is made in
// op_set/mark_index.cpp, beside the index it feeds).
#include "ambrel/values/op_set2/op/op_builder.hpp"

#include <string>

#include "ambrel/values/hydrate.hpp"
#include "base/invariant.hpp"

namespace ambrel::op_set2::op {

hydrate::Value OpBuilder::hydrate_value(ambrel::types::TextEncoding encoding) const {
  if (const auto t = types::made_type(action)) return hydrate::Value::make(*t, encoding);
  if (action != types::Action::Set) ulno::base::invariant_failure("cant convert op into a value");
  return hydrate::Value::make(value);
}

}  // namespace ambrel::op_set2::op
