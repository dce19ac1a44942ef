// An engine document's history, for the test writer (doc_saver.hpp).
#include "support/doc_saver.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/operations/op_set2/op.hpp"
#include "base/concat.hpp"

namespace ulno_test {

namespace {

using ambrel::op_set2::types::KeyRef;
using Key = std::pair<std::uint32_t, std::uint64_t>;  // actor index, counter

// Swaps the engine id into the history's field order, counter first and then actor. The actor
// stays an index into the actor table, which history_of copies unchanged, so no remapping is
// needed.
history::Id id_of(ambrel::types::OpId id) {
  return history::Id{id.counter(), id.actor()};
}

// A map key becomes an owned string copied out of the row's view, because the history outlives the
// row iterator. Any other key is taken as a sequence element: either the head or an element id.
history::Key key_of(const KeyRef& key) {
  if (const auto* m = std::get_if<KeyRef::Map>(&key.v))
    return history::Key::map(std::string(m->key.view()));
  const auto& e = std::get<KeyRef::Seq>(key.v).elem;
  return e.is_head() ? history::Key::head() : history::Key::elem(id_of(e.id));
}

}  // namespace

// Works in two passes. First every row becomes an op in a map keyed by (actor, counter), and the
// deletes implied by successor ids are collected. Then the change graph is walked node by node,
// and each change's ops are moved out of that map by counter range.
std::expected<history::History, std::string> history_of(const ambrel::Ambrel& d) {
  const auto& set = d.op_set();
  const auto& graph = d.change_graph();
  history::History out;
  // Actor ids are copied byte for byte in table order, so the actor indexes inside every id stay
  // valid in the history.
  for (const auto& a : set.actors()) out.actors.emplace_back(a.bytes().begin(), a.bytes().end());

  // Every op by id: the rows, then the deletes their successor lists name.
  std::map<Key, history::Op> ops;
  // Holds one entry per successor id that is not yet known to be a row. Its pred lists every row
  // naming that id, in row order.
  std::map<Key, history::Op> deletes;
  auto rows = set.iter();
  while (auto op = rows.next()) {
    history::Op h{.key = key_of(op->key),
                  .insert = op->insert,
                  .action = op->action,
                  .value = ambrel::op_set2::types::ScalarValue(op->value).into_owned(),
                  .expand = op->expand};
    // For a root object, obj is left unset.
    if (!op->obj.is_root()) h.obj = id_of(op->obj.id);
    if (op->mark_name) h.mark_name = std::string(op->mark_name->view());
    // Example: row 3@0 inserted an element and lists 7@1 as a successor. The entry for actor 1,
    // counter 7 then gets key elem(3@0), action Delete and pred [3@0].
    ambrel::op_set2::op::SuccIncCursors succ(op->succ_cursors);
    while (auto s = succ.next()) {
      // try_emplace default-constructs only on the first sighting. The first row that names an id
      // therefore fixes the delete's obj and key, and later rows only append to pred.
      auto [d, fresh] = deletes.try_emplace(Key{s->id.actor(), s->id.counter()});
      // On an inserted element, the key is the element itself.
      if (fresh)
        d->second = history::Op{.obj = h.obj,
                                .key = h.insert ? history::Key::elem(id_of(op->id)) : h.key,
                                .action = history::Action::Delete};
      d->second.pred.push_back(id_of(op->id));
    }
    // If an id were already present, emplace would keep the first op.
    ops.emplace(Key{op->id.actor(), op->id.counter()}, std::move(h));
  }
  // Row successors that are rows (overwrites, increments) take their preds.
  for (auto& [k, del] : deletes) {
    // A successor that is itself a row (an overwrite or an increment) is not a delete. The row
    // keeps its own fields and takes only the collected preds.
    if (auto row = ops.find(k); row != ops.end()) {
      row->second.pred = std::move(del.pred);
    } else {
      ops.emplace(k, std::move(del));
    }
  }

  // Each column iterator is advanced exactly once per node, even when its cell is null, so that
  // the i-th value stays aligned with node i.
  auto num_ops = graph.num_ops().iter();
  auto times = graph.timestamps().iter();
  auto messages = graph.messages().iter();
  auto metas = graph.extra_bytes_meta().iter();
  std::size_t extra_at = 0;
  for (ambrel::change_graph::NodeIdx i = 0; i < graph.len(); ++i) {
    const std::uint32_t actor = graph.actors()[i];
    // Example: max op 12 with an op count of 3 gives start op 10, and the change holds ops 10, 11
    // and 12. With no op count, n is 0, start is 13, and the change gets no ops.
    const std::uint64_t max_op = graph.max_ops()[i];
    std::uint64_t n = 0;
    if (auto x = num_ops.next(); x && *x) n = **x;
    history::Change c{.actor = actor, .seq = graph.seq()[i], .start_op = max_op - n + 1};
    if (auto t = times.next(); t && *t) c.time = **t;
    if (auto m = messages.next(); m && *m) c.message = std::string(**m);
    // Extra bytes of all nodes lie back to back in one raw buffer. Only nodes with metadata
    // consume bytes: with lengths 4 and then 2, the second slice starts at offset 4.
    if (auto meta = metas.next(); meta && *meta) {
      const auto len = static_cast<std::size_t>((*meta)->length());
      const auto raw = graph.extra_bytes_raw().subspan(extra_at, len);
      c.extra.assign(raw.begin(), raw.end());
      extra_at += len;
    }
    for (const auto dep : graph.deps(i)) c.deps.push_back(dep);
    // Every counter in the range must resolve to an op, or the whole history fails with the
    // missing counter@actor. Ops are moved out of the map, leaving their entries behind.
    for (std::uint64_t ctr = c.start_op; ctr <= max_op; ++ctr) {
      const auto op = ops.find(Key{actor, ctr});
      if (op == ops.end())
        return std::unexpected(
            ulno::base::concat("no op ", std::to_string(ctr), "@", std::to_string(actor)));
      c.ops.push_back(std::move(op->second));
    }
    out.changes.push_back(std::move(c));
  }
  return out;
}

namespace {

// Each row's id and successors, in row order.
std::vector<std::string> rows(const ambrel::Ambrel& d) {
  // One line per row, made of the row id followed by the debug form of its successors. This is the
  // text fingerprint that save_and_reload compares.
  std::vector<std::string> out;
  auto it = d.op_set().iter();
  while (auto op = it.next()) {
    std::string line = op->id.debug();
    ambrel::op_set2::op::SuccIncCursors succ(op->succ_cursors);
    while (auto s = succ.next()) line += ulno::base::concat(" ", s->id.debug());
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

// On an error the reason goes to stderr and the returned chunk is empty. The caller only sees the
// empty bytes.
ChunkBytes save(const ambrel::Ambrel& d) {
  auto h = history_of(d);
  if (!h) {
    std::fprintf(stderr, "save: %s\n", h.error().c_str());
    return {};
  }
  return doc::document_chunk(history::write(*h).document);
}

std::expected<ambrel::Ambrel, std::string> save_and_reload(const ambrel::Ambrel& d) {
  auto h = history_of(d);
  if (!h) return std::unexpected(ulno::base::concat("save: ", h.error()));
  // Loads with default options, so the reload takes the same checked path as any other document.
  auto again = ambrel::Ambrel::load_with_options(doc::document_chunk(history::write(*h).document),
                                                 ambrel::LoadOptions{});
  if (!again) return std::unexpected(ulno::base::concat("reload: ", again.error().message()));
  if (again->get_heads() != d.get_heads()) return std::unexpected("reload: other heads");
  const auto want = rows(d);
  const auto got = rows(*again);
  // Runs to the longer of the two lists, padding the shorter with "none". Example: with 5 rows
  // wanted and 4 got, row 4 reports "none" where the document has its row.
  for (std::size_t i = 0; i < want.size() || i < got.size(); ++i) {
    const std::string w = i < want.size() ? want[i] : "none";
    const std::string g = i < got.size() ? got[i] : "none";
    if (w != g)
      return std::unexpected(ulno::base::concat("reload: row ", std::to_string(i), " is ", g,
                                                " where the document has ", w));
  }
  // Moves the reloaded document out of the expected.
  return std::move(*again);
}

}  // namespace ulno_test
