// Reading a document: the winning value at a key or index of an object, and
// the visible text of an object, in the current state or as of a clock.
#include <utility>

#include "ambrel/document/ambrel.hpp"

namespace ambrel {

std::expected<std::optional<std::pair<value::Value, exid::ExId>>, error::AmbrelError>
Ambrel::get_for(const exid::ExId& obj, types::Prop prop, std::optional<clock::Clock> clock) const {
  auto found = exid_to_obj(obj);
  if (!found) return std::unexpected(std::move(found).error());
  const auto [id, typ] = *found;
  const clock::Clock* at = clock ? &*clock : nullptr;
  op_set2::op_set::found_op::OpsFound ops;
  if (const auto* key = std::get_if<types::Prop::Map>(&prop.v)) {
    if (typ == types::ObjType::List || typ == types::ObjType::Text) {
      return std::unexpected(error::AmbrelError::invalid_op(typ));
    }
    ops = op_set_.seek_ops_by_map_key(id, key->key, at);
  } else {
    if (typ == types::ObjType::Map || typ == types::ObjType::Table) {
      return std::unexpected(error::AmbrelError::invalid_op(typ));
    }
    ops = op_set_.seek_ops_by_index(id, std::get<types::Prop::Seq>(prop.v).index,
                                    typ == types::ObjType::Text, at);
  }
  if (ops.ops.empty()) return std::nullopt;
  // Ops of one key come in ascending id order: the last wins.
  return ops.ops.back().tagged_value(op_set_.actors());
}

std::expected<std::string, error::AmbrelError> Ambrel::text_for(
    const exid::ExId& obj, std::optional<clock::Clock> clock) const {
  auto found = exid_to_obj(obj);
  if (!found) return std::unexpected(std::move(found).error());
  auto text = op_set_.text(found->first, std::move(clock));
  if (!text) return std::unexpected(error::AmbrelError::cancelled());
  return std::move(*text);
}

std::expected<void, error::AmbrelError> Ambrel::text_into(const exid::ExId& obj,
                                                          std::optional<clock::Clock> clock,
                                                          ulno::base::SecretBytes& out) const {
  out.clear();
  auto found = exid_to_obj(obj);
  if (!found) return std::unexpected(std::move(found).error());
  if (!op_set_.text_into(found->first, clock ? &*clock : nullptr, out))
    return std::unexpected(error::AmbrelError::cancelled());
  return {};
}

}  // namespace ambrel
