// The test writer of whole histories: its change chunks read back by the
// change parser, the omission rules of change op columns, the document's
// row order, successors and change columns, the reference model's list and
// map order, and the random history generator.
#include "support/history_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ambrel/storage_format/storage/change.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "support/byte_literals.hpp"
#include "support/random_history.hpp"
#include "support/reference_model.hpp"

namespace ulno_test::history {
namespace ambrel_history_writer_test {

namespace storage = ambrel::storage;
namespace types = ambrel::op_set2::types;
using storage::change::change_op_columns::ChangeOpRecord;
using ColumnKey = ambrel::columnar::column_range::key::Key;

Scalar str(const char* s) {
  return Scalar{Scalar::Str{types::CowStr::owned(s)}};
}
Scalar num(std::int64_t v) {
  return Scalar{Scalar::Int{v}};
}

storage::change::Change parse_change(const Vec& chunk) {
  auto c = storage::change::Change::parse(storage::parse::Input(chunk));
  EXPECT_TRUE(c.has_value());
  return std::move(c->value).into_owned();
}

std::vector<ChangeOpRecord> ops_of(const storage::change::Change& c) {
  std::vector<ChangeOpRecord> out;
  auto it = c.ops_meta().iter(c.ops_data());
  for (;;) {
    auto op = it.next();
    EXPECT_TRUE(op.has_value());
    if (!op || !*op) break;
    out.push_back(std::move(**op));
  }
  return out;
}

std::vector<std::uint32_t> words(const storage::change::Change& c) {
  std::vector<std::uint32_t> out;
  for (const auto& [word, range] : c.ops_meta().raw_columns()) out.push_back(word);
  return out;
}

// The rank of each actor of `h` in sorted order: its index in the document.
std::vector<std::uint32_t> ranks(const History& h) {
  std::vector<ChunkBytes> sorted = h.actors;
  std::sort(sorted.begin(), sorted.end(), ulno_test::bytes_less);
  std::vector<std::uint32_t> out;
  for (const ChunkBytes& a : h.actors) {
    out.push_back(static_cast<std::uint32_t>(
        std::lower_bound(sorted.begin(), sorted.end(), a, ulno_test::bytes_less) - sorted.begin()));
  }
  return out;
}

TEST(HistoryWriter, ChangeChunksReadBackAsTheHistory) {
  const History h = random_history::generate({.seed = 7, .actors = 3, .changes = 40});
  const Written w = write(h);
  const std::vector<std::uint32_t> rank = ranks(h);
  ASSERT_EQ(w.change_chunks.size(), h.changes.size());
  for (std::size_t i = 0; i < h.changes.size(); ++i) {
    const Change& c = h.changes[i];
    const storage::change::Change p = parse_change(w.change_chunks[i]);
    EXPECT_EQ(p.hash().bytes, w.hashes[i]);
    EXPECT_TRUE(p.header().checksum_valid());
    ASSERT_EQ(p.dependencies().size(), c.deps.size());
    for (std::size_t d = 0; d < c.deps.size(); ++d) {
      EXPECT_EQ(p.dependencies()[d].bytes, w.hashes[c.deps[d]]);
    }
    EXPECT_EQ(Vec(p.actor().bytes().begin(), p.actor().bytes().end()), h.actors[c.actor]);
    EXPECT_EQ(p.seq(), c.seq);
    EXPECT_EQ(p.start_op(), c.start_op);
    EXPECT_EQ(p.timestamp(), c.time);
    EXPECT_EQ(p.message(), c.message);
    EXPECT_EQ(Vec(p.extra_bytes().begin(), p.extra_bytes().end()), c.extra);

    // Change-local actor numbers: the author 0, the others in sorted order.
    std::vector<std::uint32_t> local_to_doc{rank[c.actor]};
    for (const auto& a : p.other_actors()) {
      const Vec bytes(a.bytes().begin(), a.bytes().end());
      const auto k = std::find(h.actors.begin(), h.actors.end(), bytes) - h.actors.begin();
      local_to_doc.push_back(rank[k]);
    }
    EXPECT_TRUE(std::is_sorted(local_to_doc.begin() + 1, local_to_doc.end()));
    const auto same_id = [&](const Id& want, std::uint64_t counter, std::uint32_t local) {
      return want.counter == counter && rank[want.actor] == local_to_doc.at(local);
    };
    const std::vector<ChangeOpRecord> ops = ops_of(p);
    ASSERT_EQ(ops.size(), c.ops.size());
    for (std::size_t k = 0; k < ops.size(); ++k) {
      const Op& want = c.ops[k];
      const ChangeOpRecord& got = ops[k];
      EXPECT_EQ(got.obj.is_root(), !want.obj.has_value());
      if (want.obj) {
        EXPECT_TRUE(same_id(*want.obj, got.obj.id.counter(), got.obj.id.actor()));
      }
      if (const auto* s = std::get_if<std::string>(&want.key.v)) {
        EXPECT_EQ(got.key, (ColumnKey{ColumnKey::Prop{*s}}));
      } else if (const auto* e = std::get_if<Id>(&want.key.v)) {
        const auto& elem = std::get<ColumnKey::Elem>(got.key.v).elem.id;
        EXPECT_TRUE(same_id(*e, elem.counter(), elem.actor()));
      } else {
        EXPECT_TRUE(std::get<ColumnKey::Elem>(got.key.v).elem.is_head());
      }
      EXPECT_EQ(got.insert, want.insert);
      EXPECT_EQ(got.action, types::action_code(want.action));
      EXPECT_EQ(types::into_ref(ambrel::value::ScalarValue(got.value)), want.value);
      ASSERT_EQ(got.pred.size(), want.pred.size());
      for (std::size_t j = 0; j < got.pred.size(); ++j) {
        EXPECT_TRUE(same_id(want.pred[j], got.pred[j].counter(), got.pred[j].actor()));
      }
      EXPECT_EQ(got.expand, want.expand);
      EXPECT_EQ(got.mark_name, want.mark_name);
    }
  }
}

TEST(HistoryWriter, OmissionRulesOfChangeOpColumns) {
  const Id list{1, 0};
  const auto one = [](std::vector<Op> ops, std::uint32_t author = 0) {
    History h{.actors = {}};
    for (std::uint8_t a = 0; a < 6; ++a) h.actors.push_back(Vec(16, 0x10 * (a + 1)));
    h.changes.push_back(Change{.actor = author, .start_op = 10, .ops = std::move(ops)});
    return parse_change(write(h).change_chunks[0]);
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<std::uint32_t> words;
  };
  const Case cases[] = {
      {"no ops: no columns", {}, {}},
      {"puts at root keys",
       {Op{.key = Key::map("a"), .value = num(1)}, Op{.key = Key::map("b"), .value = num(2)}},
       {0x15, 0x34, 0x42, 0x56, 0x57, 0x70}},
      {"a null put without preds: no value bytes",
       {Op{.key = Key::map("a")}},
       {0x15, 0x34, 0x42, 0x56, 0x70}},
      {"inserts at a list's head: key counters, no key actors",
       {Op{.obj = list, .insert = true, .value = num(1)},
        Op{.obj = list, .insert = true, .value = num(2)}},
       {0x01, 0x02, 0x13, 0x34, 0x42, 0x56, 0x57, 0x70}},
      {"root and other objects: both object columns",
       {Op{.key = Key::map("a")}, Op{.obj = list, .key = Key::map("b")}},
       {0x01, 0x02, 0x15, 0x34, 0x42, 0x56, 0x70}},
      {"one mark name, one expand flag",
       {Op{.obj = list, .insert = true, .action = Action::Mark, .mark_name = "b", .expand = true},
        Op{.obj = list, .insert = true, .action = Action::Mark}},
       {0x01, 0x02, 0x13, 0x34, 0x42, 0x56, 0x70, 0x94, 0xa5}},
      {"preds: pred actor and counter columns",
       {Op{.key = Key::map("a"), .pred = {Id{3, 0}}}},
       {0x15, 0x34, 0x42, 0x56, 0x70, 0x71, 0x73}},
  };
  for (const Case& c : cases) {
    const storage::change::Change p = one(c.ops);
    EXPECT_EQ(words(p), c.words) << c.name;
    EXPECT_EQ(p.start_op(), 10u) << c.name;
  }

  // Column bytes: three puts give one run of false inserts and a run of
  // zero pred counts; the insert column is written even then.
  const storage::change::Change puts =
      one({Op{.key = Key::map("a")}, Op{.key = Key::map("b")}, Op{.key = Key::map("c")}});
  const auto col = [&puts](storage::parse::Range r) {
    return Vec(puts.ops_data().begin() + static_cast<std::ptrdiff_t>(r.start),
               puts.ops_data().begin() + static_cast<std::ptrdiff_t>(r.end));
  };
  EXPECT_EQ(col(puts.ops_meta().insert), hex_bytes("03"));
  EXPECT_EQ(col(puts.ops_meta().pred_count), hex_bytes("03 00"));

  // Other actors: author 3, ops naming actors 5 and 2 and the author: the
  // others are [2, 5], numbered 1 and 2; the author's pred is 0.
  const storage::change::Change p =
      one({Op{.obj = Id{1, 5}, .key = Key::elem(Id{4, 2}), .pred = {Id{7, 3}, Id{8, 5}}}}, 3);
  ASSERT_EQ(p.other_actors().size(), 2u);
  EXPECT_EQ(p.other_actors()[0].bytes()[0], 0x30);
  EXPECT_EQ(p.other_actors()[1].bytes()[0], 0x60);
  const ChangeOpRecord op = ops_of(p).at(0);
  EXPECT_EQ(op.obj.id, ambrel::types::OpId(1, 2));
  EXPECT_EQ(std::get<ColumnKey::Elem>(op.key.v).elem.id, ambrel::types::OpId(4, 1));
  EXPECT_EQ(op.pred, (std::vector<ambrel::types::OpId>{{7, 0}, {8, 2}}));

  // No message and an empty message write the same bytes.
  History h{.actors = {Vec(16, 1)}};
  h.changes = {Change{}};
  const Vec none = write(h).change_chunks[0];
  h.changes[0].message = "";
  EXPECT_EQ(write(h).change_chunks[0], none);
}

// Two actors, listed unsorted: B (0xbb) first, then A (0xaa).
//   0 A: 1 make text at "text", 2 make map at "m", 3 insert "a" at the
//        head, 4 put "k" = 1
//   1 B on 0: 5 insert "x" at the head, 6 put "k" = 2 over A's, 7 delete "a"
//   2 A on 0: 5 insert "y" at the head, 6 put "z" = true in "m"
History two_actors() {
  const std::uint32_t b = 0, a = 1;
  const Id text{1, a}, map{2, a};
  History h{.actors = {Vec(16, 0xbb), Vec(16, 0xaa)}};
  h.changes.push_back(Change{.actor = a,
                             .time = 5,
                             .message = "init",
                             .ops = {Op{.key = Key::map("text"), .action = Action::MakeText},
                                     Op{.key = Key::map("m"), .action = Action::MakeMap},
                                     Op{.obj = text, .insert = true, .value = str("a")},
                                     Op{.key = Key::map("k"), .value = num(1)}}});
  h.changes.push_back(Change{.actor = b,
                             .start_op = 5,
                             .deps = {0},
                             .extra = {9, 9},
                             .ops = {Op{.obj = text, .insert = true, .value = str("x")},
                                     Op{.key = Key::map("k"), .value = num(2), .pred = {Id{4, a}}},
                                     Op{.obj = text,
                                        .key = Key::elem({3, a}),
                                        .action = Action::Delete,
                                        .pred = {Id{3, a}}}}});
  h.changes.push_back(Change{
      .actor = a,
      .seq = 2,
      .start_op = 5,
      .deps = {0},
      .ops = {Op{.obj = text, .insert = true, .value = str("y")},
              Op{.obj = map, .key = Key::map("z"), .value = Scalar{Scalar::Boolean{true}}}}});
  return h;
}

TEST(HistoryWriter, DocumentRowsAndChangeColumns) {
  const Written w = write(two_actors());
  const doc::Document& d = w.document;
  EXPECT_EQ(d.actors, (std::vector<Vec>{Vec(16, 0xaa), Vec(16, 0xbb)}));
  // A is 0 and B is 1 once sorted. Rows: the root by key ("k", "m",
  // "text"), then the text in list order (the greatest id after the head
  // first: B's 5, A's 5, A's 3), then the map; the delete is only a
  // successor.
  struct Row {
    std::uint64_t counter;
    std::uint32_t actor;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> succ;
  };
  const std::vector<Row> want = {
      {4, 0, {{6, 1}}}, {6, 1, {}}, {2, 0, {}},       {1, 0, {}},
      {5, 1, {}},       {5, 0, {}}, {3, 0, {{7, 1}}}, {6, 0, {}},
  };
  ASSERT_EQ(d.ops.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(d.ops[i].id.counter, want[i].counter) << i;
    EXPECT_EQ(d.ops[i].id.actor, want[i].actor) << i;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> succ;
    for (const Id& s : d.ops[i].succ) succ.emplace_back(s.counter, s.actor);
    EXPECT_EQ(succ, want[i].succ) << i;
  }
  ASSERT_EQ(d.changes.size(), 3u);
  EXPECT_EQ(d.changes[1].actor, 1u);
  EXPECT_EQ(d.changes[1].max_op, 7);
  EXPECT_EQ(d.changes[2].max_op, 6);
  EXPECT_EQ(d.changes[2].deps, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(d.changes[1].extra, (Vec{9, 9}));
  EXPECT_EQ(d.changes[0].message, "init");

  // Heads: changes 1 and 2, ascending by hash, with their indexes.
  std::vector<Hash> heads{w.hashes[1], w.hashes[2]};
  std::sort(heads.begin(), heads.end());
  EXPECT_EQ(w.heads, heads);
  EXPECT_EQ(d.heads, heads);
  EXPECT_EQ(d.head_indexes->at(0), heads[0] == w.hashes[1] ? 1u : 2u);

  // The chunk parses as a document.
  const Vec bytes = doc::document_chunk(d);
  auto hdr = storage::chunk::Header::parse(storage::parse::Input(bytes));
  ASSERT_TRUE(hdr);
  auto parsed = storage::document::Document::parse(hdr->value, hdr->rest);
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->value.heads().size(), 2u);
  EXPECT_EQ(parsed->value.heads()[0].bytes, heads[0]);
  EXPECT_EQ(parsed->value.actors().size(), 2u);
}

TEST(ReferenceModel, ListAndMapOrder) {
  // Actor A (0x0a) sorts before B (0x0b). The text is (1, A).
  const Id text{1, 0};
  const auto text_of = [&](std::vector<Change> changes) {
    History h{.actors = {Vec(16, 0x0a), Vec(16, 0x0b)}, .changes = std::move(changes)};
    return model::State(h).text(text);
  };
  const auto ins = [&](Key after, const char* s) {
    return Op{.obj = text, .key = after, .insert = true, .value = str(s)};
  };
  // a (3, A), b (4, A) after a; x (5, B) after a: x goes before b.
  EXPECT_EQ(text_of({Change{.actor = 0,
                            .start_op = 3,
                            .ops = {ins(Key::head(), "a"), ins(Key::elem({3, 0}), "b")}},
                     Change{.actor = 1, .start_op = 5, .ops = {ins(Key::elem({3, 0}), "x")}}}),
            "axb");
  // a (3, A), b (5, A) after a; x (4, B) after a: b stays next to a.
  EXPECT_EQ(
      text_of({Change{.actor = 0, .start_op = 3, .ops = {ins(Key::head(), "a")}},
               Change{.actor = 0, .seq = 2, .start_op = 5, .ops = {ins(Key::elem({3, 0}), "b")}},
               Change{.actor = 1, .start_op = 4, .ops = {ins(Key::elem({3, 0}), "x")}}}),
      "abx");
  // Two inserts at the head with counter 7: B's first; a deleted element
  // and a mark do not show, an overwritten one shows its new value.
  EXPECT_EQ(text_of({Change{.actor = 0, .start_op = 7, .ops = {ins(Key::head(), "a")}},
                     Change{.actor = 1,
                            .start_op = 7,
                            .ops = {ins(Key::head(), "b"), ins(Key::elem({7, 1}), "c"),
                                    Op{.obj = text,
                                       .key = Key::elem({7, 0}),
                                       .value = str("A"),
                                       .pred = {Id{7, 0}}},
                                    Op{.obj = text,
                                       .key = Key::elem({8, 1}),
                                       .action = Action::Delete,
                                       .pred = {Id{8, 1}}},
                                    Op{.obj = text,
                                       .key = Key::head(),
                                       .insert = true,
                                       .action = Action::Mark,
                                       .mark_name = "b"},
                                    ins(Key::elem({7, 0}), "\n")}}}),
            "bA\n");

  // Map: of two concurrent puts the greater id wins, flagged as a
  // conflict; a counter adds the increments that name it.
  History h{.actors = {Vec(16, 0x0a), Vec(16, 0x0b)}};
  h.changes = {
      Change{.actor = 0,
             .ops = {Op{.key = Key::map("k"), .value = num(1)},
                     Op{.key = Key::map("n"), .value = Scalar{Scalar::Counter{10}}}}},
      Change{.actor = 1, .ops = {Op{.key = Key::map("k"), .value = num(2)}}},
      Change{.actor = 0,
             .seq = 2,
             .start_op = 3,
             .deps = {0},
             .ops = {Op{.key = Key::map("n"),
                        .action = Action::Increment,
                        .value = num(3),
                        .pred = {Id{2, 0}}},
                     Op{.key = Key::map("n"),
                        .action = Action::Increment,
                        .value = num(-1),
                        .pred = {Id{2, 0}}}}},
  };
  const model::State s(h);
  const auto k = s.get(std::nullopt, "k");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->value, num(2));
  EXPECT_TRUE(k->conflict);
  EXPECT_EQ(s.get(std::nullopt, "n")->value, (Scalar{Scalar::Counter{12}}));
  EXPECT_EQ(s.at_key(std::nullopt, "k").size(), 2u);
  // Without the second change, "k" holds A's value alone.
  const model::State first(h, {true, false, true});
  EXPECT_EQ(first.get(std::nullopt, "k")->value, num(1));
  EXPECT_FALSE(first.get(std::nullopt, "k")->conflict);
}

TEST(RandomHistory, SeededWrittenAndInListOrder) {
  // The same options give the same history; other seeds another.
  const random_history::Options o{.seed = 3, .actors = 4, .changes = 60};
  const Written w = write(random_history::generate(o));
  EXPECT_EQ(write(random_history::generate(o)).change_chunks, w.change_chunks);
  EXPECT_NE(write(random_history::generate({.seed = 4, .actors = 4, .changes = 60})).hashes,
            w.hashes);

  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    const History h = random_history::generate({.seed = seed, .actors = 3, .changes = 80});
    const Written hw = write(h);
    // Forks and merges: some change depends on two heads.
    EXPECT_TRUE(std::any_of(h.changes.begin(), h.changes.end(), [](const Change& c) {
      return c.deps.size() > 1;
    })) << seed;
    // The writer's rows of the text, in row order, are the model's list.
    const std::vector<std::uint32_t> rank = ranks(h);
    const Id text = random_history::kText;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> rows, list;
    for (const doc::Op& op : hw.document.ops) {
      if (op.insert && op.obj && op.obj->counter == text.counter &&
          op.obj->actor == rank[text.actor]) {
        rows.emplace_back(op.id.counter, op.id.actor);
      }
    }
    const model::State s(h);
    for (const Id& e : s.elements(text)) list.emplace_back(e.counter, rank[e.actor]);
    EXPECT_EQ(rows, list) << seed;
    EXPECT_FALSE(s.text(text).empty()) << seed;
  }
}

}  // namespace ambrel_history_writer_test
}  // namespace ulno_test::history
