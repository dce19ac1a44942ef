// Loading the chunks after the first and the changes they hold: the loader
// of further chunks (complete, partial, stray bytes, bad checksums, known
// document chunks, compressed changes); the load road with its queue and
// dependency order (changes alone, missing dependencies under both
// settings, queued or failing the load, out-of-order seqs, duplicates,
// bundles; a table read alike through every road); the damaged changes a
// load must refuse with an error, one small history each; and a history of
// many concurrent actors, alike on every road.
#include "ambrel/changes/storage/load/load_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "platform/cancel.hpp"
#include "support/bundle_chunk.hpp"
#include "support/change_chunk.hpp"
#include "support/concurrent_actors.hpp"
#include "support/doc_saver.hpp"
#include "support/history_writer.hpp"

namespace ambrel {
namespace ambrel_load_test {

namespace history = ulno_test::history;
using history::Action;
using history::Change;
using history::History;
using history::Id;
using history::Key;
using history::Op;
using history::Scalar;
using ulno_test::ChunkBytes;

Scalar num(std::int64_t v) {
  return Scalar{Scalar::Int{v}};
}
Scalar str(std::string s) {
  return Scalar{Scalar::Str{op_set2::types::CowStr::owned(std::move(s))}};
}
Op set(std::string key, std::int64_t v, std::vector<Id> pred = {}) {
  return Op{.key = Key::map(std::move(key)), .value = num(v), .pred = std::move(pred)};
}

ChunkBytes cat(std::initializer_list<const ChunkBytes*> parts) {
  ChunkBytes out;
  for (const ChunkBytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

// A text at "text" typed by actor A ("ab"), then B sets "k" on top.
constexpr std::uint8_t kA = 0xaa;
constexpr std::uint8_t kB = 0xbb;
History two_actors() {
  History h{.actors = {ChunkBytes(16, kA), ChunkBytes(16, kB)}};
  h.changes = {
      Change{.ops = {Op{.key = Key::map("text"), .action = Action::MakeText},
                     Op{.obj = Id{1, 0}, .key = Key::head(), .insert = true, .value = str("a")}}},
      Change{.seq = 2,
             .start_op = 3,
             .deps = {0},
             .ops = {Op{
                 .obj = Id{1, 0}, .key = Key::elem({2, 0}), .insert = true, .value = str("b")}}},
      Change{.actor = 1, .start_op = 4, .deps = {1}, .ops = {set("k", 7)}}};
  return h;
}

ChunkBytes document_of(const History& h, std::size_t n) {
  History first{.actors = h.actors, .changes = {h.changes.begin(), h.changes.begin() + n}};
  return ulno_test::doc::document_chunk(history::write(first).document);
}

// ---- the loader of further chunks ---------------------------------------

struct Summary {
  std::vector<types::ChangeHash> hashes;
  std::optional<std::string> error;  // none: complete
  std::size_t rest = 0;
};
Summary summary(const ChunkBytes& bytes, const change_graph::ChangeGraph& graph) {
  auto l = storage::load::load_changes(bytes, types::TextEncoding::UnicodeCodePoint, graph);
  Summary s;
  for (const auto& c : l.changes) s.hashes.push_back(c.hash());
  if (l.partial) {
    s.error = l.partial->error.message();
    s.rest = l.partial->rest.size();
  }
  return s;
}

types::ChangeHash hash(const history::Hash& h) {
  return types::ChangeHash{h};
}

TEST(LoadChanges, CompletePartialAndKnownDocuments) {
  const History h = two_actors();
  const history::Written w = history::write(h);
  const ChunkBytes& c0 = w.change_chunks[0];
  const ChunkBytes& c1 = w.change_chunks[1];
  ChunkBytes bad = c1;
  bad[5] ^= 1;
  const ChunkBytes three{0x85, 0x6f, 0x4a};
  const ChunkBytes four{1, 2, 3, 4};
  const ChunkBytes doc2 = document_of(h, 2);
  auto no_heads = history::write(History{.actors = h.actors}).document;
  const ChunkBytes empty_doc = ulno_test::doc::document_chunk(no_heads);
  const Ambrel knows_two = *Ambrel::load_with_options(doc2, {});
  const Ambrel empty = Ambrel::make();
  struct Case {
    const char* name;
    ChunkBytes bytes;
    const Ambrel* doc;
    std::vector<std::size_t> loaded;
    std::optional<std::string> error;
    std::size_t rest;
  };
  const std::string not_enough = "unable to parse chunk: not enough data";
  const std::vector<Case> cases = {
      {"empty", {}, &empty, {}, std::nullopt, 0},
      {"two changes", cat({&c0, &c1}), &empty, {0, 1}, std::nullopt, 0},
      {"three stray bytes", cat({&c0, &three}), &empty, {0}, not_enough, 3},
      {"four stray bytes",
       cat({&c0, &four}),
       &empty,
       {0},
       "unable to parse chunk: failed to parse header: Invalid magic bytes",
       4},
      {"bad checksum", cat({&c0, &bad}), &empty, {0}, "bad checksum", bad.size()},
      {"document, heads unknown", doc2, &empty, {0, 1}, std::nullopt, 0},
      {"document, heads known", doc2, &knows_two, {}, std::nullopt, 0},
      {"document without heads", empty_doc, &empty, {}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const Summary s = summary(c.bytes, c.doc->change_graph());
    std::vector<types::ChangeHash> want;
    for (const std::size_t i : c.loaded) want.push_back(hash(w.hashes[i]));
    EXPECT_EQ(s.hashes, want) << c.name;
    EXPECT_EQ(s.error, c.error) << c.name;
    EXPECT_EQ(s.rest, c.rest) << c.name;
  }
}

TEST(LoadChanges, CompressedChangesKeepTheirBytes) {
  const history::Written w = history::write(two_actors());
  const ChunkBytes z = ulno_test::compressed_change_chunk(ulno_test::body_of(w.change_chunks[0]));
  const ChunkBytes both = cat({&z, &w.change_chunks[1]});
  const auto l = storage::load::load_changes(both, types::TextEncoding::UnicodeCodePoint,
                                             Ambrel::make().change_graph());
  ASSERT_FALSE(l.partial);
  ASSERT_EQ(l.changes.size(), 2u);
  EXPECT_EQ(l.changes[0].hash(), hash(w.hashes[0]));
  EXPECT_EQ(l.changes[0].compressed(), std::optional(std::vector<std::uint8_t>(z)));
  EXPECT_FALSE(l.changes[1].compressed());
}

// The changes a load gives hold their chunk bytes whatever becomes of the
// input: a run of change chunks is copied once for them all, and what
// follows such a run is read as before.
TEST(LoadChanges, ChangesOutliveTheirInput) {
  const history::Written w = history::write(two_actors());
  const ChunkBytes& c0 = w.change_chunks[0];
  const ChunkBytes& c1 = w.change_chunks[1];
  const ChunkBytes& c2 = w.change_chunks[2];
  const ChunkBytes z1 = ulno_test::compressed_change_chunk(ulno_test::body_of(c1));
  struct Case {
    const char* name;
    ChunkBytes bytes;
    std::size_t changes;
  };
  const std::vector<Case> cases = {
      {"one change", c0, 1},
      {"a run of changes", cat({&c0, &c1, &c2}), 3},
      {"a run, a compressed change, a change", cat({&c0, &z1, &c2}), 3},
      {"a compressed change, then a run", cat({&z1, &c0, &c2}), 3},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> input = c.bytes;
    auto l = storage::load::load_changes(input, types::TextEncoding::UnicodeCodePoint,
                                         Ambrel::make().change_graph());
    std::ranges::fill(input, 0xff);
    input = {};
    ASSERT_FALSE(l.partial) << c.name;
    EXPECT_EQ(l.changes.size(), c.changes) << c.name;
    for (const auto& change : l.changes) {
      const auto i = static_cast<std::size_t>(std::ranges::find(w.hashes, change.hash().bytes) -
                                              w.hashes.begin());
      ASSERT_LT(i, w.change_chunks.size()) << c.name;
      const std::span<const std::uint8_t> raw = change.raw_bytes();
      EXPECT_EQ(std::vector<std::uint8_t>(raw.begin(), raw.end()), w.change_chunks[i]) << c.name;
    }
  }
}

// ---- the load road --------------------------------------------------------

// What a load gives: its error text, or the document's text at "text",
// its "k" winner's counter, its history length and queue length.
struct Outcome {
  std::string error{};
  std::string text{};
  std::size_t history = 0;
  std::size_t queued = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
std::ostream& operator<<(std::ostream& o, const Outcome& x) {
  return o << "{" << x.error << "|" << x.text << "|" << x.history << "|" << x.queued << "}";
}
Outcome outcome(const ChunkBytes& bytes, OnPartialLoad on_partial = OnPartialLoad::Error,
                WaitingChanges waiting = WaitingChanges::Queue) {
  auto doc = Ambrel::load_with_options(
      bytes, LoadOptions{.on_partial_load = on_partial, .waiting_changes = waiting});
  if (!doc) return Outcome{.error = doc.error().message()};
  auto text = doc->text_for(exid::ExId(1, types::ActorId(ChunkBytes(16, kA)), 0), std::nullopt);
  return Outcome{.text = text ? *text : "",
                 .history = doc->change_graph().len(),
                 .queued = doc->change_queue().len()};
}

TEST(LoadRoad, QueueAndDependencyOrder) {
  const History h = two_actors();
  const history::Written w = history::write(h);
  const ChunkBytes& c0 = w.change_chunks[0];
  const ChunkBytes& c1 = w.change_chunks[1];
  const ChunkBytes& c2 = w.change_chunks[2];
  const ChunkBytes doc1 = document_of(h, 1);
  const ChunkBytes doc3 = document_of(h, 3);
  const ChunkBytes truncated(c1.begin(), c1.end() - 1);
  const ChunkBytes bundle = ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h));
  const ChunkBytes bundle_rest =
      ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h, 1));
  const std::string missing = "change's deps should already be in the document";
  struct Case {
    const char* name;
    ChunkBytes bytes;
    OnPartialLoad on_partial;
    Outcome want;
  };
  const std::vector<Case> cases = {
      {"changes in order", cat({&c0, &c1, &c2}), OnPartialLoad::Error, {"", "ab", 3, 0}},
      {"changes reversed", cat({&c2, &c1, &c0}), OnPartialLoad::Error, {"", "ab", 3, 0}},
      {"a change twice", cat({&c0, &c0, &c1, &c1}), OnPartialLoad::Error, {"", "ab", 2, 0}},
      {"document, then more", cat({&doc1, &c1, &c2}), OnPartialLoad::Error, {"", "ab", 3, 0}},
      {"document, then known", cat({&doc3, &c1}), OnPartialLoad::Error, {"", "ab", 3, 0}},
      {"document, missing dep", cat({&doc1, &c2}), OnPartialLoad::Error, {"", "a", 1, 1}},
      {"document, missing dep, ignored", cat({&doc1, &c2}), OnPartialLoad::Ignore, {"", "a", 1, 1}},
      {"change, missing dep", c1, OnPartialLoad::Error, {missing, "", 0, 0}},
      {"change, missing dep, ignored", c1, OnPartialLoad::Ignore, {"", "", 0, 1}},
      {"truncated second",
       cat({&c0, &truncated}),
       OnPartialLoad::Error,
       {"unable to parse chunk: not enough data", "", 0, 0}},
      {"truncated second, ignored", cat({&c0, &truncated}), OnPartialLoad::Ignore, {"", "", 0, 0}},
      {"document, truncated, ignored",
       cat({&doc1, &truncated}),
       OnPartialLoad::Ignore,
       {"", "a", 1, 0}},
      {"bundle alone", bundle, OnPartialLoad::Error, {"", "ab", 3, 0}},
      {"change, then bundle", cat({&c0, &bundle_rest}), OnPartialLoad::Error, {"", "ab", 3, 0}},
      {"document, then bundle", cat({&doc1, &bundle_rest}), OnPartialLoad::Error, {"", "ab", 3, 0}},
      {"bundle, missing dep, ignored", bundle_rest, OnPartialLoad::Ignore, {"", "", 0, 2}},
  };
  // Under WaitingChanges::Error, a load that would queue changes fails
  // with MissingDeps instead, whatever its first chunk and partial-load
  // setting; any other load is the same.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.bytes, c.on_partial), c.want) << c.name;
    EXPECT_EQ(outcome(c.bytes, c.on_partial, WaitingChanges::Error),
              c.want.queued > 0 ? Outcome{.error = missing} : c.want)
        << c.name;
  }
}

// A table at root "meta" with puts, an overwrite, a concurrent actor's
// overwrite and a delete into it, beside a text at "text" ("hi").
History table_history() {
  History h{.actors = {ChunkBytes(16, kA), ChunkBytes(16, kB)}};
  const auto put = [](std::string key, Scalar v, std::vector<Id> pred = {}) {
    return Op{.obj = Id{1, 0},
              .key = Key::map(std::move(key)),
              .value = std::move(v),
              .pred = std::move(pred)};
  };
  h.changes = {
      Change{.ops = {Op{.key = Key::map("meta"), .action = Action::MakeTable},
                     Op{.key = Key::map("text"), .action = Action::MakeText},
                     Op{.obj = Id{2, 0}, .key = Key::head(), .insert = true, .value = str("h")},
                     put("title", str("notes"))}},
      Change{
          .seq = 2,
          .start_op = 5,
          .deps = {0},
          .ops = {Op{.obj = Id{2, 0}, .key = Key::elem({3, 0}), .insert = true, .value = str("i")},
                  put("n", num(1)), put("title", str("plans"), {{4, 0}})}},
      Change{.actor = 1,
             .start_op = 8,
             .deps = {1},
             .ops = {put("n", num(2), {{6, 0}}), put("gone", num(3))}},
      Change{.actor = 1,
             .seq = 2,
             .start_op = 10,
             .deps = {2},
             .ops = {Op{.obj = Id{1, 0},
                        .key = Key::map("gone"),
                        .action = Action::Delete,
                        .pred = {{9, 1}}}}}};
  return h;
}

// What a load of table_history gives: its error, text, the value at
// "meta" and the values at the table's keys, in debug form, and its rows
// written as a document chunk.
struct TableView {
  std::string error{};
  std::string text{};
  std::vector<std::string> meta{};
  ChunkBytes rows{};
  friend bool operator==(const TableView&, const TableView&) = default;
};
std::ostream& operator<<(std::ostream& o, const TableView& x) {
  o << "{" << x.error << "|" << x.text << "|";
  for (const std::string& m : x.meta) o << m << ";";
  return o << "|" << x.rows.size() << " bytes of rows}";
}
TableView table_view(const ChunkBytes& bytes) {
  auto doc = Ambrel::load_with_options(bytes, {});
  if (!doc) return TableView{.error = doc.error().message()};
  const auto shown = [](const auto& got) -> std::string {
    if (!got) return "error: " + got.error().message();
    return *got ? (*got)->first.debug() : "none";
  };
  TableView v{.rows = ulno_test::save(*doc)};
  const auto text = doc->get_for(exid::ExId::root(), "text", std::nullopt);
  if (text && *text) v.text = doc->text_for((*text)->second, std::nullopt).value_or("?");
  const auto meta = doc->get_for(exid::ExId::root(), "meta", std::nullopt);
  v.meta.push_back(shown(meta));
  if (!meta || !*meta) return v;
  for (const char* key : {"title", "n", "gone"})
    v.meta.push_back(shown(doc->get_for((*meta)->second, key, std::nullopt)));
  return v;
}

TEST(LoadRoad, ATableGivesTheSameValuesOnEveryRoad) {
  const History h = table_history();
  const history::Written w = history::write(h);
  ChunkBytes changes;
  for (const ChunkBytes& c : w.change_chunks) changes.insert(changes.end(), c.begin(), c.end());
  ChunkBytes doc_then_changes = document_of(h, 1);
  for (std::size_t i = 1; i < w.change_chunks.size(); ++i)
    doc_then_changes.insert(doc_then_changes.end(), w.change_chunks[i].begin(),
                            w.change_chunks[i].end());
  const ChunkBytes doc1 = document_of(h, 1);
  const ChunkBytes bundle_rest =
      ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h, 1));
  struct Road {
    const char* name;
    ChunkBytes bytes;
  };
  const std::vector<Road> roads = {
      {"document chunk", ulno_test::doc::document_chunk(w.document)},
      {"change chunks", changes},
      {"bundle", ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h))},
      {"document, then changes", doc_then_changes},
      {"document, then bundle", cat({&doc1, &bundle_rest})},
  };
  const TableView want{
      .text = "hi",
      .meta = {"Object(Table)", "Scalar(Str(\"plans\"))", "Scalar(Int(2))", "none"},
      .rows = ulno_test::doc::document_chunk(w.document)};
  for (const Road& r : roads) EXPECT_EQ(table_view(r.bytes), want) << r.name;
}

