// Rebuilding documents from document chunks: every change chunk rebuilt
// byte for byte as the test writer wrote it for the same history (among
// them a recorded two-writer trace and real-shaped writing), the heads
// check, and malformed documents, each failing with its error (never the
// end of the process); a load short of memory fails on the loading thread,
// whichever of its threads ran out.
#include "ambrel/changes/storage/document/reconstruct.hpp"
#include "ambrel/document/ambrel/reconstruct.hpp"
#include "ambrel/storage_format/storage/document.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "base/concat.hpp"
#include "checks/editing_traces.hpp"
#include "support/byte_literals.hpp"
#include "support/concurrent_actors.hpp"
#include "support/history_writer.hpp"
#include "support/random_history.hpp"
#include "support/writing_history.hpp"

namespace ambrel::storage::document {
namespace ambrel_storage_reconstruct_test {

namespace history = ulno_test::history;
using ambrel::types::TextEncoding;
using history::Action;
using history::Change;
using history::History;
using history::Id;
using history::Key;
using history::Op;
using history::Scalar;
using load::VerificationMode;
using ulno_test::ChunkBytes;

constexpr TextEncoding kEnc = TextEncoding::UnicodeCodePoint;

using ulno_test::doc::str;
Scalar num(std::int64_t v) {
  return Scalar{Scalar::Int{v}};
}
Scalar counter(std::int64_t v) {
  return Scalar{Scalar::Counter{v}};
}

Document parse_doc(const ChunkBytes& bytes) {
  auto c = chunk::Chunk::parse(parse::Input(bytes));
  EXPECT_TRUE(c.has_value());
  const Document* d = c ? c->value.document() : nullptr;
  EXPECT_NE(d, nullptr);
  // The tests' chunks parse; a failure above is reported, and this only
  // stands in for the document.
  return d != nullptr ? *d : parse_doc(ulno_test::doc::document_chunk({}));
}

// The rebuilt change chunks of a document chunk, or the error's text.
std::expected<std::vector<ChunkBytes>, std::string> rebuilt(const ChunkBytes& chunk) {
  auto changes = reconstruct_changes(parse_doc(chunk), kEnc);
  if (!changes) return std::unexpected(changes.error().message());
  std::vector<ChunkBytes> out;
  for (const auto& c : *changes) out.emplace_back(c.raw_bytes().begin(), c.raw_bytes().end());
  return out;
}

// The text of a reconstruction's failure; "" when it loads.
std::string failure(const ChunkBytes& chunk, VerificationMode mode = VerificationMode::Check) {
  auto doc = reconstruct(parse_doc(chunk), mode, kEnc);
  return doc ? "" : doc.error().message();
}

// A text at the root key "text", made by actor `a`'s first change.
constexpr Id kText{1, 0};
Op ins(Key after, const char* s) {
  return Op{.obj = kText, .key = after, .insert = true, .value = str(s)};
}
Op del(Id elem) {
  return Op{.obj = kText, .key = Key::elem(elem), .action = Action::Delete, .pred = {elem}};
}

// "hel" typed by one actor in three changes, "e" deleted again.
History one_actor() {
  History h{.actors = {ChunkBytes(16, 0xaa)}};
  h.changes = {
      Change{
          .time = 10,
          .message = "start",
          .ops = {Op{.key = Key::map("text"), .action = Action::MakeText}, ins(Key::head(), "h")}},
      Change{
          .seq = 2, .start_op = 3, .time = 11, .deps = {0}, .ops = {ins(Key::elem({2, 0}), "e")}},
      Change{.seq = 3,
             .start_op = 4,
             .time = 12,
             .deps = {1},
             .ops = {ins(Key::elem({3, 0}), "l"), del({3, 0})}},
  };
  return h;
}

// Three actors (listed unsorted) on one text and one key: concurrent
// inserts at one place, a key set by two actors at once and then deleted by
// one op naming both, an element deleted twice concurrently, an element
// overwritten, and a merge of everything.
History concurrent() {
  const std::uint32_t a = 1, b = 0, c = 2;
  const Id text{1, a};
  const auto at = [&](Key after, const char* s) {
    return Op{.obj = text, .key = after, .insert = true, .value = str(s)};
  };
  const auto gone = [&](Id elem) {
    return Op{.obj = text, .key = Key::elem(elem), .action = Action::Delete, .pred = {elem}};
  };
  History h{.actors = {ChunkBytes(16, 0xbb), ChunkBytes(16, 0xaa), ChunkBytes(20, 0xcc)}};
  h.changes = {
      Change{.actor = a,
             .ops = {Op{.key = Key::map("text"), .action = Action::MakeText}, at(Key::head(), "a"),
                     at(Key::elem({2, a}), "b")}},
      Change{.actor = b,
             .start_op = 4,
             .deps = {0},
             .ops = {at(Key::elem({2, a}), "x"), Op{.key = Key::map("k"), .value = num(1)},
                     gone({3, a})}},
      Change{
          .actor = c,
          .start_op = 4,
          .deps = {0},
          .ops = {at(Key::elem({2, a}), "y"), Op{.key = Key::map("k"), .value = num(2)},
                  gone({3, a}),
                  Op{.obj = text, .key = Key::elem({2, a}), .value = str("A"), .pred = {{2, a}}}}},
      Change{.actor = a,
             .seq = 2,
             .start_op = 8,
             .deps = {1, 2},
             .ops = {Op{.key = Key::map("k"), .action = Action::Delete, .pred = {{5, b}, {5, c}}},
                     gone({4, b})}},
  };
  return h;
}

// A counter incremented by two actors, then deleted; a key set over and over.
History counters() {
  History h{.actors = {ChunkBytes(16, 0x01), ChunkBytes(16, 0x02)}};
  h.changes = {
      Change{.ops = {Op{.key = Key::map("c"), .value = counter(10)},
                     Op{.key = Key::map("n"), .value = num(1)}}},
      Change{.actor = 1,
             .start_op = 3,
             .deps = {0},
             .ops = {Op{.key = Key::map("c"),
                        .action = Action::Increment,
                        .value = num(5),
                        .pred = {{1, 0}}},
                     Op{.key = Key::map("n"), .value = num(2), .pred = {{2, 0}}}}},
      Change{.seq = 2,
             .start_op = 5,
             .deps = {1},
             .ops = {Op{.key = Key::map("c"),
                        .action = Action::Increment,
                        .value = num(-3),
                        .pred = {{1, 0}}},
                     Op{.key = Key::map("n"), .value = num(3), .pred = {{4, 1}}},
                     Op{.key = Key::map("c"), .action = Action::Delete, .pred = {{1, 0}}}}},
  };
  return h;
}

// A bold mark over "ab" that expands, and one without expansion.
History marks() {
  History h{.actors = {ChunkBytes(16, 0xaa)}};
  const auto mark = [](Key after, std::optional<std::string> name, bool expand) {
    return Op{.obj = kText,
              .key = after,
              .insert = true,
              .action = Action::Mark,
              .value = name ? Scalar{Scalar::Boolean{true}} : Scalar{},
              .mark_name = std::move(name),
              .expand = expand};
  };
  h.changes = {Change{.ops = {Op{.key = Key::map("text"), .action = Action::MakeText},
                              ins(Key::head(), "a"), ins(Key::elem({2, 0}), "b")}},
               Change{.seq = 2,
                      .start_op = 4,
                      .deps = {0},
                      .ops = {mark(Key::head(), "bold", true), mark(Key::elem({3, 0}), {}, true),
                              mark(Key::elem({2, 0}), "link", false)}}};
  return h;
}

// One change of 40 ops that reach it out of order (text inserts and map
// keys alternate, but the rows come by object and key), so that its
// progressive encoder parks most of them; a change of 17 and one of 18 ops.
History large_changes() {
  History h{.actors = {ChunkBytes(16, 0xaa)}};
  h.changes.push_back(Change{.ops = {Op{.key = Key::map("text"), .action = Action::MakeText},
                                     Op{.key = Key::map("m"), .action = Action::MakeMap}}});
  Change paste{.seq = 2, .start_op = 3, .deps = {0}};
  Key after = Key::head();
  for (std::uint64_t i = 0; i < 20; ++i) {
    paste.ops.push_back(ins(after, "p"));
    after = Key::elem({3 + 2 * i, 0});
    paste.ops.push_back(Op{.obj = Id{2, 0},
                           .key = Key::map(ulno::base::concat("k", std::to_string(19 - i))),
                           .value = num(i)});
  }
  h.changes.push_back(std::move(paste));
  for (const std::size_t n : {17, 18}) {
    Change c{.seq = h.changes.size() + 1,
             .start_op = h.changes.back().start_op + h.changes.back().ops.size(),
             .deps = {h.changes.size() - 1}};
    for (std::size_t i = 0; i < n; ++i)
      c.ops.push_back(
          Op{.key = Key::map(ulno::base::concat("z", std::to_string(i % 7))), .value = num(i)});
    h.changes.push_back(std::move(c));
  }
  // The keys set again in later changes name their previous op as pred.
  std::vector<std::optional<Id>> last(7);
  for (std::size_t k = 2; k < h.changes.size(); ++k) {
    for (std::size_t i = 0; i < h.changes[k].ops.size(); ++i) {
      const std::size_t z = i % 7;
      if (last[z]) h.changes[k].ops[i].pred = {*last[z]};
      last[z] = history::op_id(h.changes[k], i);
    }
  }
  return h;
}

// A history long enough to be written on several threads: `n` changes of
// one character by two actors in turn, each on the change before it; every
// fifth also deletes the character the other actor typed just before, and
// every thousandth carries a message.
History long_typing(std::size_t n) {
  History h{.actors = {ChunkBytes(16, 0xaa), ChunkBytes(16, 0xbb)}};
  h.changes.push_back(Change{.ops = {Op{.key = Key::map("text"), .action = Action::MakeText}}});
  std::uint64_t seq[2] = {1, 0};
  std::uint64_t next = 2;
  Id last{1, 0};
  for (std::size_t i = 1; i < n; ++i) {
    const auto a = static_cast<std::uint32_t>(i % 2);
    Change c{.actor = a,
             .seq = ++seq[a],
             .start_op = next,
             .time = static_cast<std::int64_t>(i),
             .deps = {i - 1}};
    if (i % 1000 == 0) c.message = "saved";
    const char letter[] = {static_cast<char>('a' + i % 26), 0};
    c.ops.push_back(Op{.obj = Id{1, 0},
                       .key = i == 1 ? Key::head() : Key::elem(last),
                       .insert = true,
                       .value = str(letter)});
    if (i % 5 == 0 && i > 1)
      c.ops.push_back(
          Op{.obj = Id{1, 0}, .key = Key::elem(last), .action = Action::Delete, .pred = {last}});
    last = Id{next, a};
    next += c.ops.size();
    h.changes.push_back(std::move(c));
  }
  return h;
}

TEST(Reconstruct, HistoriesRoundTripByteForByte) {
  struct Case {
    const char* name;
    History h;
    std::function<void(ulno_test::doc::Document&)> options = {};
  };
  std::vector<Case> cases;
  cases.push_back({"one actor", one_actor()});
  cases.push_back({"concurrency and deletes", concurrent()});
  cases.push_back({"counters and increments", counters()});
  cases.push_back({"marks", marks()});
  cases.push_back({"large changes", large_changes()});
  cases.push_back({"deflated columns", concurrent(), [](ulno_test::doc::Document& d) {
                     d.deflate = {0x15, 0x23, 0x57, 0x83};
                     d.deflate_changes = {0x23, 0x35};
                   }});
  cases.push_back({"no changes", History{}});
  cases.push_back({"a long history", long_typing(10'000)});
  // Long enough to be written on helper threads, its changes' records not
  // in their builders' (author, seq) order.
  cases.push_back({"many actors", ulno_test::concurrent_actors(8'500)});
  cases.push_back({"two writers", ulno_test::two_writer_history()});
  cases.push_back({"real-shaped writing", ulno_test::real_shaped_writing(20'000, 5).history});
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    cases.push_back(
        {"random",
         ulno_test::random_history::generate(
             {.seed = seed, .actors = 1 + seed % 4, .changes = 30, .max_steps = 2 + seed})});
  }
  for (Case& c : cases) {
    history::Written w = history::write(c.h);
    if (c.options) c.options(w.document);
    const ChunkBytes chunk = ulno_test::doc::document_chunk(w.document);
    auto changes = rebuilt(chunk);
    ASSERT_TRUE(changes) << c.name << ": " << changes.error();
    EXPECT_EQ(*changes, w.change_chunks) << c.name;
    const Document d = parse_doc(chunk);
    auto doc = reconstruct(d, VerificationMode::Check, kEnc);
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().message();
    std::vector<types::ChangeHash> heads;
    for (const auto& h : w.heads) heads.push_back(types::ChangeHash{h});
    EXPECT_EQ(doc->get_heads(), heads) << c.name;
    EXPECT_EQ(doc->change_graph().len(), c.h.changes.size()) << c.name;
    for (std::size_t i = 0; i < w.hashes.size(); ++i) {
      EXPECT_EQ(doc->change_graph().hash(static_cast<change_graph::NodeIdx>(i)).bytes, w.hashes[i])
          << c.name;
    }
    // The clock of the heads counts ops: per actor, the last op of its
    // last change.
    const auto actors = doc->op_set().actors();
    std::vector<std::uint32_t> want(actors.size(), 0);
    for (std::size_t a = 0; a < actors.size(); ++a) {
      const ChunkBytes id(actors[a].bytes().begin(), actors[a].bytes().end());
      for (const Change& ch : c.h.changes) {
        if (c.h.actors[ch.actor] == id && !ch.ops.empty())
          want[a] = std::max(want[a], static_cast<std::uint32_t>(ch.start_op + ch.ops.size() - 1));
      }
    }
    EXPECT_EQ(doc->change_graph().clock_for_heads(doc->get_heads()).entries, want) << c.name;
  }
}

TEST(Reconstruct, StoredHeadsMustBeTheDerivedOnesAscendingOnce) {
  // concurrent() has two heads: B's and C's changes merged by A... one
  // head; build two by dropping the merge.
  History h = concurrent();
  h.changes.pop_back();
  const history::Written w = history::write(h);
  ASSERT_EQ(w.heads.size(), 2u);
  struct Case {
    const char* name;
    std::vector<history::Hash> heads;
  };
  history::Hash wrong = w.heads[0];
  wrong[31] ^= 1;
  const Case cases[] = {
      {"descending", {w.heads[1], w.heads[0]}},
      {"repeated", {w.heads[0], w.heads[0], w.heads[1]}},
      {"one missing", {w.heads[1]}},
      {"wrong", {wrong, w.heads[1]}},
      {"none", {}},
  };
  for (const Case& c : cases) {
    ulno_test::doc::Document d = w.document;
    d.heads = c.heads;
    d.head_indexes.reset();
    const ChunkBytes chunk = ulno_test::doc::document_chunk(d);
    const Document parsed = parse_doc(chunk);
    auto checked = reconstruct(parsed, VerificationMode::Check, kEnc);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().message(), "mismatching heads") << c.name;
    const MismatchedHeads& m = checked.error().mismatched_heads();
    // The error's changes are the rebuilt ones, byte for byte.
    ASSERT_EQ(m.changes.size(), w.change_chunks.size()) << c.name;
    for (std::size_t i = 0; i < m.changes.size(); ++i) {
      EXPECT_TRUE(std::ranges::equal(m.changes[i].raw_bytes(), w.change_chunks[i])) << c.name << i;
    }
    EXPECT_EQ(m.derived_heads.size(), 2u) << c.name;
    EXPECT_EQ(m.expected_heads,
              std::set<types::ChangeHash>(parsed.heads().begin(), parsed.heads().end()))
        << c.name;
    auto unchecked = reconstruct(parsed, VerificationMode::DontCheck, kEnc);
    ASSERT_TRUE(unchecked) << c.name << ": " << unchecked.error().message();
    // The document keeps the heads as stored.
    std::set<types::ChangeHash> stored(parsed.heads().begin(), parsed.heads().end());
    EXPECT_EQ(unchecked->get_heads(), std::vector(stored.begin(), stored.end())) << c.name;
  }

  // One value byte changed, in the first change, far from the heads.
  ulno_test::doc::Document d = w.document;
  for (auto& op : d.ops) {
    if (op.id.counter == 2) op.value = str("Z");
  }
  const ChunkBytes chunk = ulno_test::doc::document_chunk(d);
  EXPECT_EQ(failure(chunk), "mismatching heads");
  EXPECT_EQ(failure(chunk, VerificationMode::DontCheck), "");
}

TEST(Reconstruct, ActorsWithoutChangesLeaveTheDocument) {
  // Actors 0x00.. and 0xff.. are in the table but make and name nothing.
  History h = one_actor();
  h.actors.push_back(ChunkBytes(16, 0x00));
  h.actors.push_back(ChunkBytes(16, 0xff));
  const history::Written w = history::write(h);
  auto doc = reconstruct(parse_doc(ulno_test::doc::document_chunk(w.document)),
                         VerificationMode::Check, kEnc);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->op_set().actors().size(), 1u);
  EXPECT_EQ(doc->op_set().actors()[0].bytes()[0], 0xaa);
  EXPECT_EQ(doc->change_graph().seq_index().size(), 1u);
  // The rows are renumbered: the author is now actor 0.
  auto rows = doc->op_set().iter();
  while (auto op = rows.try_next().value()) EXPECT_EQ(op->id.actor(), 0u);
  EXPECT_TRUE(std::holds_alternative<Ambrel::Unregistered>(doc->own_actor()));
}

// Stores the change column `word` of `d` as `hex` instead.
void with_change_column(ulno_test::doc::Document& d, std::uint32_t word, const char* hex) {
  std::vector<ulno_test::doc::Column> cols = ulno_test::doc::change_columns(d.changes);
  for (auto& c : cols) {
    if (c.word == word) c.bytes = ulno_test::hex_bytes(hex);
  }
  d.raw_change_columns = std::move(cols);
}

// Malformed documents, each described as a change to a well-formed one.
TEST(Reconstruct, MalformedDocumentsFailWithTheirErrors) {
  using Doc = ulno_test::doc::Document;
  struct Case {
    const char* name;
    History h;
    std::function<void(Doc&)> edit;
    std::string error;
    // Whether the document loads without the heads check.
    bool loads_unchecked = false;
  };
  // Two actors, one change each, neither depending on the other.
  const History pair = [] {
    History h{.actors = {ChunkBytes(16, 0xaa), ChunkBytes(16, 0xbb)}};
    h.changes = {Change{.ops = {Op{.key = Key::map("a"), .value = num(1)},
                                Op{.key = Key::map("b"), .value = num(2)},
                                Op{.key = Key::map("c"), .value = num(3)}}},
                 Change{.actor = 1, .ops = {Op{.key = Key::map("d"), .value = num(4)}}}};
    return h;
  }();
  // Actor 0's change of 18 ops (a progressive encoder), then its seq 2
  // change with ops 1 and 2 again: the op ranges of one actor overlap.
  const History overlap = [] {
    History h{.actors = {ChunkBytes(16, 0xaa)}};
    Change big;
    for (int i = 0; i < 18; ++i)
      big.ops.push_back(
          Op{.key = Key::map(ulno::base::concat("a", std::to_string(i))), .value = num(i)});
    h.changes = {big, Change{.seq = 2,
                             .ops = {Op{.key = Key::map("b0"), .value = num(0)},
                                     Op{.key = Key::map("b1"), .value = num(1)}}}};
    return h;
  }();
  const auto chain_of_claims = [](Doc& d) {
    // 2,500 changes claiming 17 ops each, without a row.
    d.ops.clear();
    d.changes.clear();
    for (std::int64_t i = 0; i < 2'500; ++i) {
      ulno_test::doc::ChangeMeta m{.seq = i + 1, .max_op = 17 * (i + 1)};
      if (i > 0) m.deps = {i - 1};
      d.changes.push_back(m);
    }
  };
  const History typed = long_typing(10'000);
  // Removes the row of change i's first op, its insert (the change's only
  // op unless i is a multiple of 5).
  const auto drop_row = [&typed](std::size_t i) {
    const Id id{typed.changes[i].start_op, typed.changes[i].actor};
    return [id](Doc& d) {
      std::erase_if(d.ops, [&id](const auto& op) {
        return op.id.counter == id.counter && op.id.actor == id.actor;
      });
    };
  };
  const std::vector<Case> cases = {
      {"a dependency on the change itself", pair, [](Doc& d) { d.changes[1].deps = {1}; },
       "invalid changes: changes out of order"},
      {"a dependency on a later change", pair, [](Doc& d) { d.changes[0].deps = {1}; },
       "invalid changes: changes out of order"},
      {"a dependency past the changes", pair, [](Doc& d) { d.changes[1].deps = {2}; },
       "invalid value: dependency 2 of a document with 2 changes"},
      {"a dependency-count column longer than the changes", pair,
       [](Doc& d) { with_change_column(d, 0x40, "03 00"); },
       "invalid column length ColumnSpec(id: 4, type: Group, deflate: false)"},
      {"extra-bytes metadata with a null", pair,
       [](Doc& d) { with_change_column(d, 0x56, "7F 07 00 01"); },
       "invalid column length ColumnSpec(id: 5, type: ValueMetadata, deflate: false)"},
      {"a seq that skips one", one_actor(), [](Doc& d) { d.changes[2].seq = 4; },
       "invalid changes: changes out of order"},
      {"an actor's first seq 2", pair, [](Doc& d) { d.changes[1].seq = 2; },
       "invalid changes: changes out of order"},
      {"one actor's op ranges overlap", overlap, [](Doc&) {}, "invalid changes: incorrect max op"},
      {"two rows with one id", pair,
       [](Doc& d) {
         d.ops.push_back({.id = {2, 0}, .key = Key::map("e"), .value = num(5)});
       },
       "invalid changes: invalid internal state"},
      {"a row no change covers", pair,
       [](Doc& d) {
         d.ops.push_back({.id = {9, 0}, .key = Key::map("e"), .value = num(5)});
       },
       "invalid changes: incorrect max op"},
      {"a delete no change covers", pair,
       [](Doc& d) {
         d.ops[0].succ = {{9, 1}};
       },
       "invalid changes: incorrect max op"},
      {"a small change missing an op", pair, [](Doc& d) { d.ops.erase(d.ops.begin() + 1); },
       "invalid changes: missing ops"},
      {"an object of an actor without changes", pair,
       [](Doc& d) {
         d.actors.push_back(ChunkBytes(16, 0xcc));
         d.ops.push_back({.id = {4, 0}, .obj = Id{1, 2}, .key = Key::map("x")});
         d.changes[0].max_op = 4;
       },
       "invalid changes: a change referenced an actor index we couldn't find"},
      {"change records claiming ops that no row holds", pair, chain_of_claims,
       "invalid changes: missing ops"},
      // Found by fuzzing: its change could not be read back as a chunk.
      {"an increment by a string", counters(),
       [](Doc& d) {
         for (auto& op : d.ops) {
           if (op.action == Action::Increment) op.value = str("x");
         }
       },
       "non numeric argument for inc op"},
      {"rows out of order", pair, [](Doc& d) { std::swap(d.ops[0], d.ops[1]); },
       "operations out of order: map keys not in ascending order"},
      // Long histories are written in batches on several threads: the first
      // failing record decides all the same, wherever it falls.
      {"a long history missing an op near its end", typed, drop_row(9'991),
       "invalid changes: missing ops"},
      {"a long history whose seq skips near its end", typed,
       [](Doc& d) { d.changes[9'995].seq += 2; }, "invalid changes: changes out of order"},
      {"a long history missing an op before a seq that skips", typed,
       [&](Doc& d) {
         drop_row(4'501)(d);
         d.changes[9'500].seq += 2;
       },
       "invalid changes: missing ops"},
      {"a long history whose seq skips before a missing op", typed,
       [&](Doc& d) {
         d.changes[8'300].seq += 2;
         drop_row(9'501)(d);
       },
       "invalid changes: changes out of order"},
  };
  for (const Case& c : cases) {
    history::Written w = history::write(c.h);
    c.edit(w.document);
    const ChunkBytes chunk = ulno_test::doc::document_chunk(w.document);
    EXPECT_EQ(failure(chunk), c.error) << c.name;
    EXPECT_EQ(failure(chunk, VerificationMode::DontCheck), c.loads_unchecked ? "" : c.error)
        << c.name;
  }
}

// The address space the process holds now, in bytes.
rlim_t address_space() {
  std::ifstream status("/proc/self/status");
  for (std::string word; status >> word;) {
    if (word != "VmSize:") continue;
    rlim_t kib = 0;
    status >> kib;
    return kib << 10;
  }
  return 0;
}

// A long history of many concurrent actors (its clocks cached on a helper
// thread while its changes are drafted on others), rebuilt in children
// whose address space may grow by 4 MiB, 8, 16, ... 128 MiB (RLIMIT_AS):
// some allocation fails, on whichever thread, in some of them. Each child
// must end by its own exit: 0 rebuilt, 1 a load error, 2 std::bad_alloc on
// the loading thread; never by a signal (std::terminate's SIGABRT, when a
// helper thread's failure escaped it). Each child is a fresh process, so
// that no heap left over by other tests lets it allocate past its limit.
TEST(ReconstructDeathTest, AllocationFailuresOnAnyThreadReachTheLoadingThread) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reserves terabytes of address space up front and reports a
  // failed allocation itself instead of throwing: a limit means nothing here.
  GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ChunkBytes chunk =
      ulno_test::doc::document_chunk(history::write(ulno_test::concurrent_actors(10'000)).document);
  const Document doc = parse_doc(chunk);
  const auto rebuild_within = [&doc](rlim_t room) {
    const rlim_t limit = address_space() + room;
    const rlimit lim{limit, limit};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(100);
    int code = 2;
    try {
      code = reconstruct(doc, VerificationMode::Check, kEnc) ? 0 : 1;
    } catch (const std::bad_alloc&) {
    }
    _exit(code);
  };
  const auto own_exit = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) <= 2; };
  for (rlim_t room = rlim_t{4} << 20; room <= rlim_t{128} << 20; room *= 2) {
    EXPECT_EXIT(rebuild_within(room), own_exit, "") << (room >> 20) << " MiB";
  }
}

}  // namespace ambrel_storage_reconstruct_test
}  // namespace ambrel::storage::document
