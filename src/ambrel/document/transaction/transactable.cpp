// The write interface of a transaction.
#include "ambrel/document/transaction/transactable.hpp"

#include <utility>

namespace ambrel::transaction::transactable {

std::expected<exid::ExId, error::AmbrelError> put_object(Transaction& tx, const exid::ExId& obj,
                                                         types::Prop prop, types::ObjType type) {
  // inner() asserts that the transaction is still open.
  return tx.inner().put_object(tx.doc(), tx.patch_log(), obj, std::move(prop), type);
}

std::expected<void, error::AmbrelError> splice_text(Transaction& tx, const exid::ExId& obj,
                                                    std::uint64_t pos, std::int64_t del,
                                                    std::string_view text) {
  // Resolves the external id to the internal object id and type, refusing a non-Text object before
  // the transaction changes.
  auto found = tx.doc().exid_to_obj(obj);
  if (!found) return std::unexpected(std::move(found).error());
  const auto [id, typ] = *found;
  if (typ != types::ObjType::Text) return std::unexpected(error::AmbrelError::invalid_op(typ));
  // Passing the text as a string_view selects inner_splice's text path, which checks UTF-8 and
  // cuts the text into encoding units.
  return tx.inner().inner_splice(
      tx.doc(), tx.patch_log(),
      inner::SpliceArgs{.values = text, .pos = pos, .del = del, .obj = id, .obj_type = typ});
}

}  // namespace ambrel::transaction::transactable