// ---- what a load refuses ------------------------------------------------

// One actor's changes written as change chunks and loaded together.
std::string refusal(const History& h) {
  const history::Written w = history::write(h);
  ChunkBytes all;
  for (const ChunkBytes& c : w.change_chunks) all.insert(all.end(), c.begin(), c.end());
  auto doc = Ambrel::load_with_options(all, {});
  return doc ? "" : doc.error().message();
}

TEST(LoadRoad, DamagedChangesAreErrors) {
  const ChunkBytes a(16, kA);
  const ChunkBytes b(16, kB);
  const std::string hex_b = types::ActorId(b).to_hex();
  const auto one = [&](std::vector<Op> ops) {
    return History{.actors = {a}, .changes = {Change{.ops = std::move(ops)}}};
  };
  const Op make_text{.key = Key::map("text"), .action = Action::MakeText};
  const Op make_map{.key = Key::map("m"), .action = Action::MakeMap};
  const auto ins = [](Key after) {
    return Op{.obj = Id{1, 0}, .key = std::move(after), .insert = true, .value = num(1)};
  };
  struct Case {
    const char* name;
    History h;
    std::string message;
  };
  std::vector<Case> cases = {
      {"insert into a table",
       one({Op{.key = Key::map("t"), .action = Action::MakeTable},
            Op{.obj = Id{1, 0}, .key = Key::head(), .insert = true, .value = num(1)}}),
       "invalid op for object of type `table`"},
      {"op on no object", one({set("k", 1), Op{.obj = Id{1, 0}, .key = Key::map("x")}}),
       "id was not an object id"},
      {"pred of an unknown actor", one({set("k", 1, {Id{1, 1}})}), ""},
      {"map key in a text", one({make_text, Op{.obj = Id{1, 0}, .key = Key::map("x")}}),
       "invalid op for object of type `text`"},
      {"insert after an unknown element", one({make_text, set("k", 1), ins(Key::elem({2, 0}))}),
       "invalid op for object of type `text`"},
      {"update of an unknown element",
       one({make_text, set("k", 1), Op{.obj = Id{1, 0}, .key = Key::elem({2, 0})}}),
       "invalid op for object of type `text`"},
      {"insert after itself", one({make_text, ins(Key::elem({2, 0}))}),
       "invalid change: op 2@" + types::ActorId(a).to_hex() + " refers to op 2@" +
           types::ActorId(a).to_hex() + ", which does not come before it"},
      {"insert after a later insert", one({make_text, ins(Key::elem({3, 0})), ins(Key::head())}),
       "invalid change: op 2@" + types::ActorId(a).to_hex() + " refers to op 3@" +
           types::ActorId(a).to_hex() + ", which does not come before it"},
      {"element key in a map",
       one({make_map, Op{.obj = Id{1, 0}, .key = Key::map("x"), .value = num(1)},
            Op{.obj = Id{1, 0}, .key = Key::head(), .insert = true, .value = num(2)},
            Op{.obj = Id{1, 0}, .key = Key::map("y"), .value = num(3)}}),
       "invalid op for object of type `map`"},
  };
  // An op naming an actor with no change of its own.
  cases[2].h.actors.push_back(b);
  cases[2].message = "invalid actor ID `" + hex_b + "`";
  {
    History h{.actors = {a}};
    h.changes = {Change{.ops = {set("k", 1), set("l", 2)}},
                 Change{.seq = 2, .start_op = 2, .deps = {0}, .ops = {set("m", 3)}}};
    cases.push_back({"overlapping op ids", h,
                     "invalid change: ops of actor " + types::ActorId(a).to_hex() +
                         " from 2 do not come after its previous change's last op 2"});
  }
  {
    History h{.actors = {a}};
    h.changes = {Change{.ops = {set("k", 1)}},
                 Change{.seq = 2, .start_op = 2, .deps = {0}, .ops = {set("k", 2, {{1, 0}})}},
                 Change{.seq = 2, .start_op = 3, .deps = {0}, .ops = {set("k", 3, {{1, 0}})}}};
    cases.push_back({"two changes with one seq", h,
                     "duplicate seq 2 found for actor " + types::ActorId(a).to_hex()});
  }
  {
    History h{.actors = {a}};
    h.changes = {Change{.seq = 0, .ops = {set("k", 1)}}};
    cases.push_back({"seq 0", h, "duplicate seq 0 found for actor " + types::ActorId(a).to_hex()});
  }
  {
    // seq 1 then seq 3: the gap is a missing dependency.
    History h{.actors = {a}};
    h.changes = {Change{.ops = {set("k", 1)}},
                 Change{.seq = 3, .start_op = 2, .deps = {0}, .ops = {set("k", 2, {{1, 0}})}}};
    cases.push_back({"a gap in seqs", h, "change's deps should already be in the document"});
  }
  {
    // seq 2 of an actor the document has never seen.
    History h{.actors = {a, b}};
    h.changes = {Change{.ops = {set("k", 1)}},
                 Change{.actor = 1, .seq = 2, .start_op = 2, .deps = {0}, .ops = {set("x", 1)}}};
    cases.push_back(
        {"seq 2 of an unknown actor", h, "change's deps should already be in the document"});
  }
  {
    // The second op's counter is past 32 bits.
    History h{.actors = {a}};
    h.changes = {Change{.start_op = 0xffffffff, .ops = {set("k", 1), set("l", 2)}}};
    cases.push_back({"op counter past 32 bits", h, "invalid change columns: counter too large"});
  }
  for (const Case& c : cases) EXPECT_EQ(refusal(c.h), c.message) << c.name;
}

