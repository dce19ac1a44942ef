// The document object, loading a saved document and reading it: the actor
// table and its renumbering, heads and history, exported ids, the starting
// values of a transaction; loads of a first document chunk and their
// errors; values and text read through AutoCommit as the note export reads
// them; seeded random histories read back as the reference model sees them,
// now and as of past heads.
#include "ambrel/document/ambrel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/auto_commit.hpp"
#include "ambrel/storage_format/storage/load/error.hpp"
#include "checks/engine_doc.hpp"
#include "support/history_writer.hpp"
#include "support/random_history.hpp"
#include "support/reference_model.hpp"

namespace ambrel {
namespace ambrel_document_test {

namespace history = ulno_test::history;
using ulno_test::engine_doc::loaded;
using ulno_test::engine_doc::saved;
namespace model = ulno_test::model;
using history::Action;
using history::Change;
using history::History;
using history::Id;
using history::Key;
using history::Op;
using history::Scalar;
using ulno_test::ChunkBytes;

// Strings are stored as owned CowStr values, so the Scalar does not depend on the argument's
// lifetime.
Scalar str(std::string s) {
  return Scalar{Scalar::Str{op_set2::types::CowStr::owned(std::move(s))}};
}
Scalar num(std::int64_t v) {
  return Scalar{Scalar::Int{v}};
}

// The load's error text; "" when it loads.
std::string load_failure(const ChunkBytes& bytes, LoadOptions o = {}) {
  auto doc = Ambrel::load_with_options(bytes, o);
  return doc ? "" : doc.error().message();
}

// Parses one change chunk, checks its ops and builds the change object that update_history takes.
change::Change parsed(const ChunkBytes& chunk) {
  auto c = storage::change::Change::parse(storage::parse::Input(chunk));
  EXPECT_TRUE(c.has_value());
  std::uint64_t n = 0;
  auto v = std::move(c->value).verify_ops(n);
  EXPECT_TRUE(v.has_value());
  return change::Change(std::move(*v));
}

// With the default n, this has the same 16-byte length as the id of a new document's own actor.
types::ActorId actor(std::uint8_t b, std::size_t n = 16) {
  return types::ActorId(ChunkBytes(n, b));
}

// std::get throws std::bad_variant_access once the own actor has been registered in the actor
// table.
const types::ActorId& own_id(const Ambrel& d) {
  return std::get<Ambrel::Unregistered>(d.own_actor()).id;
}

// The text object at the root key "text", made by the first change's first
// op of actor 0; ins() inserts into it.
constexpr Id kText{1, 0};
// An op with no obj acts on the root map, so the default puts a new text object at the root key
// "text".
Op make_text(std::optional<Id> obj = std::nullopt, Key key = Key::map("text")) {
  return Op{.obj = obj, .key = std::move(key), .action = Action::MakeText};
}
// after is the element to insert behind, or Key::head() for the start, and obj defaults to the
// text object kText.
Op ins(Key after, Scalar v, Id obj = kText) {
  return Op{.obj = obj, .key = std::move(after), .insert = true, .value = std::move(v)};
}

// ---- the document object ------------------------------------------------

TEST(Ambrel, NewDocumentsHaveTheirOwnUnregisteredActor) {
  // Each new document draws its own 16-byte actor id, and that id stays out of the actor table
  // until it is given an index.
  const Ambrel a = Ambrel::make();
  const Ambrel b = Ambrel::make();
  EXPECT_EQ(own_id(a).size(), 16u);
  EXPECT_FALSE(own_id(a) == own_id(b));
  EXPECT_TRUE(a.op_set().actors().empty());
  EXPECT_TRUE(a.get_heads().empty());
  EXPECT_EQ(a.op_set().text_encoding(), types::TextEncoding::UnicodeCodePoint);
}

TEST(Ambrel, LoadDropsActorsWithoutChangesAndRenumbers) {
  // Five actors; those at 1 and 3 (sorted) have no change and no op. Actor
  // 4 sets "k", so its index becomes 2 once the others are gone.
  History h{.actors = {ChunkBytes(16, 0x10), ChunkBytes(16, 0x11), ChunkBytes(16, 0x12),
                       ChunkBytes(16, 0x13), ChunkBytes(16, 0x14)}};
  // Actors 0, 2 and 4 each make one change, in a chain, with op counters 1, 2 and 3.
  h.changes = {Change{.actor = 0, .ops = {Op{.key = Key::map("a"), .value = num(1)}}},
               Change{.actor = 2,
                      .start_op = 2,
                      .deps = {0},
                      .ops = {Op{.key = Key::map("b"), .value = num(2)}}},
               Change{.actor = 4,
                      .start_op = 3,
                      .deps = {1},
                      .ops = {Op{.key = Key::map("k"), .value = num(3)}}}};
  const Ambrel doc = loaded(saved(h));
  ASSERT_EQ(doc.op_set().actors().size(), 3u);
  EXPECT_EQ(doc.op_set().actors()[1], actor(0x12));
  EXPECT_EQ(doc.op_set().actors()[2], actor(0x14));
  EXPECT_EQ(doc.change_graph().seq_index().size(), 3u);
  auto k = doc.get_for(exid::ExId::root(), "k", std::nullopt);
  ASSERT_TRUE(k && *k);
  // The exported id of "k" carries counter 3, the actor's bytes and the renumbered index 2.
  EXPECT_EQ((*k)->second, exid::ExId(3, actor(0x14), 2));
  EXPECT_EQ(std::get<exid::ExId::Id>((*k)->second.v).index, 2u);
}

TEST(Ambrel, ActorTableAndOwnActor) {
  // The first call registers the own actor at index 0, and the second finds it there.
  Ambrel doc = Ambrel::make();
  const types::ActorId own = own_id(doc);
  const std::size_t i = doc.get_or_create_actor_index();
  EXPECT_EQ(i, 0u);
  EXPECT_EQ(doc.get_or_create_actor_index(), 0u);
  // An id sorting before every other moves the own actor's index up; an id
  // already there changes nothing.
  EXPECT_EQ(doc.put_actor(types::ActorId()), 0u);
  EXPECT_EQ(std::get<Ambrel::Registered>(doc.own_actor()).index, 1u);
  EXPECT_EQ(doc.put_actor_ref(types::ActorId()), 0u);
  EXPECT_EQ(doc.op_set().actors().size(), 2u);
  EXPECT_EQ(doc.change_graph().seq_index().size(), 2u);
  // Past the own actor: its index stays.
  const std::size_t last = doc.put_actor(actor(0xff, 20));
  EXPECT_EQ(last, 2u);
  EXPECT_EQ(std::get<Ambrel::Registered>(doc.own_actor()).index, 1u);
  // Removing an actor below it moves it down; removing it unregisters it.
  doc.remove_actor(0);
  EXPECT_EQ(std::get<Ambrel::Registered>(doc.own_actor()).index, 0u);
  doc.remove_actor(0);
  EXPECT_EQ(own_id(doc), own);
  EXPECT_EQ(doc.op_set().actors().size(), 1u);
}

// Actors no change is by (a loaded document's bytes may leave some) are
// removed without a word on the process's streams.
TEST(Ambrel, UnusedActorsRemovedSilently) {
  // The two ids have no changes, so both are removed and the actor table and seq index are left
  // empty.
  Ambrel doc = Ambrel::make();
  doc.put_actor(actor(0x01));
  doc.put_actor(actor(0x02));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  doc.remove_unused_actors();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(doc.op_set().actors().empty());
  EXPECT_TRUE(doc.change_graph().seq_index().empty());
}

// Three changes by the document's own actor (A3 not a head: B's change
// depends on it), built for that actor once the document exists.
struct OwnHistory {
  // The document is made first so that its random actor id can be put into the history written for
  // it.
  Ambrel doc = Ambrel::make();
  history::Written w;
};
OwnHistory own_history() {
  OwnHistory o;
  const auto own = own_id(o.doc).bytes();
  // B's id sorts after every random id but 16 bytes of 0xff.
  History h{.actors = {ChunkBytes(own.begin(), own.end()), ChunkBytes(17, 0xff)}};
  // A1 sets "a"; A2 overwrites it (pred op 1); A3 has no ops; B's change uses op 3 and depends on
  // A3.
  h.changes = {Change{.ops = {Op{.key = Key::map("a"), .value = num(1)}}},
               Change{.seq = 2,
                      .start_op = 2,
                      .deps = {0},
                      .ops = {Op{.key = Key::map("a"), .value = num(2), .pred = {{1, 0}}}}},
               Change{.seq = 3, .start_op = 3, .deps = {1}},
               Change{.actor = 1,
                      .start_op = 3,
                      .deps = {2},
                      .ops = {Op{.key = Key::map("b"), .value = num(3)}}}};
  o.w = history::write(h);
  // Chunks come in history order, so each change's dependency is already known; each actor is
  // registered before its change is applied.
  for (const auto& chunk : o.w.change_chunks) {
    const change::Change c = parsed(chunk);
    o.doc.put_actor_ref(c.actor_id());
    EXPECT_TRUE(o.doc.update_history(c).has_value());
  }
  return o;
}

TEST(Ambrel, HeadsFollowTheHistory) {
  OwnHistory o = own_history();
  ASSERT_EQ(o.doc.get_heads().size(), 1u);
  // B's change (hash 3) covers all the others, so it is the only head.
  EXPECT_EQ(o.doc.get_heads()[0].bytes, o.w.hashes[3]);
  // A change already recorded changes nothing.
  EXPECT_TRUE(o.doc.update_history(parsed(o.w.change_chunks[1])).has_value());
  EXPECT_EQ(o.doc.get_heads().size(), 1u);
  // A change whose dependency is missing is refused, nothing changed.
  History lone{.actors = {ChunkBytes(16, 0x01)}};
  // Only the second change is applied, so its dependency on the first is missing.
  lone.changes = {Change{}, Change{.seq = 2, .start_op = 1, .deps = {0}}};
  const change::Change orphan = parsed(history::write(lone).change_chunks[1]);
  o.doc.put_actor_ref(orphan.actor_id());
  const auto refused = o.doc.update_history(orphan);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<change_graph::MissingDep>(refused.error()));
  EXPECT_EQ(o.doc.get_heads().size(), 1u);
}

TEST(Ambrel, GetHeadsSortsBytewise) {
  // Two concurrent changes: the heads come out ascending.
  History h{.actors = {ChunkBytes(16, 0x01), ChunkBytes(16, 0x02)}};
  h.changes = {Change{}, Change{.actor = 1}};
  const history::Written w = history::write(h);
  const Ambrel doc = loaded(ulno_test::doc::document_chunk(w.document));
  // Two changes by different actors with no deps are both heads, and they are compared with the
  // written hashes sorted ascending.
  std::vector<std::array<std::uint8_t, 32>> want = w.hashes;
  std::ranges::sort(want);
  ASSERT_EQ(doc.get_heads().size(), 2u);
  EXPECT_EQ(doc.get_heads()[0].bytes, want[0]);
  EXPECT_EQ(doc.get_heads()[1].bytes, want[1]);
}

TEST(Ambrel, TransactionArgsOnTheCurrentState) {
  OwnHistory o = own_history();
  const TransactionArgs args = o.doc.transaction_args(std::nullopt);
  // The own actor is at index 0 and has made three changes, so the next seq is 4; the highest op
  // counter in use is 3, so start_op is 4.
  EXPECT_EQ(args.actor, 0u);
  EXPECT_EQ(args.seq, 4u);
  EXPECT_EQ(args.start_op, 4u);
  ASSERT_EQ(args.deps.size(), 2u);
  // deps lists the head, B's change, and then the own actor's last change, A3, even though B
  // already depends on A3.
  EXPECT_EQ(args.deps[0].bytes, o.w.hashes[3]);
  EXPECT_EQ(args.deps[1].bytes, o.w.hashes[2]);
  EXPECT_FALSE(args.scope.has_value());
  EXPECT_EQ(args.checkpoint.actors().size(), 2u);
}

TEST(Ambrel, TransactionArgsOnPastHeadsTakeADerivedActor) {
  // On past heads the transaction is made by a derived actor (the own id with concurrency 1),
  // which starts at seq 1 and depends only on the given heads.
  OwnHistory o = own_history();
  const types::ChangeHash first{o.w.hashes[0]};
  const types::ActorId derived = types::ActorId::with_concurrency(own_id(o.doc), 1);
  const TransactionArgs args = o.doc.transaction_args(std::span(&first, 1));
  ASSERT_LT(args.actor, o.doc.op_set().actors().size());
  EXPECT_EQ(o.doc.op_set().actors()[args.actor], derived);
  EXPECT_EQ(args.seq, 1u);
  ASSERT_TRUE(args.scope.has_value());
  // The scope lets that derived actor's own ops, up to UINT32_MAX, be seen on top of the past
  // heads.
  EXPECT_EQ(args.scope->entries[args.actor], UINT32_MAX);
  ASSERT_EQ(args.deps.size(), 1u);
  EXPECT_EQ(args.deps[0], first);
}

TEST(Ambrel, ExportedIds) {
  History h{.actors = {ChunkBytes(16, 0x0a), ChunkBytes(16, 0x0b)}};
  // Op 1 makes the text and op 2 sets "s" by actor 0x0a; op 3 is actor 0x0b's map at "m".
  h.changes = {Change{.ops = {make_text(), Op{.key = Key::map("s"), .value = num(1)}}},
               Change{.actor = 1,
                      .start_op = 3,
                      .deps = {0},
                      .ops = {Op{.key = Key::map("m"), .action = Action::MakeMap}}}};
  const Ambrel doc = loaded(saved(h));
  EXPECT_EQ(doc.exid_to_opid(exid::ExId::root()), types::OpId(0, 0));
  // A stale hint is passed over by a search.
  EXPECT_EQ(doc.exid_to_opid(exid::ExId(3, actor(0x0b), 0)), types::OpId(3, 1));
  EXPECT_EQ(doc.exid_to_opid(exid::ExId(3, actor(0x0b), 9)), types::OpId(3, 1));
  const auto obj = doc.exid_to_obj(exid::ExId(3, actor(0x0b), 1));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->second, types::ObjType::Map);
  EXPECT_EQ(doc.exid_to_obj(exid::ExId::root())->second, types::ObjType::Map);

