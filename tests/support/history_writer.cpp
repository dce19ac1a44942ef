// History writer for tests.
#include "support/history_writer.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "support/column_cells.hpp"
#include "support/op_cells.hpp"

namespace ulno_test::history {

namespace {

using cells::ActionCol;
using cells::ActorCol;
using cells::ActorIdx;
using cells::add;
using cells::BoolCol;
using cells::Cells;
using cells::DeltaCol;
using cells::key_cells;
using cells::KeyCells;
using cells::MetaCol;
using cells::StrCol;
using cells::UintCol;
using cells::ValueMeta;
using doc::Column;

// Orders ids by counter first and actor index only on a tie, so (3, 1) comes before (4, 0).
bool id_less(const Id& a, const Id& b) {
  return std::tie(a.counter, a.actor) < std::tie(b.counter, b.actor);
}

// The change-local number of every actor a change names: the author 0, the
// others from 1 in ascending order.
std::map<std::uint32_t, std::uint32_t> local_actors(const Change& c) {
  // A std::set keeps the named actors ascending and free of duplicates. For an author 2 whose ops
  // name actors 5, 0 and 2, the result is {2: 0, 0: 1, 5: 2}.
  std::set<std::uint32_t> named;
  for (const Op& op : c.ops) {
    if (op.obj) named.insert(op.obj->actor);
    if (const auto* e = std::get_if<Id>(&op.key.v)) named.insert(e->actor);
    for (const Id& p : op.pred) named.insert(p.actor);
  }
  // Erased so that the author keeps number 0 and is not numbered a second time.
  named.erase(c.actor);
  std::map<std::uint32_t, std::uint32_t> out{{c.actor, 0}};
  std::uint32_t next = 1;
  for (std::uint32_t a : named) out[a] = next++;
  return out;
}

std::vector<Column> change_op_columns(const Change& c,
                                      const std::map<std::uint32_t, std::uint32_t>& local) {
  // A change without ops gets no columns at all, not even the insert column that op_columns writes
  // whenever there is an op.
  if (c.ops.empty()) return {};
  // local.at cannot miss here, because local_actors collected every actor from the same fields
  // that cells.push reads.
  const auto actor = [&local](std::uint32_t a) { return ActorIdx{local.at(a)}; };
  OpCells cells;
  for (std::size_t i = 0; i < c.ops.size(); ++i) cells.push(c.ops[i], op_id(c, i), actor);
  // false leaves out the id columns 21 and 23 and writes the object counter as plain uints (02)
  // rather than deltas (03).
  return op_columns(cells, false);
}

// The key of an element: (false, 0, 0) for the head.
using ElemKey = std::tuple<bool, std::uint64_t, std::uint32_t>;
// The leading true sorts every element after the head's (false, 0, 0).
ElemKey elem_key(const Id& id) {
  return {true, id.counter, id.actor};
}
// The element an op refers to: its key's element, the head for any other.
ElemKey target_of(const doc::Op& r) {
  // A key that is not an Id (a string or the head) counts as the head.
  if (const auto* e = std::get_if<Id>(&r.key.v)) return elem_key(*e);
  return {false, 0, 0};
}

// The rows of one object in stored order (see the header): map keys first
// by key then id, then the sequence in list order, then whatever the
// sequence does not reach, by id.
void order_object(std::vector<doc::Op>& rows) {
  std::vector<doc::Op> keyed, seq;
  for (doc::Op& r : rows) {
    (std::holds_alternative<std::string>(r.key.v) ? keyed : seq).push_back(std::move(r));
  }
  // Stable, so rows with equal key and id keep the order the history gave them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const doc::Op& a, const doc::Op& b) {
    const auto& ka = std::get<std::string>(a.key.v);
    const auto& kb = std::get<std::string>(b.key.v);
    if (ka != kb) return ka < kb;
    return id_less(a.id, b.id);
  });
  // Sorting by id makes each bucket below list its rows in ascending id order. Handing out from
  // the end of a bucket then yields the greatest id first.
  std::sort(seq.begin(), seq.end(),
            [](const doc::Op& a, const doc::Op& b) { return id_less(a.id, b.id); });

