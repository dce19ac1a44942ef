// The operation set's scalar copied into the document's owned scalar, for
// the readers that keep a value past the column bytes it borrows from
// (hydrated values, mark data).
//
//   Bytes, Str, Unknown    payload copied
//   Counter n              Counter { start: n, current: n }
//   the others             the same number or flag
#pragma once

#include "ambrel/op_set2/types.hpp"
#include "ambrel/value.hpp"

namespace ambrel::op_set2::types {

value::ScalarValue owned_copy(const ScalarValue& v);

}  // namespace ambrel::op_set2::types