TEST(LoadRoad, ASeqWithoutItsPredecessorAsDependencyWaitsForIt) {
  // Seq 2 depends on nothing and comes first; it still goes after seq 1.
  History h{.actors = {ChunkBytes(16, kA)}};
  h.changes = {Change{.ops = {set("k", 1)}}, Change{.seq = 2, .start_op = 2, .ops = {set("l", 2)}}};
  const history::Written w = history::write(h);
  const ChunkBytes both = cat({&w.change_chunks[1], &w.change_chunks[0]});
  auto doc = Ambrel::load_with_options(both, {});
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  EXPECT_EQ(doc->change_graph().len(), 2u);
  EXPECT_EQ(doc->get_heads().size(), 2u);
}

// 10^4 concurrent actors, each typing one letter at the start of one text
// (long enough for the document road to cache clocks and draft changes on
// helper threads): the document chunk and the change chunks load to the
// same heads and text, and reading as of one actor's change shows that
// letter alone, through the clocks that the change graph caches.
TEST(LoadRoad, ManyConcurrentActorsLoadAlikeOnEveryRoad) {
  constexpr std::size_t kActors = 10'000;
  const History h = ulno_test::concurrent_actors(kActors);
  const history::Written w = history::write(h);
  const ChunkBytes document = ulno_test::doc::document_chunk(w.document);
  ChunkBytes changes;
  for (const ChunkBytes& c : w.change_chunks) changes.insert(changes.end(), c.begin(), c.end());
  const std::string want = ulno_test::concurrent_actors_text(kActors);
  const auto index_of = [&h](std::size_t actor) {
    return static_cast<std::size_t>(
        std::count_if(h.actors.begin(), h.actors.end(),
                      [&](const ChunkBytes& a) { return a < h.actors[actor]; }));
  };
  const exid::ExId text(1, types::ActorId(h.actors[0]), index_of(0));

  for (const ChunkBytes* bytes : std::initializer_list<const ChunkBytes*>{&document, &changes}) {
    SCOPED_TRACE(bytes == &changes ? "change chunks" : "document chunk");
    auto doc = Ambrel::load_with_options(*bytes, LoadOptions{});
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->get_heads().size(), kActors - 1);
    EXPECT_EQ(doc->text_for(text, std::nullopt), want);
    for (std::size_t i = 1; i < kActors; i += 997) {
      const std::vector<types::ChangeHash> at{types::ChangeHash{w.hashes[i]}};
      const clock::Clock c = doc->change_graph().clock_for_heads(at);
      ASSERT_EQ(c.entries.size(), kActors);
      std::vector<std::uint32_t> entries(kActors, 0);
      entries[index_of(0)] = 1;
      entries[index_of(i)] = 2;
      EXPECT_EQ(c.entries, entries) << i;
      EXPECT_EQ(doc->text_for(text, c), std::string(1, static_cast<char>('a' + i % 26))) << i;
    }
  }
}

