// Reference model for tests. Simple and quadratic on purpose: it serves
// histories of a few hundred operations.
#include "support/reference_model.hpp"

#include <algorithm>
#include <variant>

namespace ulno_test::model {

namespace {

// Two optional ids match when both are empty (the root object) or both hold the same counter and
// actor index; one empty and one set never match.
bool same(const std::optional<Id>& a, const std::optional<Id>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->counter == b->counter && a->actor == b->actor);
}

bool same(const Id& a, const Id& b) {
  return a.counter == b.counter && a.actor == b.actor;
}

// The amount an increment adds.
std::int64_t amount(const Scalar& v) {
  if (const auto* i = std::get_if<Scalar::Int>(&v.v)) return i->v;
  if (const auto* u = std::get_if<Scalar::Uint>(&v.v)) return static_cast<std::int64_t>(u->v);
  return 0;
}

}  // namespace

// Works in three passes. It first records every op of the applied changes by counter and actor
// index, along with each insert by its object. It then links each op to the ops that name it as
// predecessor. Last, it builds each sequence's list from its inserts.
State::State(const History& h, std::vector<bool> applied) : h_(&h) {
  std::map<Key, std::vector<Id>> inserts;  // by object
  for (std::size_t c = 0; c < h.changes.size(); ++c) {
    // An empty `applied` takes every change; a non-empty one skips changes past its end.
    if (!applied.empty() && (c >= applied.size() || !applied[c])) continue;
    const history::Change& ch = h.changes[c];
    for (std::size_t i = 0; i < ch.ops.size(); ++i) {
      const Id id = history::op_id(ch, i);
      ops_.emplace(Key{id.counter, id.actor}, Rec{id, &ch.ops[i], {}});
      if (ch.ops[i].insert && ch.ops[i].obj) {
        inserts[Key{ch.ops[i].obj->counter, ch.ops[i].obj->actor}].push_back(id);
      }
    }
  }
  for (auto& [k, r] : ops_) {
    for (const Id& p : r.op->pred) {
      // Predecessors outside the applied changes are skipped, so an op overwritten only by
      // unapplied changes stays visible.
      if (auto it = ops_.find(Key{p.counter, p.actor}); it != ops_.end()) {
        it->second.succ.push_back(r.id);
      }
    }
  }
  for (auto& [obj, ids] : inserts) {
    // Placing in ascending id means an element an insert follows, having a smaller id, is already
    // in the list when that insert is placed.
    std::sort(ids.begin(), ids.end(), [this](const Id& a, const Id& b) { return less(a, b); });
    std::vector<Id>& list = lists_[obj];
    for (const Id& id : ids) {
      std::size_t at = 0;
      // An insert keyed by an id follows that element; any other key puts it at the front.
      if (const auto* ref = std::get_if<Id>(&rec(id).op->key.v)) {
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const Id& e) { return same(e, *ref); });
        if (it == list.end()) continue;  // follows nothing applied: never shows
        at = static_cast<std::size_t>(it - list.begin()) + 1;
      }
      while (at < list.size() && less(id, list[at])) ++at;
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), id);
    }
  }
}

// `actor` is an index into the history's actor table, so ties compare the actor id values, not the
// indices.
bool State::less(const Id& a, const Id& b) const {
  if (a.counter != b.counter) return a.counter < b.counter;
  return h_->actors.at(a.actor) < h_->actors.at(b.actor);
}

bool State::visible(const Rec& r) const {
  const history::Action a = r.op->action;
  if (a == history::Action::Delete || a == history::Action::Increment ||
      a == history::Action::Mark) {
    return false;
  }
  return std::all_of(r.succ.begin(), r.succ.end(), [this](const Id& s) {
    return rec(s).op->action == history::Action::Increment;
  });
}

// `ops` is ascending, so the last one wins, and any others make a conflict. Only increments naming
// the winning op itself are added to its counter.
std::optional<Found> State::winner(std::vector<Id> ops) const {
  if (ops.empty()) return std::nullopt;
  const Rec& r = rec(ops.back());
  Found f{r.id, r.op->value, ops.size() > 1};
  if (auto* c = std::get_if<Scalar::Counter>(&f.value.v)) {
    for (const Id& s : r.succ) {
      if (rec(s).op->action == history::Action::Increment) c->v += amount(rec(s).op->value);
    }
  }
  return f;
}

std::vector<Id> State::at_key(const std::optional<Id>& obj, const std::string& key) const {
  std::vector<Id> out;
  for (const auto& [k, r] : ops_) {
    // Only string keys match, so list ops, whose keys are element ids, never appear here.
    const auto* s = std::get_if<std::string>(&r.op->key.v);
    if (s && *s == key && same(r.op->obj, obj) && visible(r)) out.push_back(r.id);
  }
  std::sort(out.begin(), out.end(), [this](const Id& a, const Id& b) { return less(a, b); });
  return out;
}

std::optional<Found> State::get(const std::optional<Id>& obj, const std::string& key) const {
  return winner(at_key(obj, key));
}

std::vector<Id> State::elements(const Id& obj) const {
  const auto it = lists_.find(Key{obj.counter, obj.actor});
  return it == lists_.end() ? std::vector<Id>{} : it->second;
}

std::vector<Id> State::at_elem(const Id& obj, const Id& elem) const {
  std::vector<Id> out;
  for (const auto& [k, r] : ops_) {
    if (!same(r.op->obj, obj) || !visible(r)) continue;
    const auto* target = std::get_if<Id>(&r.op->key.v);
    // An insert stands at its own element by its id; every other op reaches an element through its
    // id key.
    if (r.op->insert ? same(r.id, elem) : (target && same(*target, elem))) out.push_back(r.id);
  }
  std::sort(out.begin(), out.end(), [this](const Id& a, const Id& b) { return less(a, b); });
  return out;
}

std::optional<Found> State::get_elem(const Id& obj, const Id& elem) const {
  return winner(at_elem(obj, elem));
}

std::vector<Id> State::visible_elements(const Id& obj) const {
  std::vector<Id> out;
  for (const Id& e : elements(obj)) {
    // Marks are never visible, so they never show here.
    if (!at_elem(obj, e).empty()) out.push_back(e);
  }
  return out;
}

std::string State::text(const Id& obj) const {
  std::string out;
  // Every visible op adds to the text: two concurrent overwrites give both values, and an element
  // with only deleted ops adds nothing.
  for (const Id& e : elements(obj)) {
    for (const Id& id : at_elem(obj, e)) {
      if (const auto* s = std::get_if<Scalar::Str>(&rec(id).op->value.v)) {
        out += s->v.view();
      } else {
        out += "\xEF\xBF\xBC";
      }
    }
  }
  return out;
}

}  // namespace ulno_test::model
