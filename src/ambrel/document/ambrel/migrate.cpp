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
// element, so the list indexes of the plan stay valid as it runs. Only the
// value that wins its key or element (its last visible row) is converted:
// a string that loses a conflict would otherwise replace the winner, and
// the put over the winner supersedes the losing values anyway.
//
// Example: root {"text": "hello", "n": 1, "l": ["a", 2]} becomes
// {"text": text "hello", "n": 1, "l": [text "a", 2]} in one change of
// four ops per string.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/document/transaction/manual_transaction.hpp"
#include "ambrel/document/transaction/transactable.hpp"
#include "ambrel/operations/op_set2/op_set/visible.hpp"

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

// The list element a row belongs to: its own id when it inserts it.
std::optional<types::ElemId> element_of(const op_set2::op::Op& op) {
  if (op.insert) return types::ElemId{op.id};
  if (const auto* seq = std::get_if<op_set2::types::KeyRef::Seq>(&op.key.v)) return seq->elem;
  return std::nullopt;
}

// Whether two rows of one object set the same map key or list element.
bool same_key_or_element(const op_set2::op::Op& a, const op_set2::op::Op& b) {
  const auto* ka = std::get_if<op_set2::types::KeyRef::Map>(&a.key.v);
  const auto* kb = std::get_if<op_set2::types::KeyRef::Map>(&b.key.v);
  if (ka != nullptr || kb != nullptr)
    return ka != nullptr && kb != nullptr && ka->key.view() == kb->key.view();
  return element_of(a) == element_of(b);
}

}  // namespace

std::expected<void, error::AmbrelError> Ambrel::convert_scalar_strings_to_text() {
  std::vector<Conversion> plan;
  auto objects = op_set_.iter_objs();
  while (auto o = objects.next()) {
    types::ObjType type = types::ObjType::Map;
    if (!o->obj.is_root()) {
      const op_set2::op_set::ObjInfo* info = op_set_.obj_info().find(o->obj);
      if (info == nullptr) continue;
      type = info->typ;
    }
    if (type == types::ObjType::Text || type == types::ObjType::Table) continue;
    // The visible rows of one key or element come together, its winner
    // last: only a winning string is converted, so that a string that
    // loses to another value does not replace it.
    std::optional<op_set2::op::Op> winner;
    const auto plan_winner = [&] {
      if (!winner || winner->action != op_set2::types::Action::Set) return;
      const auto* s = std::get_if<op_set2::types::ScalarValue::Str>(&winner->value.v);
      if (s == nullptr) return;
      std::optional<types::Prop> prop;
      if (const auto* key = std::get_if<op_set2::types::KeyRef::Map>(&winner->key.v)) {
        prop.emplace(std::string(key->key.view()));
      } else if (const auto at = op_set_.seek_list_opid(o->obj, winner->id, false, nullptr)) {
        prop.emplace(types::Prop::Seq{static_cast<std::size_t>(at->index)});
      } else {
        return;
      }
      plan.push_back(
          Conversion{std::move(*prop), op_set_.id_to_exid(o->obj.id), std::string(s->v.view())});
    };
    VisibleOpIter ops(op_set_.iter_range(o->rows), std::nullopt);
    while (auto op = ops.next()) {
      if (winner && !same_key_or_element(*winner, *op)) plan_winner();
      winner = std::move(op);
    }
    plan_winner();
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