// Changes left waiting go into the queue whole and as they were saved,
// whatever chunks lie between them: a document chunk that adds no change
// (its heads known) between two waiting changes, or between a waiting
// change and one that applies. B's changes wait on A's second, which no
// chunk holds; C's depends on A's first alone.
TEST(LoadRoad, WaitingChangesAreQueuedAsSavedWhateverLiesBetween) {
  constexpr std::uint8_t kC = 0xcc;
  History h = two_actors();
  h.actors.push_back(ChunkBytes(16, kC));
  h.changes.push_back(
      Change{.actor = 1, .seq = 2, .start_op = 5, .deps = {2}, .ops = {set("m", 8)}});
  h.changes.push_back(Change{.actor = 2, .start_op = 3, .deps = {0}, .ops = {set("z", 9)}});
  const history::Written w = history::write(h);
  const ChunkBytes doc0 = document_of(h, 1);
  const ChunkBytes& b1 = w.change_chunks[2];
  const ChunkBytes& b2 = w.change_chunks[3];
  const ChunkBytes& c1 = w.change_chunks[4];
  struct Case {
    const char* name;
    ChunkBytes bytes;
    std::size_t history;
    std::vector<std::size_t> queued;
  };
  const Case cases[] = {
      {"a document between two waits", cat({&doc0, &b1, &doc0, &b2}), 1, {2, 3}},
      {"a document, then a change that applies, between two waits",
       cat({&doc0, &b1, &doc0, &c1, &b2}),
       2,
       {2, 3}},
      {"a document after a change that applies", cat({&doc0, &c1, &doc0, &b1, &b2}), 2, {2, 3}},
  };
  for (const Case& c : cases) {
    auto doc =
        Ambrel::load_with_options(c.bytes, LoadOptions{.on_partial_load = OnPartialLoad::Error});
    ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error().message();
    EXPECT_EQ(doc->change_graph().len(), c.history) << c.name;
    std::vector<std::vector<std::uint8_t>> queued;
    for (const change::Change& q : doc->change_queue().changes())
      queued.emplace_back(q.raw_bytes().begin(), q.raw_bytes().end());
    std::vector<std::vector<std::uint8_t>> want;
    for (const std::size_t i : c.queued) want.emplace_back(w.change_chunks[i]);
    EXPECT_EQ(queued, want) << c.name;
  }
}