  struct Bad {
    exid::ExId id;
    std::string message;
  };
  // Cases: an actor with no index, a counter that does not fit in 32 bits, an op that makes no
  // object, and a counter with no op.
  const std::vector<Bad> bad = {
      {exid::ExId(7, types::ActorId(ChunkBytes{0x0a, 0x0b}), 0), "invalid obj id `7@0a0b`"},
      {exid::ExId(std::uint64_t{1} << 32, actor(0x0a), 0),
       "invalid obj id `4294967296@0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a`"},
      {exid::ExId(2, actor(0x0a), 0), "id was not an object id"},    // a Set
      {exid::ExId(99, actor(0x0a), 0), "id was not an object id"}};  // no op
  for (const Bad& b : bad) {
    const auto got = doc.exid_to_obj(b.id);
    ASSERT_FALSE(got.has_value()) << b.message;
    EXPECT_EQ(got.error().message(), b.message);
  }
}

// ---- loading --------------------------------------------------------------

History typed_text() {
  // Op 1 makes the text, op 2 inserts "h" at the head, and op 3, in a second change, inserts "i"
  // after op 2, giving "hi".
  History h{.actors = {ChunkBytes(16, 0xaa)}};
  h.changes = {
      Change{.ops = {make_text(), ins(Key::head(), str("h"))}},
      Change{.seq = 2, .start_op = 3, .deps = {0}, .ops = {ins(Key::elem({2, 0}), str("i"))}}};
  return h;
}

