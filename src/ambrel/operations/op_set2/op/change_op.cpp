// The mark data of a new mark begin.
#include "ambrel/operations/op_set2/op/change_op.hpp"

#include <string>

namespace ambrel::op_set2::op {

std::optional<ambrel::types::MarkData> ChangeOp::mark_data() const {
  if (!mark_name) return std::nullopt;
  return ambrel::types::MarkData{std::string(mark_name->view()), value.to_owned()};
}

}  // namespace ambrel::op_set2::op
