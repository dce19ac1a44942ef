// Inserting hydrated values into a list: not built yet.
#include "ambrel/transaction/inner.hpp"

namespace ambrel::transaction::inner {

std::expected<std::uint64_t, AmbrelError> TransactionInner::insert_values(
    Ambrel& doc, PatchLog& log, ObjId obj, ObjType obj_type, std::uint64_t row, std::uint64_t index,
    ElemId after, std::vector<hydrate::Value> values) {
  (void)doc;
  (void)log;
  (void)row;
  (void)index;
  (void)after;
  (void)values;
  (void)obj;
  return std::unexpected(AmbrelError::invalid_op(obj_type));
}

}  // namespace ambrel::transaction::inner
