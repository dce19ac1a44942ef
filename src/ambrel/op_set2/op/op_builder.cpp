// Debug form and equality of an operation not yet stored as a row.
#include "ambrel/op_set2/op/op_builder.hpp"

#include "base/quote.hpp"

namespace ambrel::op_set2::op {

std::string OpBuilder::debug() const {
  std::string mark = "None";
  if (mark_name) mark = "Some(" + ulno::base::quote_debug(mark_name->view()) + ")";
  std::string preds;
  for (const types::OpId& p : pred) preds += (preds.empty() ? "" : ", ") + p.debug();
  return "OpBuilder { id: " + id.debug() + ", obj: " + obj.debug() + ", key: " + key.debug() +
         ", insert: " + (insert ? "true" : "false") +
         ", action: " + std::string(types::debug_name(action)) + ", value: " + value.debug() +
         ", mark_name: " + mark + ", expand: " + (expand ? "true" : "false") + ", pred: [" + preds +
         "] }";
}

bool operator==(const OpBuilder& a, const OpBuilder& b) noexcept {
  return a.id == b.id && a.obj == b.obj && a.key == b.key && a.insert == b.insert &&
         a.action == b.action && a.value == b.value && a.mark_name == b.mark_name &&
         a.expand == b.expand && a.pred == b.pred;
}

}  // namespace ambrel::op_set2::op
