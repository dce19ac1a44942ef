// Applying changes in one batch: the order of concurrent inserts, conflicts
// and the top place, counters, marks, the events recorded; changes that a
// batch refuses; and convergence: seeded random histories and histories of
// real editing (the start of a recorded two-writer trace, real-shaped
// writing) applied in a batch, to an empty document or after a document chunk of their first
// changes, give the rows and index cells that loading the whole history as
// one document chunk gives, and the values of the reference model; and the
// same through every saved form a load reads: change chunks in causal and
// in shuffled order, compressed, a document chunk followed by later
// changes, bundles. And the events a batch records: map values (conflicts,
// deletes, a surviving value, counters) and sequence places (concurrent
// inserts, nested inserts, widths in each encoding, list values).
#include "ambrel/document/op_set2/change/batch.hpp"
#include "ambrel/document/ambrel/reconstruct.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "checks/editing_traces.hpp"
#include "support/bundle_chunk.hpp"
#include "support/change_chunk.hpp"
#include "support/history_writer.hpp"
#include "support/op_set_docs.hpp"
#include "support/random_history.hpp"
#include "support/reference_model.hpp"
#include "support/writing_history.hpp"

namespace ambrel::op_set2::change::batch {
namespace ambrel_batch_test {

namespace history = ulno_test::history;
using ambrel::types::TextEncoding;
using history::Action;
using history::Change;
using history::History;
using history::Id;
using history::Key;
using history::Op;
using history::Scalar;
using patches::patch_log::Event;
using ulno_test::cell_strings;
using ulno_test::ChunkBytes;

constexpr TextEncoding kEnc = TextEncoding::UnicodeCodePoint;

[[maybe_unused]] Scalar str(std::string s) {
  return Scalar{Scalar::Str{types::CowStr::owned(std::move(s))}};
}
[[maybe_unused]] Scalar num(std::int64_t v) {
  return Scalar{Scalar::Int{v}};
}
[[maybe_unused]] Scalar counter(std::int64_t v) {
  return Scalar{Scalar::Counter{v}};
}

::ambrel::change::Change parsed(const ChunkBytes& chunk) {
  auto c = storage::change::Change::parse(storage::parse::Input(chunk));
  EXPECT_TRUE(c.has_value());
  std::uint64_t n = 0;
  auto v = std::move(c->value).verify_ops(n);
  EXPECT_TRUE(v.has_value());
  return ::ambrel::change::Change(std::move(*v));
}

// The document of the first `prefix` changes of `h`, loaded from a
// document chunk.
Ambrel document_of(const History& h, std::size_t prefix, TextEncoding enc = kEnc) {
  History first{.actors = h.actors, .changes = {h.changes.begin(), h.changes.begin() + prefix}};
  const ChunkBytes chunk = ulno_test::doc::document_chunk(history::write(first).document);
  auto c = storage::chunk::Chunk::parse(storage::parse::Input(chunk));
  EXPECT_TRUE(c.has_value());
  auto doc = storage::document::reconstruct(*c->value.document(),
                                            storage::load::VerificationMode::Check, enc);
  EXPECT_TRUE(doc.has_value()) << doc.error().message();
  return std::move(*doc);
}

// The document of the first `prefix` changes, with the rest applied in one
// batch; the batch's error text on failure.
// The batch records into `log` whether it is active or not.
struct Applied {
  std::expected<Ambrel, std::string> doc;
  patches::patch_log::PatchLog log;
};
Applied apply_rest(const History& h, std::size_t prefix, TextEncoding enc = kEnc,
                   bool active = true) {
  const history::Written w = history::write(h);
  Ambrel doc = document_of(h, prefix, enc);
  std::vector<::ambrel::change::Change> rest;
  for (std::size_t i = prefix; i < w.change_chunks.size(); ++i)
    rest.push_back(parsed(w.change_chunks[i]));
  Applied out{std::unexpected(std::string()), patches::patch_log::PatchLog(active)};
  auto ok = doc.apply_changes(std::move(rest), out.log);
  if (ok) {
    out.doc = std::move(doc);
  } else {
    out.doc = std::unexpected(ok.error().message());
  }
  return out;
}

// Every cell of the rows and index columns, one line of text per column.
std::vector<std::vector<std::string>> cells(const op_set::OpSet& set) {
  const auto& c = set.cols();
  std::vector<std::vector<std::string>> out{
      cell_strings(c.id_actor),    cell_strings(c.id_counter),
      cell_strings(c.obj_actor),   cell_strings(c.obj_ctr),
      cell_strings(c.key_actor),   cell_strings(c.key_ctr),
      cell_strings(c.key_str),     cell_strings(c.succ_count),
      cell_strings(c.succ_actor),  cell_strings(c.succ_ctr),
      cell_strings(c.insert),      cell_strings(c.action),
      cell_strings(c.value_meta),  cell_strings(c.mark_name),
      cell_strings(c.expand),      cell_strings(c.indexes.text_width),
      cell_strings(c.indexes.top), cell_strings(c.indexes.visible),
      cell_strings(c.indexes.inc), cell_strings(c.indexes.marks.column())};
  std::vector<std::string> marks;
  for (const auto& [id, data] : c.indexes.marks.data()) marks.push_back(id.debug() + data.debug());
  out.push_back(std::move(marks));
  std::vector<std::string> objs;
  for (const auto& [id, info] : set.obj_info())
    objs.push_back(id.debug() + info.parent.debug() +
                   std::string(ambrel::types::debug_name(info.typ)));
  std::sort(objs.begin(), objs.end());
  out.push_back(std::move(objs));
  std::vector<std::string> actors;
  for (const auto& a : set.actors()) actors.push_back(a.to_hex());
  out.push_back(std::move(actors));
  return out;
}

// The rows of the op set, read back: (id, top) of each row in row order,
// by object.
struct Row {
  types::OpId id;
  types::ObjId obj;
  bool insert;
  bool top;
  bool visible;
  bool mark;
  std::string key;  // a map key, else empty
  types::OpId elem;
};
std::vector<Row> rows(const op_set::OpSet& set) {
  std::vector<Row> out;
  auto it = set.iter();
  auto top = set.cols().indexes.top.iter();
  auto vis = set.cols().indexes.visible.iter();
  while (auto op = it.next()) {
    const auto t = top.next();
    const auto v = vis.next();
    Row r{op->id,
          op->obj,
          op->insert,
          t && *t && **t,
          v && *v && **v,
          op->action == types::Action::Mark,
          {},
          {}};
    if (const auto* m = std::get_if<types::KeyRef::Map>(&op->key.v)) r.key = m->key.view();
    if (const auto* s = std::get_if<types::KeyRef::Seq>(&op->key.v)) r.elem = s->elem.id;
    out.push_back(std::move(r));
  }
  return out;
}

// A history id as the document's op id.
types::OpId doc_id(const History& h, const op_set::OpSet& set, const Id& id) {
  const auto found = set.lookup_actor(ambrel::types::ActorId(h.actors.at(id.actor)));
  EXPECT_TRUE(found.found);
  return types::OpId(static_cast<std::uint32_t>(id.counter),
                     static_cast<std::uint32_t>(found.index));
}

// The document agrees with the reference model: the elements of each
// sequence in order, and the winner of each element and each map key.
void expect_model(const History& h, const op_set::OpSet& set, const std::string& name) {
  const ulno_test::model::State model(h);
  const std::vector<Row> all = rows(set);
  std::map<types::ObjId, std::vector<const Row*>> by_obj;
  for (const Row& r : all) by_obj[r.obj].push_back(&r);
  for (const auto& [obj, objrows] : by_obj) {
    if (obj.is_root() || set.obj_info().at(obj).typ == ambrel::types::ObjType::Map) {
      std::map<std::string, const Row*> top;
      for (const Row* r : objrows) {
        if (r->top) top[r->key] = r;
      }
      std::optional<Id> model_obj;
      std::set<std::string> keys;
      for (const Row* r : objrows) keys.insert(r->key);
      for (const std::string& k : keys) {
        std::optional<Id> o;
        if (!obj.is_root()) {
          for (std::uint32_t a = 0; a < h.actors.size(); ++a) {
            if (doc_id(h, set, Id{obj.id.counter(), a}) == obj.id) o = Id{obj.id.counter(), a};
          }
        }
        const auto want = model.get(o, k);
        const auto got = top.find(k);
        ASSERT_EQ(want.has_value(), got != top.end()) << name << " key " << k;
        if (want) {
          EXPECT_EQ(doc_id(h, set, want->id), got->second->id) << name << " key " << k;
        }
      }
      continue;
    }
    // A sequence: the model's object id.
    Id model_obj{};
    for (std::uint32_t a = 0; a < h.actors.size(); ++a) {
      if (doc_id(h, set, Id{obj.id.counter(), a}) == obj.id) model_obj = Id{obj.id.counter(), a};
    }
    std::vector<types::OpId> elems;
    std::map<types::OpId, types::OpId> winner;
    types::OpId current;
    for (const Row* r : objrows) {
      current = r->insert ? r->id : r->elem;
      if (r->insert) elems.push_back(r->id);
      // A mark shows nothing (the model has no winner for it).
      if (r->top && !r->mark) winner[current] = r->id;
    }
    std::vector<types::OpId> want;
    for (const Id& e : model.elements(model_obj)) want.push_back(doc_id(h, set, e));
    EXPECT_EQ(elems, want) << name;
    for (const Id& e : model.elements(model_obj)) {
      const auto w = model.get_elem(model_obj, e);
      const auto got = winner.find(doc_id(h, set, e));
      ASSERT_EQ(w.has_value(), got != winner.end()) << name << " " << e.counter;
      if (w) {
        EXPECT_EQ(doc_id(h, set, w->id), got->second) << name;
      }
    }
  }
}

// Histories of real editing, at a size the sanitizer builds afford: the
// start of the recorded two-writer trace, and real-shaped writing.
std::vector<std::pair<std::string, History>> editing_histories() {
  std::vector<std::pair<std::string, History>> out;
  out.emplace_back("two writers", ulno_test::two_writer_history(1'500));
  out.emplace_back("real-shaped writing", ulno_test::real_shaped_writing(1'500, 4).history);
  return out;
}

// A seeded random history whose changes also cut runs of characters
// (random_history.hpp), marks in every other seed.
std::pair<std::string, History> with_cuts(std::uint64_t seed, std::size_t changes) {
  return {"seed " + std::to_string(seed) + " with cuts",
          ulno_test::random_history::generate({.seed = seed,
                                               .actors = 1 + seed % 4,
                                               .changes = changes,
                                               .max_steps = 1 + seed % 3,
                                               .marks = seed % 2 == 0,
                                               .cuts = true})};
}

TEST(Convergence, HistoriesInOneBatchMatchTheDocumentAndTheModel) {
  std::vector<std::pair<std::string, History>> cases;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    cases.emplace_back("seed " + std::to_string(seed),
                       ulno_test::random_history::generate({.seed = seed,
                                                            .actors = 1 + seed % 5,
                                                            .changes = 20 + 3 * seed,
                                                            .max_steps = 1 + seed % 4,
                                                            .marks = seed % 2 == 0}));
  }
  // Cuts: runs of deletes, front to back and back to front, over elements
  // of the batch and of the document, concurrent ones overlapping.
  for (std::uint64_t seed = 25; seed <= 32; ++seed) cases.push_back(with_cuts(seed, 40));
  for (auto& c : editing_histories()) cases.push_back(std::move(c));
  for (const auto& [history_name, h] : cases) {
    const Ambrel whole = document_of(h, h.changes.size());
    const auto want = cells(whole.op_set());
    for (const std::size_t prefix :
         {std::size_t{0}, std::size_t{1}, h.changes.size() / 2, h.changes.size() - 1}) {
      const std::string name = history_name + " prefix " + std::to_string(prefix);
      Applied a = apply_rest(h, prefix);
      ASSERT_TRUE(a.doc) << name << ": " << a.doc.error();
      EXPECT_EQ(cells(a.doc->op_set()), want) << name;
      EXPECT_EQ(a.doc->get_heads(), whole.get_heads()) << name;
      expect_model(h, a.doc->op_set(), name);
    }
  }
}

// The object table's entries, sorted.
std::vector<std::string> objects(const op_set::OpSet& set) {
  std::vector<std::string> out;
  for (const auto& [id, info] : set.obj_info())
    out.push_back(id.debug() + " in " + info.parent.debug() + " " +
                  std::string(ambrel::types::debug_name(info.typ)));
  std::sort(out.begin(), out.end());
  return out;
}

// A batch refused for an op on something that is no object, or that its
// object's type cannot hold, leaves the object table as it was, though its
// changes make objects before the op (the table takes a batch's objects
// before its ops are walked) and the op comes in a change of its own.
TEST(BatchRefused, TheObjectTableIsLeftAsItWas) {
  const ChunkBytes a(16, 0x0a);
  const ChunkBytes b(16, 0x0b);
  // The document: a map "m" (op 1) and a text "t" (op 2) at the root.
  const Change first{.ops = {Op{.key = Key::map("m"), .action = Action::MakeMap},
                             Op{.key = Key::map("t"), .action = Action::MakeText}}};
  // Then actor b makes maps 3 to 7 (each inside the one before, the first
  // in "m") and sets 8 in map 7.
  Change makes{.actor = 1, .deps = {0}};
  makes.start_op = 3;
  for (std::uint64_t i = 3; i <= 7; ++i) {
    const Id in = i == 3 ? Id{1, 0} : Id{i - 1, 1};
    makes.ops.push_back(Op{.obj = in, .key = Key::map("k"), .action = Action::MakeMap});
  }
  makes.ops.push_back(Op{.obj = Id{7, 1}, .key = Key::map("x"), .value = num(1)});
  struct Case {
    const char* name;
    Op bad;  // op 9, by actor b in a change of its own
    const char* message;
  };
  const Case cases[] = {
      {"op on a set value", Op{.obj = Id{8, 1}, .key = Key::map("y"), .value = num(2)},
       "id was not an object id"},
      {"insert into a map the batch makes",
       Op{.obj = Id{5, 1}, .key = Key::head(), .insert = true, .value = num(2)},
       "invalid op for object of type `map`"},
      {"map key in the document's text", Op{.obj = Id{2, 0}, .key = Key::map("y"), .value = num(2)},
       "invalid op for object of type `text`"},
  };
  for (const Case& c : cases) {
    const History h{
        .actors = {a, b},
        .changes = {first, makes,
                    Change{.actor = 1, .seq = 2, .start_op = 9, .deps = {1}, .ops = {c.bad}}}};
    const history::Written w = history::write(h);
    Ambrel doc = document_of(h, 1);
    const std::vector<std::string> before = objects(doc.op_set());
    ASSERT_EQ(before.size(), 2u);
    std::vector<::ambrel::change::Change> rest = {parsed(w.change_chunks[1]),
                                                  parsed(w.change_chunks[2])};
    patches::patch_log::PatchLog log(false);
    const auto applied = doc.apply_changes(std::move(rest), log);
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error().message(), c.message) << c.name;
    EXPECT_EQ(objects(doc.op_set()), before) << c.name;
    // Without the bad change the batch makes its five maps.
    Applied good = apply_rest(History{.actors = h.actors, .changes = {first, makes}}, 1);
    ASSERT_TRUE(good.doc) << good.doc.error();
    EXPECT_EQ(objects(good.doc->op_set()).size(), 7u);
  }
}

void append(ChunkBytes& out, const ChunkBytes& chunk) {
  out.insert(out.end(), chunk.begin(), chunk.end());
}

// Every saved form of `h` a load reads, by name.
std::vector<std::pair<std::string, ChunkBytes>> roads(const History& h, std::uint64_t seed) {
  namespace bundle = ulno_test::bundle;
  const history::Written w = history::write(h);
  const std::size_t n = w.change_chunks.size();
  const std::size_t half = n / 2;
  std::vector<std::pair<std::string, ChunkBytes>> out;
  ChunkBytes in_order;
  for (const ChunkBytes& c : w.change_chunks) append(in_order, c);
  out.emplace_back("changes", std::move(in_order));
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    ChunkBytes shuffled;
    for (const std::size_t i : order) append(shuffled, w.change_chunks[i]);
    out.emplace_back("shuffled " + std::to_string(round), std::move(shuffled));
  }
  ChunkBytes compressed;
  for (std::size_t i = 0; i < n; ++i) {
    append(compressed,
           i % 2 == 0 ? ulno_test::compressed_change_chunk(ulno_test::body_of(w.change_chunks[i]))
                      : w.change_chunks[i]);
  }
  out.emplace_back("compressed", std::move(compressed));
  History first{.actors = h.actors, .changes = {h.changes.begin(), h.changes.begin() + half}};
  const ChunkBytes doc_half = ulno_test::doc::document_chunk(history::write(first).document);
  ChunkBytes doc_then_changes = doc_half;
  for (std::size_t i = n; i-- > half;) append(doc_then_changes, w.change_chunks[i]);
  out.emplace_back("document, then changes reversed", std::move(doc_then_changes));
  out.emplace_back("bundle", bundle::bundle_chunk(bundle::bundle_of(h)));
  ChunkBytes doc_then_bundle = doc_half;
  append(doc_then_bundle, bundle::bundle_chunk(bundle::bundle_of(h, half)));
  out.emplace_back("document, then bundle", std::move(doc_then_bundle));
  ChunkBytes bundles = w.change_chunks[0];
  append(bundles, bundle::bundle_chunk(bundle::bundle_of(h, 1, half + 1)));
  append(bundles, bundle::bundle_chunk(bundle::bundle_of(h, half + 1)));
  out.emplace_back("change, then two bundles", std::move(bundles));
  // The whole document again after the rest: every change is known.
  ChunkBytes doc_then_doc = doc_half;
  append(doc_then_doc, ulno_test::doc::document_chunk(w.document));
  out.emplace_back("document, then the whole document", std::move(doc_then_doc));
  return out;
}

TEST(Convergence, HistoriesLoadAlikeByEverySavedForm) {
  std::vector<std::pair<std::string, History>> cases;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    cases.emplace_back("seed " + std::to_string(seed),
                       ulno_test::random_history::generate({.seed = seed,
                                                            .actors = 1 + seed % 4,
                                                            .changes = 16 + 2 * seed,
                                                            .max_steps = 1 + seed % 3,
                                                            .marks = seed % 2 == 1}));
  }
  for (std::uint64_t seed = 13; seed <= 16; ++seed) cases.push_back(with_cuts(seed, 30));
  for (auto& c : editing_histories()) cases.push_back(std::move(c));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [history_name, h] = cases[i];
    const Ambrel whole = document_of(h, h.changes.size());
    const auto want = cells(whole.op_set());
    for (const auto& [road, bytes] : roads(h, i + 1)) {
      const std::string name = history_name + " " + road;
      auto doc = Ambrel::load_with_options(bytes, LoadOptions{});
      ASSERT_TRUE(doc.has_value()) << name << ": " << doc.error().message();
      EXPECT_TRUE(doc->change_queue().empty()) << name;
      EXPECT_EQ(cells(doc->op_set()), want) << name;
      EXPECT_EQ(doc->get_heads(), whole.get_heads()) << name;
      expect_model(h, doc->op_set(), name);
    }
  }
}

// ---- what a batch reports ------------------------------------------------

std::string id_text(types::OpId id) {
  return std::to_string(id.counter()) + "@" + std::to_string(id.actor());
}

// One event as a line: its kind, place, value and id as they matter here.
std::string show(const Event& e) {
  const auto conflict = [](bool c) { return std::string(c ? " conflict" : ""); };
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Event::PutMap>) {
          return "put_map " + x.key + " " + x.value.debug() + " " + id_text(x.id) +
                 conflict(x.conflict);
        } else if constexpr (std::is_same_v<T, Event::PutSeq>) {
          return "put_seq " + std::to_string(x.index) + " " + x.value.debug() + " " +
                 id_text(x.id) + conflict(x.conflict);
        } else if constexpr (std::is_same_v<T, Event::Insert>) {
          return "insert " + std::to_string(x.index) + " " + x.value.debug() + " " + id_text(x.id) +
                 conflict(x.conflict);
        } else if constexpr (std::is_same_v<T, Event::Splice>) {
          return "splice " + std::to_string(x.index) + " " + x.text;
        } else if constexpr (std::is_same_v<T, Event::DeleteSeq>) {
          return "delete_seq " + std::to_string(x.index) + " " + std::to_string(x.num);
        } else if constexpr (std::is_same_v<T, Event::DeleteMap>) {
          return "delete_map " + x.key;
        } else if constexpr (std::is_same_v<T, Event::IncrementMap>) {
          return "increment_map " + x.key + " " + std::to_string(x.n);
        } else if constexpr (std::is_same_v<T, Event::IncrementSeq>) {
          return "increment_seq " + std::to_string(x.index) + " " + std::to_string(x.n);
        } else if constexpr (std::is_same_v<T, Event::FlagConflictMap>) {
          return "flag_conflict " + x.key;
        } else if constexpr (std::is_same_v<T, Event::FlagConflictSeq>) {
          return "flag_conflict " + std::to_string(x.index);
        } else {
          return "mark";
        }
      },
      e.v);
}