TEST(Load, EmptyInputIsAnEmptyDocument) {
  // Empty input loads as an empty document, which keeps the default code-point encoding and not
  // the encoding passed in the options.
  auto doc = Ambrel::load_with_options(
      {}, LoadOptions{.text_encoding = types::TextEncoding::Utf8CodeUnit});
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->get_heads().empty());
  EXPECT_EQ(doc->op_set().text_encoding(), types::TextEncoding::UnicodeCodePoint);
}

TEST(Load, DocumentChunkAlone) {
  const Ambrel doc = loaded(saved(typed_text()));
  EXPECT_TRUE(doc.change_queue().empty());
  EXPECT_EQ(doc.change_graph().len(), 2u);
  EXPECT_EQ(doc.text_for(exid::ExId(1, actor(0xaa), 0), std::nullopt), "hi");
}

TEST(Load, FailuresOfTheFirstChunk) {
  const history::Written w = history::write(typed_text());
  const ChunkBytes doc = ulno_test::doc::document_chunk(w.document);
  // Flipping one bit in byte 4 is caught as a bad checksum.
  ChunkBytes bad_checksum = doc;
  bad_checksum[4] ^= 1;
  ChunkBytes wrong_heads_doc;
  {
    // The document's ops are kept, but its stored heads name change 0 while its history ends at
    // change 1.
    auto d = w.document;
    d.heads = {w.hashes[0]};
    wrong_heads_doc = ulno_test::doc::document_chunk(d);
  }
  ChunkBytes doc_then_junk = doc;
  // The extra byte is read as the start of another chunk that is too short to parse.
  doc_then_junk.push_back(0);
  struct Case {
    const char* name;
    ChunkBytes bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"truncated", ChunkBytes(doc.begin(), doc.end() - 1),
       "unable to parse chunk: not enough data"},
      {"not a chunk", ChunkBytes{1, 2, 3, 4, 5, 6, 7, 8, 9},
       "unable to parse chunk: failed to parse header: Invalid magic bytes"},
      {"checksum", bad_checksum, "bad checksum"},
      {"heads", wrong_heads_doc, "error inflating document chunk ops: mismatching heads"},
      {"bytes after", doc_then_junk, "unable to parse chunk: not enough data"},
  };
  for (const Case& c : cases) EXPECT_EQ(load_failure(c.bytes), c.message) << c.name;
  // Stored heads that do not match load when they are not checked.
  EXPECT_EQ(
      load_failure(wrong_heads_doc,
                   LoadOptions{.verification_mode = storage::load::VerificationMode::DontCheck}),
      "");
  const auto err = Ambrel::load_with_options(bad_checksum, {});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().debug(), "Load(BadChecksum)");
}