// A change taken from a document chunk is held to what its document
// passed, not to the change chunks' bound of ops per saved byte: a
// deletion of many characters in one change is a few bytes as a change.
TEST(LoadRoad, ALaterDocumentWithALargeDeletionLoads) {
  constexpr std::uint64_t kPasted = 50'000;
  History h{.actors = {ChunkBytes(16, kA)}};
  h.changes.push_back(
      Change{.ops = {Op{.key = Key::map("text"), .action = Action::MakeText},
                     Op{.obj = Id{1, 0}, .key = Key::head(), .insert = true, .value = str("x")}}});
  Change paste{.seq = 2, .start_op = 3, .deps = {0}};
  Change cut{.seq = 3, .start_op = 3 + kPasted, .deps = {1}};
  Key after = Key::elem({2, 0});
  for (std::uint64_t i = 0; i < kPasted; ++i) {
    const Id id{3 + i, 0};
    paste.ops.push_back(Op{.obj = Id{1, 0}, .key = after, .insert = true, .value = str("y")});
    cut.ops.push_back(
        Op{.obj = Id{1, 0}, .key = Key::elem(id), .action = Action::Delete, .pred = {id}});
    after = Key::elem(id);
  }
  h.changes.push_back(std::move(paste));
  h.changes.push_back(std::move(cut));
  const history::Written w = history::write(h);
  const ChunkBytes all = document_of(h, 3);
  EXPECT_EQ(outcome(cat({&w.change_chunks[0], &all})), (Outcome{"", "x", 3, 0}));
}