// Actors A < B (indexes 0 and 1 once sorted).
const ChunkBytes kA(16, 0xaa);
const ChunkBytes kB(16, 0xbb);
Op set_k(Scalar v, std::vector<Id> pred = {}) {
  return Op{.key = Key::map("k"), .value = std::move(v), .pred = std::move(pred)};
}
Op make(Action a, std::string key) {
  return Op{.key = Key::map(std::move(key)), .action = a};
}
// An insert into the sequence made by op 1 of A.
Op ins(Key after, Scalar v) {
  return Op{.obj = Id{1, 0}, .key = std::move(after), .insert = true, .value = std::move(v)};
}

struct EventCase {
  const char* name;
  History h;
  std::size_t prefix;  // changes in the document; the rest is the batch
  std::vector<std::string> events;
  TextEncoding enc = kEnc;
};

void expect_events(const std::vector<EventCase>& cases) {
  for (const EventCase& c : cases) {
    // An inactive log is given the same events: the batch does not look
    // at the flag.
    for (const bool active : {true, false}) {
      Applied a = apply_rest(c.h, c.prefix, c.enc, active);
      ASSERT_TRUE(a.doc) << c.name << ": " << a.doc.error();
      std::vector<std::string> got;
      for (const auto& [obj, e] : a.log.events()) got.push_back(show(e));
      EXPECT_EQ(got, c.events) << c.name << (active ? "" : " (inactive log)");
    }
  }
}