// ---- reading --------------------------------------------------------------

// What the note export reads: the value at "text" and that object's text.
struct Read {
  // Empty when "text" has no value.
  std::optional<value::Value> value;
  std::string text;  // text_for's text, or its error's text
};
Read read_note(const History& h) {
  // Loads through AutoCommit, as the export does; a new load has no scope, so the reads below see
  // the current state.
  auto doc = AutoCommit::load(saved(h));
  EXPECT_TRUE(doc.has_value()) << doc.error().message();
  if (!doc) return {};
  EXPECT_FALSE(doc->get_scope(std::nullopt).has_value());
  auto found = doc->get(exid::ExId::root(), "text");
  EXPECT_TRUE(found.has_value());
  if (!found || !*found) return {};
  // text_for is given the id of whatever is at "text", so values that are not objects produce an
  // error text.
  auto text = doc->document().text_for((*found)->second, doc->get_scope(std::nullopt));
  return Read{(*found)->first, text ? *text : "error: " + text.error().message()};
}

TEST(Read, TheValueAtTextAndItsText) {
  // Deletes an element by giving the element itself as its pred.
  const auto del = [](Id elem, Id obj = kText) {
    return Op{.obj = obj, .key = Key::elem(elem), .action = Action::Delete, .pred = {elem}};
  };
  struct Case {
    const char* name;
    History h;
    std::optional<value::Value> value;
    std::string text;
  };
  const auto one = [](std::vector<Op> ops) {
    return History{.actors = {ChunkBytes(16, 0x01)}, .changes = {Change{.ops = std::move(ops)}}};
  };
  // The cases show elements that are not strings, here maps and numbers, read as U+FFFC; marks add
  // no text; every concurrent value of an element is read in row order; and a list or map is read
  // as text too.
  const value::Value text_obj = value::Value::object(types::ObjType::Text);
  // A list at "text".
  History list = one({make_text(), ins(Key::head(), str("x")), ins(Key::elem({2, 0}), num(1))});
  // The same ops with a list made at "text" in place of the text.
  list.changes[0].ops[0].action = Action::MakeList;
  // A map at "text": "a" holds a text object; "b" two strings, neither
  // overwriting the other.
  const History map{
      .actors = {ChunkBytes(16, 0x01), ChunkBytes(16, 0x02)},
      .changes = {Change{.ops = {Op{.key = Key::map("text"), .action = Action::MakeMap},
                                 make_text(kText, Key::map("a")),
                                 Op{.obj = kText, .key = Key::map("b"), .value = str("1")}}},
                  Change{.actor = 1,
                         .start_op = 4,
                         .deps = {0},
                         .ops = {Op{.obj = kText, .key = Key::map("b"), .value = str("2")}}}}};
  // "text" set again, to a new text object.
  const History replaced{
      .actors = {ChunkBytes(16, 0x01)},
      .changes = {
          Change{.ops = {make_text(), ins(Key::head(), str("old"))}},
          Change{.seq = 2,
                 .start_op = 3,
                 .deps = {0},
                 .ops = {Op{.key = Key::map("text"), .action = Action::MakeText, .pred = {kText}},
                         ins(Key::head(), str("new"), Id{3, 0})}}}};
  std::vector<Case> cases = {
      {"no key", one({Op{.key = Key::map("title"), .value = str("t")}}), std::nullopt, ""},
      {"empty text", one({make_text()}), text_obj, ""},
      {"a b FFFC c, a mark around b",
       one({make_text(), ins(Key::head(), str("a")), ins(Key::elem({2, 0}), str("b")),
            Op{.obj = kText, .key = Key::elem({3, 0}), .insert = true, .action = Action::MakeMap},
            ins(Key::elem({4, 0}), str("c")),
            Op{.obj = kText,
               .key = Key::elem({2, 0}),
               .insert = true,
               .action = Action::Mark,
               .value = Scalar{Scalar::Boolean{true}},
               .mark_name = "bold"},
            Op{.obj = kText, .key = Key::elem({3, 0}), .insert = true, .action = Action::Mark}}),
       text_obj,
       "ab\xEF\xBF\xBC"
       "c"},
      {"a several-character string and a number",
       one({make_text(), ins(Key::head(), str("héllo ")), ins(Key::elem({2, 0}), num(7))}),
       text_obj, "héllo \xEF\xBF\xBC"},
      {"all deleted",
       History{.actors = {ChunkBytes(16, 0x01)},
               .changes = {Change{.ops = {make_text(), ins(Key::head(), str("a")),
                                          ins(Key::elem({2, 0}), str("b"))}},
                           Change{.seq = 2,
                                  .start_op = 4,
                                  .deps = {0},
                                  .ops = {del({2, 0}), del({3, 0})}}}},
       text_obj, ""},
      {"an element overwritten twice at once: each value, in row order",
       History{.actors = {ChunkBytes(16, 0x01), ChunkBytes(16, 0x02)},
               .changes = {Change{.ops = {make_text(), ins(Key::head(), str("a")),
                                          ins(Key::elem({2, 0}), str("z"))}},
                           Change{.seq = 2,
                                  .start_op = 4,
                                  .deps = {0},
                                  .ops = {Op{.obj = kText,
                                             .key = Key::elem({2, 0}),
                                             .value = str("b"),
                                             .pred = {{2, 0}}}}},
                           Change{.actor = 1,
                                  .start_op = 4,
                                  .deps = {0},
                                  .ops = {Op{.obj = kText,
                                             .key = Key::elem({2, 0}),
                                             .value = str("c"),
                                             .pred = {{2, 0}}}}}}},
       text_obj, "bcz"},
      {"a string", one({Op{.key = Key::map("text"), .value = str("plain")}}),
       value::Value::scalar(value::ScalarValue{value::ScalarValue::Str{"plain"}}),
       "error: id was not an object id"},
      {"a list", list, value::Value::object(types::ObjType::List), "x\xEF\xBF\xBC"},
      {"a map with a conflict: the winner read, both values in its text", map,
       value::Value::object(types::ObjType::Map),
       "\xEF\xBF\xBC"
       "12"},
      {"replaced by a later text", replaced, text_obj, "new"},
  };
  for (const Case& c : cases) {
    const Read r = read_note(c.h);
    EXPECT_EQ(r.value, c.value) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
  }
}