// ---- cancellation --------------------------------------------------------

// Actor A types n characters at the end of a text, one change each.
History typed(std::size_t n) {
  History h{.actors = {ChunkBytes(16, kA)}};
  h.changes.push_back(Change{.ops = {Op{.key = Key::map("text"), .action = Action::MakeText}}});
  Key after = Key::head();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t id = i + 2;
    h.changes.push_back(Change{.seq = id,
                               .start_op = id,
                               .deps = {i},
                               .ops = {Op{.obj = Id{1, 0},
                                          .key = after,
                                          .insert = true,
                                          .value = str(std::string(1, 'a' + i % 26))}}});
    after = Key::elem({id, 0});
  }
  return h;
}

// One change that sets "k" to `n` pseudo-random letters: its chunk
// deflates to more than half its size, so inflating it is long.
History one_long_value(std::size_t n) {
  std::string letters(n, 'a');
  std::uint32_t x = 1;
  for (char& c : letters) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (x >> 24) % 26);
  }
  History h{.actors = {ChunkBytes(16, kA)}};
  h.changes = {Change{.ops = {Op{.key = Key::map("k"), .value = str(std::move(letters))}}}};
  return h;
}

// A load polls the process's cancel flag in its long loops and, once it is
// raised, stops with Cancelled, on every road: the rows a document chunk
// rebuilds and the changes it hashes, many change chunks, a bundle, and
// the inflating of a compressed change or of a deflated document column.
// Each history is far longer than the polls' spacing and loads whole when
// the flag is down.
TEST(LoadRoad, ACancelStopsEveryRoad) {
  constexpr std::size_t kTyped = 10000;
  const History many = typed(kTyped);
  const history::Written w = history::write(many);
  ChunkBytes chunks;
  for (const ChunkBytes& c : w.change_chunks) chunks.insert(chunks.end(), c.begin(), c.end());
  const History long_value = one_long_value(std::size_t{8} << 20);
  const history::Written lw = history::write(long_value);
  ulno_test::doc::Document deflated = lw.document;
  deflated.deflate = {0x57};
  struct Case {
    const char* name;
    ChunkBytes saved;
    std::size_t changes;
  };
  const Case cases[] = {
      {"document chunk", ulno_test::doc::document_chunk(w.document), kTyped + 1},
      {"change chunks", chunks, kTyped + 1},
      {"bundle", ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(many)), kTyped + 1},
      {"compressed change",
       ulno_test::compressed_change_chunk(ulno_test::body_of(lw.change_chunks[0])), 1},
      {"deflated document column", ulno_test::doc::document_chunk(deflated), 1},
  };
  for (const Case& c : cases) {
    ulno::platform::request_cancel();
    auto stopped = Ambrel::load_with_options(c.saved, {});
    ulno::platform::withdraw_cancel_request();
    if (stopped) {
      ADD_FAILURE() << c.name << ": loaded although cancelled";
    } else {
      EXPECT_EQ(stopped.error().kind(), error::AmbrelError::Kind::Cancelled)
          << c.name << ": " << stopped.error().message();
      EXPECT_EQ(stopped.error().message(), "load cancelled") << c.name;
    }
    auto whole = Ambrel::load_with_options(c.saved, {});
    ASSERT_TRUE(whole.has_value()) << c.name << ": " << whole.error().message();
    EXPECT_EQ(whole->change_graph().len(), c.changes) << c.name;
  }
}