TEST(BatchEvents, MapValues) {
  const auto two = [](Change first, Change second) {
    return History{.actors = {kA, kB}, .changes = {std::move(first), std::move(second)}};
  };
  const std::string one = "Scalar(Int(1))";
  const std::string two_v = "Scalar(Int(2))";
  std::vector<EventCase> cases = {
      {"one new set",
       History{.actors = {kA}, .changes = {Change{.ops = {set_k(num(1))}}}},
       0,
       {"put_map k " + one + " 1@0"}},
      {"two concurrent new sets",
       two(Change{.ops = {set_k(num(1))}}, Change{.actor = 1, .ops = {set_k(num(2))}}),
       0,
       {"put_map k " + two_v + " 1@1 conflict"}},
      {"overwritten",
       two(Change{.ops = {set_k(num(1))}},
           Change{.actor = 1, .start_op = 2, .deps = {0}, .ops = {set_k(num(2), {{1, 0}})}}),
       1,
       {"put_map k " + two_v + " 2@1"}},
      {"concurrent, higher id",
       two(Change{.ops = {set_k(num(1))}},
           Change{.actor = 1, .start_op = 2, .ops = {set_k(num(2))}}),
       1,
       {"put_map k " + two_v + " 2@1 conflict"}},
      {"concurrent, lower id",
       two(Change{.actor = 1, .start_op = 5, .ops = {set_k(num(1))}},
           Change{.ops = {set_k(num(2))}}),
       1,
       {"flag_conflict k"}},
      {"deleted",
       two(Change{.ops = {set_k(num(1))}},
           Change{.actor = 1,
                  .start_op = 2,
                  .deps = {0},
                  .ops = {Op{.key = Key::map("k"), .action = Action::Delete, .pred = {{1, 0}}}}}),
       1,
       {"delete_map k"}},
  };
  {
    // Two concurrent values; the batch deletes the winner (1@B).
    History h = two(Change{.ops = {set_k(num(1))}}, Change{.actor = 1, .ops = {set_k(num(2))}});
    h.changes.push_back(
        Change{.seq = 2,
               .start_op = 2,
               .deps = {0, 1},
               .ops = {Op{.key = Key::map("k"), .action = Action::Delete, .pred = {{1, 1}}}}});
    cases.push_back({"winner deleted", h, 2, {"put_map k " + one + " 1@0"}});
  }
  for (const auto& [amounts, want] :
       std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::vector<std::string>>>{
           {{3, -1}, {"increment_map k 2"}}, {{2, -2}, {}}}) {
    History h =
        two(Change{.ops = {set_k(counter(10))}}, Change{.actor = 1,
                                                        .start_op = 2,
                                                        .deps = {0},
                                                        .ops = {Op{.key = Key::map("k"),
                                                                   .action = Action::Increment,
                                                                   .value = num(amounts.first),
                                                                   .pred = {{1, 0}}}}});
    h.changes.push_back(Change{.seq = 2,
                               .start_op = 2,
                               .deps = {0},
                               .ops = {Op{.key = Key::map("k"),
                                          .action = Action::Increment,
                                          .value = num(amounts.second),
                                          .pred = {{1, 0}}}}});
    cases.push_back({"increments", h, 1, want});
  }
  expect_events(cases);
}