// Reads as of the heads after each change: a counter with its increments up
// to there (and gone once deleted), a key overwritten later, a character
// deleted later.
TEST(Read, VisibilityAsOfAClock) {
  // Deletes target, naming it as the op's pred.
  const auto del = [](Id target, Key key, std::optional<Id> obj) {
    return Op{.obj = obj, .key = std::move(key), .action = Action::Delete, .pred = {target}};
  };
  // Increments the counter made by op 5.
  const auto inc = [](std::int64_t by) {
    return Op{
        .key = Key::map("count"), .action = Action::Increment, .value = num(by), .pred = {{5, 0}}};
  };
  History h{.actors = {ChunkBytes(16, 0x01)}};
  // Op 5 is the counter 5 and op 6 is k = "old"; change 1 adds 2 and sets k = "new" (op 8); change
  // 2 adds 3 and deletes "b" (op 3); change 3 deletes the counter.
  h.changes = {
      Change{.ops = {make_text(), ins(Key::head(), str("a")), ins(Key::elem({2, 0}), str("b")),
                     ins(Key::elem({3, 0}), str("c")),
                     Op{.key = Key::map("count"), .value = Scalar{Scalar::Counter{5}}},
                     Op{.key = Key::map("k"), .value = str("old")}}},
      Change{.seq = 2,
             .start_op = 7,
             .deps = {0},
             .ops = {inc(2), Op{.key = Key::map("k"), .value = str("new"), .pred = {{6, 0}}}}},
      Change{.seq = 3,
             .start_op = 9,
             .deps = {1},
             .ops = {inc(3), del({3, 0}, Key::elem({3, 0}), kText)}},
      Change{.seq = 4,
             .start_op = 11,
             .deps = {2},
             .ops = {del({5, 0}, Key::map("count"), std::nullopt)}},
  };
  const history::Written w = history::write(h);
  auto doc = AutoCommit::load(ulno_test::doc::document_chunk(w.document));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  struct Case {
    std::optional<std::size_t> head;  // none: the current state
    std::optional<std::int64_t> count;
    std::string k;
    std::string text;
  };
  // After change 0 the counter is 5, after change 1 it is 5 + 2 = 7, and after change 2 it is 7 +
  // 3 = 10; from change 3 on it is gone.
  const std::vector<Case> cases = {
      {0, 5, "old", "abc"},
      {1, 7, "new", "abc"},
      {2, 10, "new", "ac"},
      {3, std::nullopt, "new", "ac"},
      {std::nullopt, std::nullopt, "new", "ac"},
  };
  const exid::ExId root = exid::ExId::root();
  const auto text_id = doc->get(root, "text");
  ASSERT_TRUE(text_id && *text_id);
  for (const Case& c : cases) {
    std::optional<types::ChangeHash> head;
    if (c.head) head = types::ChangeHash{w.hashes[*c.head]};
    // The scope is built again for each read.
    const auto scope = [&] {
      return head ? doc->get_scope(std::span(&*head, 1)) : doc->get_scope(std::nullopt);
    };
    const std::string label = c.head ? std::to_string(*c.head) : "now";
    const auto count = doc->document().get_for(root, types::Prop("count"), scope());
    ASSERT_TRUE(count.has_value()) << label;
    ASSERT_EQ(count->has_value(), c.count.has_value()) << label;
    if (c.count) {
      EXPECT_EQ(std::get<value::Counter>((*count)->first.scalar().v).current, *c.count) << label;
    }
    const auto k = doc->document().get_for(root, types::Prop("k"), scope());
    ASSERT_TRUE(k && *k) << label;
    EXPECT_EQ(std::get<value::ScalarValue::Str>((*k)->first.scalar().v).v, c.k) << label;
    EXPECT_EQ(doc->document().text_for((*text_id)->second, scope()).value_or("?"), c.text) << label;
  }
}

