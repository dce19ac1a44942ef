// The document diff: objects walked in id order, and their items written
// into a patch log.
#include "ambrel/document/iter/doc.hpp"

#include <string>
#include <utility>

namespace ambrel::iter::doc {

namespace {

using list_range::ListDiffItem;
using map_range::MapDiffItem;
using op_set2::types::ValueRef;
using tools::DiffKind;

// Turns a row's value into a patch value: an object reference becomes a fresh value of that object
// type, made in `encoding`, and anything else must hold a scalar, or std::get throws
// std::bad_variant_access.
hydrate::Value hydrated(const ValueRef& v, types::TextEncoding encoding) {
  if (const auto* o = std::get_if<ValueRef::Object>(&v.v))
    return hydrate::Value::make(o->type, encoding);
  return hydrate::Value::make(std::get<ValueRef::Scalar>(v.v).value);
}

// A Kept key whose counter moved and that also conflicts logs only the increment, with no conflict
// flag; only Added items reach the put_map after the switch.
void log_map(PatchLog& log, ObjId obj, const MapDiffItem& m, types::TextEncoding encoding) {
  switch (m.kind) {
    case DiffKind::Removed:
      log.delete_map(obj, m.key);
      return;
    case DiffKind::Kept:
      if (m.n != 0) {
        log.increment_map(obj, m.key, m.n, m.id);
      } else if (m.conflict) {
        log.flag_conflict_map(obj, m.key);
      }
      return;
    case DiffKind::Added:
      break;
  }
  log.put_map(obj, m.key, hydrated(m.value, encoding), m.id, m.conflict, m.expose);
}

void log_list(PatchLog& log, ObjId obj, const ListDiffItem& l, types::TextEncoding encoding) {
  // The index is the element's place in the after state, so removed elements are deleted where the
  // next surviving one lands. For example, with b and c removed from a b c d, two delete_seq(1, 1)
  // calls come in turn, each taking the element then at 1.
  const auto index = static_cast<std::size_t>(l.index);
  switch (l.kind) {
    case DiffKind::Removed:
      log.delete_seq(obj, index, 1);
      return;
    case DiffKind::Kept:
      if (l.n != 0) {
        log.increment_seq(obj, index, l.n, l.id);
      } else if (l.conflict) {
        log.flag_conflict(obj, types::Prop::Seq{index});
      }
      return;
    case DiffKind::Added:
      break;
  }
  // An element that was there before is overwritten in place by put_seq; only a new element goes
  // through an insert, which shifts the later indexes.
  if (l.put) {
    log.put_seq(obj, index, hydrated(l.value, encoding), l.id, l.conflict, l.expose);
  } else {
    log.insert_and_maybe_expose(obj, index, hydrated(l.value, encoding), l.id, l.conflict,
                                l.expose);
  }
}

}  // namespace

// Members are built in declaration order, so the object readers exist before find fills start_.
// All three differs are built over the first object's rows whatever its kind; only the one kind_
// names is read until advance shifts another.
DiffIter::DiffIter(const OpSet& set, ObjId obj, ObjType type, ClockRange clocks,
                   bool visit_children)
    : set_(&set),
      obj_ctr_(set.cols().obj_ctr.iter()),
      obj_actor_(set.cols().obj_actor.iter()),
      start_(find(obj)),
      maps_(set, start_, clocks),
      lists_(set, start_, clocks),
      spans_(SpanRows(tools::DiffIter<op_set2::op_set::op_iter::ActionValueIter,
                                      op_set2::op_set::visible::VisIter>(
                 set.action_value_iter_range(start_), range_diff::skipper(set, clocks, start_))),
             set.id_iter_range(start_), set.mark_info_iter_range(start_), clocks,
             set.text_encoding(), start_.start),
      current_(obj),
      visit_children_(visit_children),
      kind_(kind_of(type)) {}

// A table is walked like a map; only Text goes through the span diff.
DiffIter::Kind DiffIter::kind_of(ObjType t) noexcept {
  switch (t) {
    case ObjType::List:
      return Kind::List;
    case ObjType::Text:
      return Kind::Text;
    case ObjType::Map:
    case ObjType::Table:
      break;
  }
  return Kind::Map;
}

// The root has neither counter nor actor, so both seeks look for an empty value. For other objects
// the counter column is searched from the reader's current row to the end, and the actor is then
// sought only within that counter's rows. Because both readers only move forward, each range found
// lies at or after the previous one.
PosRange DiffIter::find(ObjId obj) {
  std::optional<std::uint64_t> ctr;
  std::optional<op_set2::types::ActorIdx> actor;
  if (!obj.is_root()) {
    ctr = obj.id.counter();
    actor = op_set2::types::ActorIdx{obj.id.actor()};
  }
  const PosRange by_ctr = obj_ctr_.seek_to_value(ctr, PosRange{obj_ctr_.pos(), set_->len()});
  return obj_actor_.seek_to_value(actor, by_ctr);
}

// After a text object is shifted to, the span read during the shift is handed out before any
// further span.
std::optional<DiffIter::Item> DiffIter::current_next() {
  switch (kind_) {
    case Kind::Map:
      if (auto m = maps_.next()) return Item{std::move(*m)};
      return std::nullopt;
    case Kind::List:
      if (auto l = lists_.next()) return Item{std::move(*l)};
      return std::nullopt;
    case Kind::Text:
      break;
  }
  if (first_span_) {
    Item out{std::move(*first_span_)};
    first_span_.reset();
    return out;
  }
  if (auto s = spans_.next()) return Item{std::move(*s)};
  return std::nullopt;
}

// queue_ is ordered by ObjId, so the lowest queued object comes out first, which keeps find's
// calls in increasing order. An object with no rows still becomes current_, so any queued id not
// above it is skipped later.
bool DiffIter::advance() {
  while (!queue_.empty()) {
    const auto first = queue_.begin();
    const ObjId obj = first->first;
    const Kind kind = first->second;
    queue_.erase(first);
    // The differs stand past the rows of every object up to the current
    // one (only a damaged document names such a child).
    if (obj <= current_) continue;
    const PosRange rows = find(obj);
    current_ = obj;
    if (rows.start >= rows.end) continue;
    kind_ = kind;
    switch (kind) {
      case Kind::Map:
        maps_.shift(rows);
        break;
      case Kind::List:
        lists_.shift(rows);
        break;
      case Kind::Text:
        // The shift reads the new text's first span at once; it is kept so current_next returns it
        // first.
        first_span_ = spans_.shift_next(rows);
        break;
    }
    return true;
  }
  return false;
}

// The path entry is written even when children are not visited. Because of insert_or_assign, a
// child reported twice keeps its latest prop and parent, and its queued kind is replaced.
void DiffIter::child(ObjId id, ObjType type, types::Prop prop) {
  if (visit_children_) queue_.insert_or_assign(id, kind_of(type));
  path_.insert_or_assign(id, std::pair<types::Prop, ObjId>(std::move(prop), current_));
}

// Only object values still present in the after state become children. A block in a text is
// recorded as a map at its index in the text.
DocDiffItem DiffIter::process_item(Item item) {
  DocDiffItem out{current_, std::move(item)};
  if (auto* m = std::get_if<MapDiffItem>(&out.item)) {
    const auto* o = std::get_if<ValueRef::Object>(&m->value.v);
    if (m->kind != DiffKind::Removed && o != nullptr) {
      child(ObjId{m->id}, o->type, types::Prop::Map{std::string(m->key)});
    }
  } else if (auto* l = std::get_if<ListDiffItem>(&out.item)) {
    const auto* o = std::get_if<ValueRef::Object>(&l->value.v);
    if (l->kind != DiffKind::Removed && o != nullptr) {
      child(ObjId{l->id}, o->type, types::Prop::Seq{static_cast<std::size_t>(l->index)});
    }
  } else {
    const auto& s = std::get<spans::SpanDiff>(out.item);
    const auto* b = std::get_if<spans::SpanDiff::Block>(&s.v);
    if (s.kind != DiffKind::Removed && b != nullptr) {
      child(ObjId{b->id}, ObjType::Map, types::Prop::Seq{b->index});
    }
  }
  return out;
}

// Each object is drained before the queue is consulted, so children found while draining it are
// already queued when advance picks the next object.
std::optional<DocDiffItem> DiffIter::next() {
  for (;;) {
    if (auto item = current_next()) return process_item(std::move(*item));
    if (!advance()) return std::nullopt;
  }
}

// The encoding is read once and used for every hydrated value and span. The path map is taken only
// after the walk is exhausted, so it holds every child reported.
PatchLog::PathMap log(const OpSet& set, ObjId obj, ObjType type, ClockRange clocks, PatchLog& log,
                      bool visit_children) {
  const types::TextEncoding encoding = set.text_encoding();
  DiffIter walk(set, obj, type, std::move(clocks), visit_children);
  while (auto d = walk.next()) {
    if (const auto* m = std::get_if<MapDiffItem>(&d->item)) {
      log_map(log, d->obj, *m, encoding);
    } else if (const auto* l = std::get_if<ListDiffItem>(&d->item)) {
      log_list(log, d->obj, *l, encoding);
    } else {
      spans::SpanDiff::log(std::move(std::get<spans::SpanDiff>(d->item)), d->obj, log, encoding);
    }
  }
  return std::move(walk).take_path_map();
}

}  // namespace ambrel::iter::doc