// One change making `n` maps at the key "k": each at the root (flat), or
// each inside the one made before it (nested, the first at the root).
History made_maps(std::size_t n, bool nested) {
  Change c;
  for (std::uint64_t i = 1; i <= n; ++i) {
    Op op{.key = Key::map("k"), .action = Action::MakeMap};
    if (nested && i > 1) op.obj = Id{i - 1, 0};
    c.ops.push_back(std::move(op));
  }
  return History{.actors = {ChunkBytes(16, kA)}, .changes = {std::move(c)}};
}

// Loads that make many objects stop with Cancelled on every road once the
// cancel flag is raised (the object table's growth and fill poll it), and
// load whole, every object in the table, when it is down.
TEST(LoadRoad, ACancelStopsLoadsOfManyObjects) {
  constexpr std::size_t kObjects = 20'000;
  for (const bool nested : {false, true}) {
    const History h = made_maps(kObjects, nested);
    const history::Written w = history::write(h);
    const std::pair<const char*, ChunkBytes> roads[] = {
        {"change chunk", w.change_chunks[0]},
        {"compressed change",
         ulno_test::compressed_change_chunk(ulno_test::body_of(w.change_chunks[0]))},
        {"bundle", ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h))},
        {"document chunk", ulno_test::doc::document_chunk(w.document)},
    };
    for (const auto& [road, saved] : roads) {
      const std::string name = std::string(nested ? "nested, " : "flat, ") + road;
      ulno::platform::request_cancel();
      auto stopped = Ambrel::load_with_options(saved, {});
      ulno::platform::withdraw_cancel_request();
      ASSERT_FALSE(stopped) << name << ": loaded although cancelled";
      EXPECT_EQ(stopped.error().kind(), error::AmbrelError::Kind::Cancelled)
          << name << ": " << stopped.error().message();
      auto whole = Ambrel::load_with_options(saved, {});
      ASSERT_TRUE(whole.has_value()) << name << ": " << whole.error().message();
      EXPECT_EQ(whole->op_set().obj_info().size(), kObjects) << name;
      const types::ObjId last{types::OpId(kObjects, 0)};
      ASSERT_NE(whole->op_set().obj_info().find(last), nullptr) << name;
      EXPECT_EQ(whole->op_set().obj_info().at(last).parent,
                nested ? types::ObjId{types::OpId(kObjects - 1, 0)} : types::ObjId::root())
          << name;
    }
  }
}

