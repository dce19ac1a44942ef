// Hydrated values inserted into a sequence, nested objects filled breadth
// first (nested.hpp).
#include "ambrel/document/transaction/nested.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/operations/op_set2/op_set/found_op.hpp"
#include "base/invariant.hpp"

namespace ambrel::transaction::inner {

namespace {

using ambrel::types::OpType;
using op_set2::op_set::found_op::ResolvedAction;

// Appends the op of `value` made by `make` (given the op's id) to `run`,
// records its patch and queues the object it makes. REQUIRES: the
// transaction has the id.
template <class Make>
OpId put_value(BatchInsertion& run, const hydrate::Value& value, std::deque<NestedObject>& queue,
               Make&& make) {
  // The id comes from the run's transaction; insert_values has already checked that every id its
  // values need exists, so running out here breaks that check.
  const auto id = run.next_id();
  ULNO_ASSERT(id.has_value(), "nested insert: ids counted beforehand ran out");
  ValueOp v = value_to_op_type(value);
  TxOp op = make(*id, std::move(v.type));
  // Records the op's patch in the run's log with no marks before the op joins the run.
  TransactionInner::finalize_op(run.document().op_set().text_encoding(), run.patch_log(), op,
                                marks::MarkSetRef{});
  run.append(std::move(op));
  // The queue keeps a pointer to `value`, so the caller's values must live until batch_bfs has
  // drained the queue.
  if (v.object) queue.push_back(NestedObject{ObjId{*id}, *v.object, &value});
  return *id;
}

// A new map object's entry: `type` applied at `key`, superseding nothing.
// Kept out of line: inlined, GCC 12 at -O3 takes the moved variant for
// uninitialised (-Wmaybe-uninitialized).
[[gnu::noinline]] TxOp map_entry(OpId id, std::uint64_t row, ObjId obj, std::string_view key,
                                 OpType type) {
  ResolvedAction action{ResolvedAction::NoOp{}};
  action.v.emplace<ResolvedAction::Apply>(std::move(type));
  return TxOp::map(id, row, obj, ObjType::Map, std::move(action), key, {});
}

}  // namespace

// A scalar becomes a Put and makes no object; any other alternative becomes a Make, with Map and
// List named and every other alternative taken as Text.
ValueOp value_to_op_type(const hydrate::Value& value) {
  return std::visit(
      [](const auto& v) -> ValueOp {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, value::ScalarValue>) {
          return ValueOp{std::nullopt, OpType{OpType::Put{v}}};
        } else {
          constexpr ObjType t = std::is_same_v<T, hydrate::Map>    ? ObjType::Map
                                : std::is_same_v<T, hydrate::List> ? ObjType::List
                                                                   : ObjType::Text;
          return ValueOp{t, OpType{OpType::Make{t}}};
        }
      },
      value.get());
}

// One op for the value itself plus its contents, recursively; a text adds one per code point.
// Example: {b: 2, a: [3]} gives 1 + 1 + (1 + 1) = 4, and "x" as text gives 1 + 1 = 2.
std::uint64_t ops_needed(const hydrate::Value& value) {
  std::uint64_t n = 1;
  if (const auto* m = std::get_if<hydrate::Map>(&value.get())) {
    for (const auto& [key, entry] : m->values) n += ops_needed(*entry.value);
  } else if (const auto* l = std::get_if<hydrate::List>(&value.get())) {
    l->values.for_each([&](const hydrate::ListValue& e) { n += ops_needed(*e.value); });
  } else if (const auto* t = std::get_if<hydrate::Text>(&value.get())) {
    n += ambrel::types::TextEncoding(ambrel::types::TextEncoding::UnicodeCodePoint)
             .width(t->value.make_string());
  }
  return n;
}