TEST(Read, ConcurrentPutsAtTextTheGreaterActorWins) {
  // Both actors make a text object at "text" as op 1; actor 0's bytes 0x02 are greater, so it wins
  // even though its index is the lower one.
  History h{.actors = {ChunkBytes(16, 0x02), ChunkBytes(16, 0x01)}};
  h.changes = {Change{.actor = 0, .ops = {make_text(), ins(Key::head(), str("two"))}},
               Change{.actor = 1, .ops = {make_text(), ins(Key::head(), str("one"), {1, 1})}}};
  const Read r = read_note(h);
  EXPECT_EQ(r.text, "two");
}

TEST(Read, PropertiesThatDoNotFitTheObject) {
  const Ambrel doc = loaded(saved(typed_text()));
  const exid::ExId text(1, actor(0xaa), 0);
  struct Case {
    exid::ExId obj;
    types::Prop prop;
    std::string message;
  };
  const std::vector<Case> cases = {
      {exid::ExId::root(), types::Prop::Seq{0}, "invalid op for object of type `map`"},
      {text, "k", "invalid op for object of type `text`"},
      {exid::ExId(5, actor(0xab), 0), "k", "invalid obj id `5@abababababababababababababababab`"},
  };
  for (const Case& c : cases) {
    const auto got = doc.get_for(c.obj, c.prop, std::nullopt);
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_EQ(got.error().message(), c.message);
  }
  // By index, in code points.
  const auto i = doc.get_for(text, types::Prop::Seq{1}, std::nullopt);
  ASSERT_TRUE(i && *i);
  EXPECT_EQ((*i)->first, value::Value::scalar(value::ScalarValue{value::ScalarValue::Str{"i"}}));
  EXPECT_FALSE(*doc.get_for(text, types::Prop::Seq{2}, std::nullopt));
}