// A cancel that arrives while a change is decoded whole, or while a
// waiting change is rebuilt for the queue, stops the load as a cancel.
TEST(LoadedBatch, ACancelWhileAChangeIsHeldOrRebuiltIsAnError) {
  History long_change = typed(20'000);
  for (std::size_t i = 2; i < long_change.changes.size(); ++i)
    long_change.changes[1].ops.push_back(long_change.changes[i].ops[0]);
  long_change.changes.resize(2);
  const history::Written lw = history::write(long_change);
  const ChunkBytes& chunk = lw.change_chunks[1];
  const ChunkBytes bundle =
      ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(long_change, 1));
  const auto graph = Ambrel::make().change_graph();
  for (const ChunkBytes* saved : {&chunk, &bundle}) {
    SCOPED_TRACE(saved == &chunk ? "change chunk" : "bundle");
    storage::load::LoadedBatch batch;
    storage::load_budget::NoteBudget budget;
    ASSERT_FALSE(storage::load::load_batch(*saved, types::TextEncoding::UnicodeCodePoint, graph,
                                           budget, batch));
    ASSERT_EQ(batch.size(), 1u);
    const std::uint32_t first = 0;
    ulno::platform::request_cancel();
    auto rebuilt = batch.rebuild(std::span(&first, 1));
    ulno::platform::withdraw_cancel_request();
    ASSERT_FALSE(rebuilt.has_value());
    EXPECT_EQ(rebuilt.error().kind(), storage::load::Error::Kind::Cancelled);
  }
  auto whole = storage::load::load_changes(chunk, types::TextEncoding::UnicodeCodePoint, graph);
  ASSERT_EQ(whole.changes.size(), 1u);
  storage::load::LoadedBatch batch;
  ulno::platform::request_cancel();
  auto held = batch.add_held(std::move(whole.changes[0]));
  ulno::platform::withdraw_cancel_request();
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().kind(), storage::load::Error::Kind::Cancelled);
  EXPECT_EQ(batch.size(), 0u);
}

// Records asked for rebuilding come back whole, as they were saved, in the
// order asked, whatever their sources: a run of change chunks, a bundle
// (only the changes asked for kept from it), a change held whole, a
// second run.
TEST(LoadedBatch, RebuildsTheRecordsAskedInTheOrderAsked) {
  const History h = typed(7);
  const history::Written w = history::write(h);
  const ChunkBytes bundle = ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(h, 2, 5));
  const ChunkBytes saved =
      cat({&w.change_chunks[0], &w.change_chunks[1], &bundle, &w.change_chunks[5]});
  const auto graph = Ambrel::make().change_graph();
  storage::load::LoadedBatch batch;
  storage::load_budget::NoteBudget budget;
  ASSERT_FALSE(storage::load::load_batch(saved, types::TextEncoding::UnicodeCodePoint, graph,
                                         budget, batch));
  auto held =
      storage::load::load_changes(w.change_chunks[6], types::TextEncoding::UnicodeCodePoint, graph);
  ASSERT_EQ(held.changes.size(), 1u);
  ASSERT_TRUE(batch.add_held(std::move(held.changes[0])));
  ASSERT_FALSE(storage::load::load_batch(w.change_chunks[7], types::TextEncoding::UnicodeCodePoint,
                                         graph, budget, batch));
  ASSERT_EQ(batch.size(), 8u);
  const std::vector<std::uint32_t> asked = {4, 0, 7, 6, 2, 5};
  auto rebuilt = batch.rebuild(asked);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  std::vector<ChunkBytes> got, want;
  for (const change::Change& c : *rebuilt)
    got.emplace_back(c.raw_bytes().begin(), c.raw_bytes().end());
  for (const std::uint32_t r : asked) want.push_back(w.change_chunks[r]);
  EXPECT_EQ(got, want);
}

}  // namespace ambrel_load_test
}  // namespace ambrel