// The queue grows while it is drained, since put_value pushes each object it makes, so the loop
// fills level by level until no object is left.
std::expected<void, AmbrelError> batch_bfs(TransactionInner& tx, Ambrel& doc, PatchLog& log,
                                           std::deque<NestedObject>& queue) {
  while (!queue.empty()) {
    // Copied out before pop_front destroys the front, and later push_backs do not disturb the
    // copy.
    const NestedObject o = queue.front();
    queue.pop_front();
    // Each object's run starts where the op set places that object's rows; the object has none
    // yet, so its ops land there as one block.
    BatchInsertion run(tx, doc, log, doc.op_set().obj_range(o.id).start);
    switch (o.type) {
      case ObjType::Map: {
        const auto* m = std::get_if<hydrate::Map>(&o.value->get());
        if (m == nullptr) return std::unexpected(AmbrelError::invalid_op(o.type));
        // Pointers to the entries are sorted by key, bytewise through std::string's ordering, so
        // ids follow key order whatever order the map iterates in, without copying entries.
        std::vector<const std::pair<const std::string, hydrate::MapValue>*> entries;
        entries.reserve(m->values.size());
        for (const auto& e : m->values) entries.push_back(&e);
        std::ranges::sort(entries, {},
                          [](const auto* e) -> const std::string& { return e->first; });
        for (const auto* e : entries) {
          put_value(run, *e->second.value, queue, [&](OpId id, OpType type) {
            return map_entry(id, run.next_row(), o.id, e->first, std::move(type));
          });
        }
        break;
      }
      case ObjType::List: {
        const auto* l = std::get_if<hydrate::List>(&o.value->get());
        if (l == nullptr) return std::unexpected(AmbrelError::invalid_op(o.type));
        // `after` becomes each new element's id in turn, so every element is inserted after the
        // one before, and `index` is its visible position.
        ElemId after = ElemId::head();
        std::uint64_t index = 0;
        l->values.for_each([&](const hydrate::ListValue& e) {
          after.id = put_value(run, *e.value, queue, [&](OpId id, OpType type) {
            return TxOp::insert_op(id, run.next_row(), index, o.id, ObjType::List, std::move(type),
                                   after);
          });
          ++index;
        });
        break;
      }
      case ObjType::Text: {
        const auto* t = std::get_if<hydrate::Text>(&o.value->get());
        if (t == nullptr) return std::unexpected(AmbrelError::invalid_op(o.type));
        const std::string text = t->value.make_string();
        // The text is cut into one element per unit of the document's encoding, all after the list
        // head, starting at visible index 0.
        run.splice_text(o.id, ObjType::Text, 0, ElemId::head(), text, marks::MarkSetRef{});
        break;
      }
      case ObjType::Table:
        return std::unexpected(AmbrelError::invalid_op(o.type));
    }
    // Writes this run's ops into the op set and records the objects they make, before the next
    // queued object is placed.
    run.finish();
  }
  return {};
}

std::expected<std::uint64_t, AmbrelError> TransactionInner::insert_values(
    Ambrel& doc, PatchLog& log, ObjId obj, ObjType obj_type, std::uint64_t row, std::uint64_t index,
    ElemId after, std::vector<hydrate::Value> values) {
  // Returning early here also keeps needed - 1 below from wrapping: each value needs at least one
  // op, so needed is at least 1.
  if (values.empty()) return 0;
  // Every id is checked first, so that no run stops half made.
  std::uint64_t needed = 0;
  for (const hydrate::Value& v : values) needed += ops_needed(v);
  // Checks only the last id the values need. Example: values needing 1, 4 and 2 ops give needed 7,
  // and next_id(6) must exist.
  if (auto last = next_id(needed - 1); !last) return std::unexpected(std::move(last).error());

  std::deque<NestedObject> queue;
  BatchInsertion run(*this, doc, log, row);
  std::uint64_t i = 0;
  for (const hydrate::Value& v : values) {
    // Top-level elements go into one run at `row`, at visible indexes index, index + 1, and so on,
    // each after the previous element.
    after.id = put_value(run, v, queue, [&](OpId id, OpType type) {
      return TxOp::insert_op(id, run.next_row(), index + i, obj, obj_type, std::move(type), after);
    });
    ++i;
  }
  run.finish();
  // Nested objects are filled only after the elements' run is finished, so their positions are
  // found on an op set that already holds the elements.
  if (auto filled = batch_bfs(*this, doc, log, queue); !filled)
    return std::unexpected(std::move(filled).error());
  // The element count, not the op count; inner_splice adds it to the insert index to find where
  // deletion starts.
  return values.size();
}

}  // namespace ambrel::transaction::inner