// ---- random histories -----------------------------------------------------

// The changes in the history of change `last`: it and everything it
// depends on.
std::vector<bool> history_of(const History& h, std::size_t last) {
  // A stack walk over dependency indices; changes already marked are skipped, so a change that
  // several others depend on is visited once.
  std::vector<bool> in(h.changes.size(), false);
  std::vector<std::size_t> todo = {last};
  while (!todo.empty()) {
    const std::size_t c = todo.back();
    todo.pop_back();
    if (in[c]) continue;
    in[c] = true;
    for (std::size_t d : h.changes[c].deps) todo.push_back(d);
  }
  return in;
}

TEST(RandomHistories, TextAndValuesAsTheModelSeesThem) {
  // 24 seeds with 1 to 5 actors, 23 to 92 changes, and marks on even seeds.
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    const History h = ulno_test::random_history::generate(
        {.seed = seed, .actors = 1 + seed % 5, .changes = 20 + 3 * seed, .marks = seed % 2 == 0});
    const history::Written w = history::write(h);
    auto doc = AutoCommit::load(ulno_test::doc::document_chunk(w.document));
    ASSERT_TRUE(doc.has_value()) << seed << ": " << doc.error().message();
    const model::State now(h);
    const auto at_text = doc->get(exid::ExId::root(), "text");
    ASSERT_TRUE(at_text && *at_text) << seed;
    EXPECT_EQ(doc->document().text_for((*at_text)->second, std::nullopt).value_or("?"),
              now.text(ulno_test::random_history::kText))
        << seed;
    for (const char* key : {"title", "count"}) {
      const auto want = now.get(std::nullopt, key);
      const auto got = doc->get(exid::ExId::root(), key);
      ASSERT_TRUE(got.has_value()) << seed;
      ASSERT_EQ(got->has_value(), want.has_value()) << seed << " " << key;
      if (want) {
        EXPECT_TRUE(want->value == (*got)->first.scalar()) << seed << " " << key;
      }
    }
    // As of the heads of a change in the middle: the state of its history.
    const std::size_t mid = h.changes.size() / 2;
    const types::ChangeHash head{w.hashes[mid]};
    const auto scope = doc->get_scope(std::span(&head, 1));
    const model::State then(h, history_of(h, mid));
    EXPECT_EQ(doc->document().text_for((*at_text)->second, scope).value_or("?"),
              then.text(ulno_test::random_history::kText))
        << seed;
  }
}

}  // namespace ambrel_document_test
}  // namespace ambrel