TEST(BatchEvents, SequencePlacesAndValues) {
  const Op text = make(Action::MakeText, "text");
  const Op list = make(Action::MakeList, "list");
  std::vector<EventCase> cases;
  {
    // a (2@A), b (3@A, after a); x (4@B, after a) goes before b.
    History h{.actors = {kA, kB}};
    h.changes = {
        Change{.ops = {text, ins(Key::head(), str("a")), ins(Key::elem({2, 0}), str("b"))}},
        Change{.actor = 1, .start_op = 4, .deps = {0}, .ops = {ins(Key::elem({2, 0}), str("x"))}}};
    cases.push_back({"later insert before", h, 1, {"splice 1 x"}});
  }
  {
    // a (2@A), b (4@A, after a); x (3@B, after a) goes after b.
    History h{.actors = {kA, kB}};
    h.changes = {
        Change{.ops = {text, ins(Key::head(), str("a")), set_k(num(1)),
                       ins(Key::elem({2, 0}), str("b"))}},
        Change{.actor = 1, .start_op = 3, .deps = {0}, .ops = {ins(Key::elem({2, 0}), str("x"))}}};
    cases.push_back({"earlier insert after", h, 1, {"splice 2 x"}});
  }
  {
    // Two inserts at the head with counter 7: B's first.
    History h{.actors = {kA, kB}};
    h.changes = {
        Change{.ops = {text}},
        Change{.seq = 2, .start_op = 7, .deps = {0}, .ops = {ins(Key::head(), str("a"))}},
        Change{.actor = 1, .start_op = 7, .deps = {0}, .ops = {ins(Key::head(), str("b"))}}};
    cases.push_back({"same counter", h, 1, {"splice 0 b", "splice 1 a"}});
  }
  {
    // An insert after an insert of the same batch goes right after it,
    // before the older sibling's place.
    History h{.actors = {kA}};
    h.changes = {Change{.ops = {text, ins(Key::head(), str("a"))}},
                 Change{.seq = 2,
                        .start_op = 3,
                        .deps = {0},
                        .ops = {ins(Key::head(), str("x")), ins(Key::elem({3, 0}), str("y"))}}};
    cases.push_back({"nested", h, 1, {"splice 0 x", "splice 1 y"}});
  }
  {
    // In a list: a set of the new element that names the insert replaces
    // it; one that does not conflicts with it.
    for (const bool named : {true, false}) {
      History h{.actors = {kA, kB}};
      h.changes = {
          Change{.ops = {list}},
          Change{.seq = 2, .start_op = 2, .deps = {0}, .ops = {ins(Key::head(), num(1))}},
          Change{.actor = 1,
                 .start_op = 3,
                 .deps = {1},
                 .ops = {Op{.obj = Id{1, 0},
                            .key = Key::elem({2, 0}),
                            .value = num(5),
                            .pred = named ? std::vector<Id>{{2, 0}} : std::vector<Id>{}}}}};
      cases.push_back({named ? "insert then set" : "insert and a concurrent set",
                       h,
                       1,
                       {std::string("insert 0 Scalar(Int(5)) 3@1") + (named ? "" : " conflict")}});
    }
  }
  {
    // A new insert the batch also deletes reports nothing.
    History h{.actors = {kA}};
    h.changes = {Change{.ops = {text}},
                 Change{.seq = 2,
                        .start_op = 2,
                        .deps = {0},
                        .ops = {ins(Key::head(), str("a")), Op{.obj = Id{1, 0},
                                                               .key = Key::elem({2, 0}),
                                                               .action = Action::Delete,
                                                               .pred = {{2, 0}}}}}};
    cases.push_back({"inserted and deleted", h, 1, {}});
  }
  {
    // "abcd", then b, c and d cut front to back or back to front, or a, b
    // and c cut with x typed after a.
    const Op typed[] = {text, ins(Key::head(), str("a")), ins(Key::elem({2, 0}), str("b")),
                        ins(Key::elem({3, 0}), str("c")), ins(Key::elem({4, 0}), str("d"))};
    const auto del = [](std::uint64_t e) {
      return Op{
          .obj = Id{1, 0}, .key = Key::elem({e, 0}), .action = Action::Delete, .pred = {{e, 0}}};
    };
    const auto cut = [&](std::vector<Op> ops) {
      return History{
          .actors = {kA},
          .changes = {Change{.ops = {std::begin(typed), std::end(typed)}},
                      Change{.seq = 2, .start_op = 6, .deps = {0}, .ops = std::move(ops)}}};
    };
    const std::vector<std::string> three = {"delete_seq 1 1", "delete_seq 1 1", "delete_seq 1 1"};
    cases.push_back({"a cut front to back", cut({del(3), del(4), del(5)}), 1, three});
    cases.push_back({"a cut back to front", cut({del(5), del(4), del(3)}), 1, three});
    cases.push_back({"a cut around a new insert",
                     cut({ins(Key::elem({2, 0}), str("x")), del(2), del(3), del(4)}),
                     1,
                     {"delete_seq 0 1", "splice 0 x", "delete_seq 1 1", "delete_seq 1 1"}});
  }
  {
    // UTF-16: the emoji takes two units, so the next character is at 2.
    History h{.actors = {kA}};
    h.changes = {Change{.ops = {text}}, Change{.seq = 2,
                                               .start_op = 2,
                                               .deps = {0},
                                               .ops = {ins(Key::head(), str("\U0001F600")),
                                                       ins(Key::elem({2, 0}), str("x"))}}};
    cases.push_back({"utf-16 widths",
                     h,
                     1,
                     {"splice 0 \U0001F600", "splice 2 x"},
                     TextEncoding::Utf16CodeUnit});
  }
  {
    // UTF-8: deleting U+00E9 removes two units.
    History h{.actors = {kA}};
    h.changes = {Change{.ops = {text, ins(Key::head(), str("\u00e9"))}},
                 Change{.seq = 2,
                        .start_op = 3,
                        .deps = {0},
                        .ops = {Op{.obj = Id{1, 0},
                                   .key = Key::elem({2, 0}),
                                   .action = Action::Delete,
                                   .pred = {{2, 0}}}}}};
    cases.push_back({"utf-8 delete", h, 1, {"delete_seq 0 2"}, TextEncoding::Utf8CodeUnit});
  }
  {
    // A list counter at 1 incremented by 4.
    History h{.actors = {kA}};
    h.changes = {Change{.ops = {list, ins(Key::head(), counter(1))}},
                 Change{.seq = 2,
                        .start_op = 3,
                        .deps = {0},
                        .ops = {Op{.obj = Id{1, 0},
                                   .key = Key::elem({2, 0}),
                                   .action = Action::Increment,
                                   .value = num(4),
                                   .pred = {{2, 0}}}}}};
    cases.push_back({"list increment", h, 1, {"increment_seq 0 4"}});
  }
  expect_events(cases);
}