  // By the element they follow (inserts) or target (other ops), ascending.
  std::map<ElemKey, std::vector<std::size_t>> inserted_after, ops_on;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    (seq[i].insert ? inserted_after : ops_on)[target_of(seq[i])].push_back(i);
  }
  std::vector<bool> placed(seq.size(), false);
  std::vector<doc::Op> out = std::move(keyed);
  // Depth first from the head; each level hands out its followers from the
  // greatest id down.
  struct Level {
    // Points into inserted_after, whose nodes stay put because nothing is added to the map while
    // the stack is in use.
    const std::vector<std::size_t>* kids;
    // Children not yet handed out; the next one is at index left - 1.
    std::size_t left;
  };
  std::vector<Level> stack;
  const auto descend = [&](const ElemKey& k) {
    const auto it = inserted_after.find(k);
    if (it != inserted_after.end()) stack.push_back(Level{&it->second, it->second.size()});
  };
  descend({false, 0, 0});
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.left == 0) {
      stack.pop_back();
      continue;
    }
    // `top` is not used after descend below, since its push_back may move the stack.
    const std::size_t i = (*top.kids)[--top.left];
    // Skips a row that has already been output, so it is never output twice.
    if (placed[i]) continue;
    placed[i] = true;
    const ElemKey elem = elem_key(seq[i].id);
    out.push_back(std::move(seq[i]));
    // Non-insert ops on this element follow its insert directly, in ascending id order, and come
    // before its followers. For example, insert (5, 0), a set (7, 1) on it and an insert (6, 0)
    // after it come out as 5, 7, 6.
    if (const auto it = ops_on.find(elem); it != ops_on.end()) {
      for (std::size_t j : it->second) {
        placed[j] = true;
        out.push_back(std::move(seq[j]));
      }
    }
    descend(elem);
  }
  // Rows whose element the walk never reached from the head go last, by id.
  for (std::size_t i = 0; i < seq.size(); ++i) {
    if (!placed[i]) out.push_back(std::move(seq[i]));
  }
  rows = std::move(out);
}

