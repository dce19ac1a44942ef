// String migration: every visible string value of a map or list becomes a
// text object holding the same characters, all in one new change by the
// document's own actor.
//
// The plan is made first, on the unchanged document: objects in the
// operation set's storage order, each object's visible rows in row order,
// one conversion per Set of a string (the characters of text objects, and
// anything in a table, stay as they are). Each conversion then puts a new
// text object over the string at the same key or list index and splices
// the characters in. Every replacement overwrites an existing key or
// element, so the list indexes of the plan stay valid as it runs. Two
// conflicting strings at one key make two conversions there: the key ends
// holding the text made for the string stored last.
//
// Example: root {"text": "hello", "n": 1, "l": ["a", 2]} becomes
// {"text": text "hello", "n": 1, "l": [text "a", 2]} in one change of
// four ops per string.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/ambrel.hpp"
#include "ambrel/op_set2/op_set/visible.hpp"
#include "ambrel/patches/patch_log.hpp"
#include "ambrel/transaction/manual_transaction.hpp"
#include "ambrel/transaction/transactable.hpp"

namespace ambrel {

namespace {

namespace tx = transaction::transactable;
using op_set2::op_set::visible::VisibleOpIter;
using transaction::manual_transaction::Transaction;

// One planned replacement: the string at `prop` of `obj`.
struct Conversion {
  types::Prop prop;
  exid::ExId obj;
  std::string value;
};

}  // namespace

std::expected<void, error::AmbrelError> Ambrel::convert_scalar_strings_to_text() {
  std::vector<Conversion> plan;
  auto objects = op_set_.iter_objs();
  while (auto o = objects.next()) {
    types::ObjType type = types::ObjType::Map;
    if (!o->obj.is_root()) {
      const auto info = op_set_.obj_info().find(o->obj);
      if (info == op_set_.obj_info().end()) continue;
      type = info->second.typ;
    }
    if (type == types::ObjType::Text || type == types::ObjType::Table) continue;
    VisibleOpIter ops(op_set_.iter_range(o->rows), std::nullopt);
    while (auto op = ops.next()) {
      if (op->action != op_set2::types::Action::Set) continue;
      const auto* s = std::get_if<op_set2::types::ScalarValue::Str>(&op->value.v);
      if (s == nullptr) continue;
      std::optional<types::Prop> prop;
      if (const auto* key = std::get_if<op_set2::types::KeyRef::Map>(&op->key.v)) {
        prop.emplace(std::string(key->key.view()));
      } else if (const auto at = op_set_.seek_list_opid(o->obj, op->id, false, nullptr)) {
        prop.emplace(types::Prop::Seq{static_cast<std::size_t>(at->index)});
      } else {
        continue;
      }
      plan.push_back(
          Conversion{std::move(*prop), op_set_.id_to_exid(o->obj.id), std::string(s->v.view())});
    }
  }
  if (plan.empty()) return {};

  // Dropped before commit (on an error), the transaction rolls back.
  Transaction t = Transaction::open(*this, patches::patch_log::PatchLog(false));
  for (const Conversion& c : plan) {
    auto text = tx::put_object(t, c.obj, c.prop, types::ObjType::Text);
    if (!text) return std::unexpected(std::move(text).error());
    if (auto spliced = tx::splice_text(t, *text, 0, 0, c.value); !spliced)
      return std::unexpected(std::move(spliced).error());
  }
  std::move(t).commit();
  return {};
}

}  // namespace ambrel