// A delete of what is no element of its object is refused, wherever it
// stands among deletes of neighbouring elements: first, last, or alone;
// whether the elements are the document's or the batch's own.
TEST(BatchRefused, ADeleteOfWhatIsNoElementOfItsObject) {
  // Ops 1 and 2 make a text and a list; 3 is the list's element; 4, 5 and
  // 6 the text's a, b and c; 7 sets b over itself.
  const Op set_b{.obj = Id{1, 0}, .key = Key::elem({5, 0}), .value = str("B"), .pred = {{5, 0}}};
  const Change first{
      .ops = {make(Action::MakeText, "text"), make(Action::MakeList, "list"),
              Op{.obj = Id{2, 0}, .key = Key::head(), .insert = true, .value = num(1)},
              ins(Key::head(), str("a")), ins(Key::elem({4, 0}), str("b")),
              ins(Key::elem({5, 0}), str("c")), set_b}};
  // Deletes of elements in `obj`, in order, each naming the element.
  const auto deletes = [](Id obj, std::vector<std::uint64_t> elems) {
    std::vector<Op> ops;
    for (const std::uint64_t e : elems) {
      ops.push_back(
          Op{.obj = obj, .key = Key::elem({e, 0}), .action = Action::Delete, .pred = {{e, 0}}});
    }
    return ops;
  };
  const std::string text = "invalid op for object of type `text`";
  const std::string list = "invalid op for object of type `list`";
  struct Case {
    const char* name;
    std::vector<Op> ops;  // from op 20
    std::string message;
  };
  const Case cases[] = {
      {"the list's element first", deletes(Id{1, 0}, {3, 4, 5}), text},
      {"the list's element last", deletes(Id{1, 0}, {6, 5, 4, 3}), text},
      {"the list's element alone", deletes(Id{1, 0}, {3}), text},
      {"the set last", deletes(Id{1, 0}, {5, 6, 7}), text},
      {"an op that makes an object", deletes(Id{1, 0}, {2, 3}), text},
      {"ops never made", deletes(Id{1, 0}, {6, 7, 8, 9}), text},
      {"a text's elements in the list", deletes(Id{2, 0}, {3, 4}), list},
  };
  for (const Case& c : cases) {
    const History h{
        .actors = {kA},
        .changes = {first, Change{.seq = 2, .start_op = 20, .deps = {0}, .ops = c.ops}}};
    for (const std::size_t prefix : {0, 1}) {
      Applied a = apply_rest(h, prefix);
      ASSERT_FALSE(a.doc) << c.name << " prefix " << prefix;
      EXPECT_EQ(a.doc.error(), c.message) << c.name << " prefix " << prefix;
    }
  }
}

}  // namespace ambrel_batch_test
}  // namespace ambrel::op_set2::change::batch