// Every operation but the deletes as a row, with its successors, in stored
// row order.
std::vector<doc::Op> rows_of(const History& h) {
  // Every op, deletes included, adds itself as a successor of each op it names in pred. This is
  // the only place deletes leave a trace.
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<Id>> succ;
  for (const Change& c : h.changes) {
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
      for (const Id& p : c.ops[i].pred) succ[{p.counter, p.actor}].push_back(op_id(c, i));
    }
  }
  // Objects: the root first, then by counter and actor index.
  std::map<std::tuple<bool, std::uint64_t, std::uint32_t>, std::vector<doc::Op>> objects;
  for (const Change& c : h.changes) {
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
      const Op& op = c.ops[i];
      if (op.action == Action::Delete) continue;
      const Id id = op_id(c, i);
      doc::Op row{.id = id,
                  .obj = op.obj,
                  .key = op.key,
                  .insert = op.insert,
                  .action = op.action,
                  .value = op.value,
                  .mark_name = op.mark_name,
                  .expand = op.expand};
      if (auto it = succ.find({id.counter, id.actor}); it != succ.end()) {
        row.succ = it->second;
        std::sort(row.succ.begin(), row.succ.end(), id_less);
      }
      const auto key = op.obj ? std::make_tuple(true, op.obj->counter, op.obj->actor)
                              : std::make_tuple(false, std::uint64_t{0}, std::uint32_t{0});
      objects[key].push_back(std::move(row));
    }
  }
  std::vector<doc::Op> out;
  for (auto& [obj, rows] : objects) {
    order_object(rows);
    for (doc::Op& r : rows) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::vector<Column> op_columns(const OpCells& c, bool bundle) {
  std::vector<Column> out;
  add<ActorCol>(out, 0x01, c.obj_actor);
  if (bundle) {
    add<DeltaCol>(out, 0x03, c.obj_ctr);
  } else {
    Cells<std::uint64_t> obj_ctr;
    for (const auto& v : c.obj_ctr)
      obj_ctr.push_back(v ? std::optional(static_cast<std::uint64_t>(*v)) : std::nullopt);
    add<UintCol>(out, 0x02, obj_ctr);
  }
  add<ActorCol>(out, 0x11, c.key_actor);
  add<DeltaCol>(out, 0x13, c.key_ctr);
  add<StrCol>(out, 0x15, c.key_str);
  if (bundle) {
    add<ActorCol>(out, 0x21, c.id_actor);
    add<DeltaCol>(out, 0x23, c.id_ctr);
  }
  if (!c.insert.empty()) {
    ChunkBytes ins;
    BoolCol::encode(ins, c.insert);
    out.push_back(Column{0x34, std::move(ins)});
  }
  add<ActionCol>(out, 0x42, c.action);
  add<MetaCol>(out, 0x56, c.meta);
  if (!c.values.empty()) out.push_back(Column{0x57, c.values});
  add<UintCol>(out, 0x70, c.pred_count);
  add<ActorCol>(out, 0x71, c.pred_actor);
  add<DeltaCol>(out, 0x73, c.pred_ctr);
  add<BoolCol>(out, 0x94, c.expand);
  add<StrCol>(out, 0xa5, c.mark_name);
  return out;
}

History sorted_actors(const History& h) {
  std::vector<std::uint32_t> order(h.actors.size());
  std::iota(order.begin(), order.end(), 0u);
  // Stable, so equal actor byte strings keep their relative order. For actors ["b", "a"], order is
  // [1, 0] and rank is {0: 1, 1: 0}.
  std::stable_sort(order.begin(), order.end(), [&h](std::uint32_t a, std::uint32_t b) {
    return bytes_less(h.actors[a], h.actors[b]);
  });
  std::vector<std::uint32_t> rank(order.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  const auto re = [&rank](Id& id) {
    // An index past the actor list is left as it is.
    if (id.actor < rank.size()) id.actor = rank[id.actor];
  };
  History out = h;
  for (std::uint32_t i = 0; i < order.size(); ++i) out.actors[i] = h.actors[order[i]];
  for (Change& c : out.changes) {
    if (c.actor < rank.size()) c.actor = rank[c.actor];
    for (Op& op : c.ops) {
      if (op.obj) re(*op.obj);
      if (auto* e = std::get_if<Id>(&op.key.v)) re(*e);
      for (Id& p : op.pred) re(p);
    }
  }
  return out;
}

// Start op 10 and i = 2 give (12, author).
Id op_id(const Change& c, std::size_t i) {
  return Id{c.start_op + i, c.actor};
}

Written write(const History& given) {
  // Sorting first makes every actor index used below the bytewise rank, the same in both forms.
  const History h = sorted_actors(given);
  Written w;
  std::vector<bool> depended(h.changes.size(), false);
  for (const Change& c : h.changes) {
    ChangeBody b;
    for (std::size_t d : c.deps) {
      // at() throws std::out_of_range when a dependency does not name an earlier change, because
      // only earlier hashes exist yet.
      b.deps.push_back(w.hashes.at(d));
      depended.at(d) = true;
    }
    b.actor = h.actors.at(c.actor);
    b.seq = c.seq;
    b.start_op = c.start_op;
    b.time = c.time;
    // A missing message is written as the empty string, that is, length 0.
    b.message = c.message.value_or("");
    const auto local = local_actors(c);
    // The map iterates by actor index, which here is also the order of the local numbers 1, 2, …,
    // so other_actors lines up with them.
    for (const auto& [a, n] : local) {
      if (n != 0) b.other_actors.push_back(h.actors.at(a));
    }
    for (Column& col : change_op_columns(c, local))
      b.columns.emplace_back(col.word, std::move(col.bytes));
    b.extra = c.extra;
    const ChunkBytes body = change_body(b);
    // The hash covers the chunk with type 1; dependencies and heads are named by these hashes.
    w.hashes.push_back(sha256_of(hashed_bytes(1, body)));
    w.change_chunks.push_back(chunk(1, body));
  }

  doc::Document& d = w.document;
  d.actors = h.actors;
  for (const Change& c : h.changes) {
    doc::ChangeMeta m{.actor = c.actor,
                      .seq = static_cast<std::int64_t>(c.seq),
                      .max_op = static_cast<std::int64_t>(c.start_op + c.ops.size() - 1),
                      .time = c.time,
                      .message = c.message,
                      .extra = c.extra};
    for (std::size_t dep : c.deps) m.deps.push_back(static_cast<std::int64_t>(dep));
    d.changes.push_back(std::move(m));
  }
  d.ops = rows_of(h);
  std::vector<std::pair<Hash, std::uint64_t>> heads;
  for (std::size_t i = 0; i < h.changes.size(); ++i) {
    if (!depended[i]) heads.emplace_back(w.hashes[i], i);
  }
  // Pairs sort by hash first, so heads ascend, and head_indexes keeps each head's change index in
  // step.
  std::sort(heads.begin(), heads.end());
  // Emplaced even when there are no heads, so the document always carries a head index list.
  d.head_indexes.emplace();
  for (const auto& [hash, index] : heads) {
    w.heads.push_back(hash);
    d.heads.push_back(hash);
    d.head_indexes->push_back(index);
  }
  return w;
}

}  // namespace ulno_test::history
