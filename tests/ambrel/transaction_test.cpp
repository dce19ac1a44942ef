// Local transactions: text splicing in each encoding (widths, deletes that
// start inside a character, negative and extreme counts), local operations
// at keys and indexes, put_object and splice_text refusals, commit and
// rollback.
#include "ambrel/document/transaction/inner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/transaction/manual_transaction.hpp"
#include "ambrel/document/transaction/transactable.hpp"
#include "checks/engine_doc.hpp"
#include "support/document_chunk.hpp"
#include "support/history_writer.hpp"

namespace ambrel::transaction::inner {
namespace ambrel_transaction_test {

namespace history = ulno_test::history;
using ambrel::types::TextEncoding;
using ulno_test::engine_doc::at_root;
using Event = patches::patch_log::Event;
using OpType = ambrel::types::OpType;
using VScalar = value::ScalarValue;

// One change by actor AA: a text at "text", a map at "map", a list at
// "list", Int 1 at "n", a counter 5 at "c", Str "s" at "s".
history::History base_history() {
  using history::Action;
  using history::Key;
  // The root keys made here are the names that at_root looks up in the tests below; ops take
  // counters from start_op in order, as two_counters_left also relies on.
  history::History h{.actors = {{0xaa}}};
  h.changes.push_back(history::Change{.actor = 0, .seq = 1, .start_op = 1});
  auto& ops = h.changes.back().ops;
  ops.push_back({.key = Key::map("text"), .action = Action::MakeText});
  ops.push_back({.key = Key::map("map"), .action = Action::MakeMap});
  ops.push_back({.key = Key::map("list"), .action = Action::MakeList});
  ops.push_back({.key = Key::map("n"), .value = {history::Scalar::Int{1}}});
  ops.push_back({.key = Key::map("c"), .value = {history::Scalar::Counter{5}}});
  ops.push_back({.key = Key::map("s"), .value = ulno_test::doc::str("s")});
  return h;
}

// Saving and reloading the history gives each test a loaded document that counts text in the
// chosen encoding, by code points unless told otherwise.
Ambrel load(const history::History& h, TextEncoding enc = TextEncoding::UnicodeCodePoint) {
  return ulno_test::engine_doc::loaded(ulno_test::engine_doc::saved(h),
                                       LoadOptions{.text_encoding = enc});
}

// On a failed lookup this records a test failure but returns the root, so the caller keeps running
// instead of dereferencing an empty optional.
types::ObjId obj_of(const Ambrel& doc, const exid::ExId& id) {
  auto o = doc.exid_to_obj(id);
  EXPECT_TRUE(o.has_value());
  return o ? o->first : types::ObjId::root();
}

// The "<error>" sentinel makes any later comparison with expected text fail visibly instead of
// aborting the test.
std::string text_of(const Ambrel& doc) {
  auto t = doc.text_for(at_root(doc, "text"), std::nullopt);
  EXPECT_TRUE(t.has_value());
  return t ? *t : std::string("<error>");
}

// An open transaction with an active patch log.
struct Tx {
  // A reference only: the document must outlive the Tx.
  Ambrel& doc;
  patches::patch_log::PatchLog log{true};
  // Declared after doc so that the constructor can call d.transaction_args; opening the
  // transaction adds its author to the document's actors, as the Commit tests check by counting
  // them.
  TransactionInner inner;
  explicit Tx(Ambrel& d) : doc(d), inner(d.transaction_args(std::nullopt)) {}

  // pos and del are in the document's encoding units; del is signed because a negative count
  // deletes before pos.
  std::expected<void, error::AmbrelError> splice(std::uint64_t pos, std::int64_t del,
                                                 std::string_view text) {
    const auto text_id = obj_of(doc, at_root(doc, "text"));
    return inner.inner_splice(doc, log, SpliceArgs{text, pos, del, text_id, types::ObjType::Text});
  }
  // An empty obj name means the root; the object's id and type are both passed so that local_op
  // can refuse a prop that does not fit the type.
  auto put(const char* obj, types::Prop prop, OpType action) {
    const auto id = std::string(obj).empty() ? exid::ExId::root() : at_root(doc, obj);
    const auto o = doc.exid_to_obj(id);
    return inner.local_op(doc, log, o->first, o->second, std::move(prop), std::move(action));
  }
  // Moves inner out, so the Tx must not be used after commit.
  void commit() { std::move(inner).commit(doc, std::nullopt, std::nullopt); }
};

// A document of `enc` whose text reads `text`, committed.
Ambrel text_doc(TextEncoding enc, std::string_view text) {
  // The text is committed so that each test's own Tx starts from a history that already holds it
  // and records only its own ops and events.
  Ambrel doc = load(base_history(), enc);
  Tx tx(doc);
  EXPECT_TRUE(tx.splice(0, 0, text).has_value());
  tx.commit();
  return doc;
}

OpType put(VScalar v) {
  return OpType{OpType::Put{std::move(v)}};
}

TEST(TextSplice, InsertsOneOpPerCharacterAndCountsWidthsInTheEncoding) {
  // Inserting `text` at 0 into "ab" and deleting one unit after it: the
  // delete starts at the inserted width, so it shows that width.
  struct Case {
    TextEncoding enc;
    std::string text;
    std::size_t ops;      // inserting ops
    std::uint64_t width;  // where the delete lands
  };
  // Ops count characters, not units: "h\xC3\xA9llo" makes 5 ops in both code points and UTF-8, but
  // its widths are 5 and 6; in grapheme clusters, e with its mark makes a single op.
  const Case cases[] = {
      {TextEncoding::UnicodeCodePoint, "h\xC3\xA9llo", 5, 5},
      {TextEncoding::Utf8CodeUnit, "h\xC3\xA9llo", 5, 6},
      {TextEncoding::Utf16CodeUnit, "\xF0\x9F\x98\x80", 1, 2},
      {TextEncoding::Utf8CodeUnit, "\xF0\x9F\x98\x80", 1, 4},
      {TextEncoding::GraphemeCluster, "e\xCC\x81x", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::string(types::TextEncoding(c.enc).debug()));
    Ambrel doc = text_doc(c.enc, "ab");
    Tx tx(doc);
    // Deleting one unit at 0 removes "a", so the text becomes c.text followed by "b".
    ASSERT_TRUE(tx.splice(0, 1, c.text).has_value());
    EXPECT_EQ(text_of(doc), c.text + "b");
    const auto ops = tx.inner.operations();
    // One op per inserted character, plus the single delete op.
    ASSERT_EQ(ops.size(), c.ops + 1);
    for (std::size_t i = 0; i < c.ops; ++i) {
      EXPECT_TRUE(ops[i].insert);
      EXPECT_EQ(ops[i].id.counter(), tx.inner.start_op() + i);
      // Each insert after the first is keyed on the element the previous insert made, which chains
      // them in order.
      if (i == 0) continue;
      EXPECT_EQ(std::get<op_set2::types::KeyRef::Seq>(ops[i].key.v).elem.id, ops[i - 1].id);
    }
    EXPECT_EQ(ops.back().action, op_set2::types::Action::Delete);
    const auto text_obj = obj_of(doc, at_root(doc, "text"));
    // The insert is logged before the delete, so the delete's position is c.width, just past the
    // inserted text.
    const std::vector<std::pair<types::ObjId, Event>> want = {
        {text_obj, Event{Event::Splice{0, c.text, nullptr}}},
        {text_obj, Event{Event::DeleteSeq{c.width, 1}}}};
    EXPECT_EQ(tx.log.events(), want);
  }
}

TEST(TextSplice, DeletesWholeCharactersFromWhereTheyStart) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // kHalf is 2^63, the magnitude of kMin, which int64_t cannot represent as a positive value.
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  struct Case {
    TextEncoding enc;
    std::string before;
    std::uint64_t pos;
    std::int64_t del;
    std::string after;
    std::optional<Event::DeleteSeq> event;  // none: nothing recorded
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  // In "a"+emoji+"b" under UTF-16, a is unit 0, the emoji units 1 and 2, b unit 3; so pos 2 with
  // del 3 removes the emoji from unit 1 plus b, 3 units, and pos 5 with del -3 in "abcdef" removes
  // c, d, e from 2.
  const Case cases[] = {
      // Inside a surrogate pair, and at its first unit: the whole pair.
      {TextEncoding::Utf16CodeUnit, "a" + emoji + "b", 2, 1, "ab", Event::DeleteSeq{1, 2}},
      {TextEncoding::Utf16CodeUnit, "a" + emoji + "b", 1, 1, "ab", Event::DeleteSeq{1, 2}},
      {TextEncoding::Utf16CodeUnit, "a" + emoji + "b", 2, 3, "a", Event::DeleteSeq{1, 3}},
      // Inside a two-byte and a four-byte UTF-8 character.
      {TextEncoding::Utf8CodeUnit, "a\xC3\xA9z", 2, 1, "az", Event::DeleteSeq{1, 2}},
      {TextEncoding::Utf8CodeUnit, "a" + emoji, 3, 1, "a", Event::DeleteSeq{1, 4}},
      // Negative counts delete before pos; too many fail with pos.
      {TextEncoding::UnicodeCodePoint, "abcdef", 5, -3, "abf", Event::DeleteSeq{2, 3}},
      {TextEncoding::UnicodeCodePoint, "abcdef", 2, -3, "abcdef", std::nullopt},
      // Past the end deletes what is there; nothing to delete records nothing.
      {TextEncoding::UnicodeCodePoint, "abc", 1, 10, "a", Event::DeleteSeq{1, 2}},
      {TextEncoding::UnicodeCodePoint, "abc", 3, 1, "abc", std::nullopt},
      {TextEncoding::UnicodeCodePoint, "abc", 1, 0, "abc", std::nullopt},
      // The extreme counts: the smallest one's magnitude is 2^63.
      {TextEncoding::UnicodeCodePoint, "abc", kHalf, kMin, "", Event::DeleteSeq{0, 3}},
      {TextEncoding::UnicodeCodePoint, "abc", kHalf - 1, kMin, "abc", std::nullopt},
      {TextEncoding::UnicodeCodePoint, "abc", 0, kMax, "", Event::DeleteSeq{0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " pos " + std::to_string(c.pos) + " del " + std::to_string(c.del));
    Ambrel doc = text_doc(c.enc, c.before);
    Tx tx(doc);
    const auto done = tx.splice(c.pos, c.del, "");
    // Computing 0 - (uint64)del gives the delete's magnitude without signed overflow, even for
    // kMin, whose magnitude is 2^63; the splice fails whenever that magnitude exceeds pos.
    if (c.del < 0 && c.pos < std::uint64_t{0} - static_cast<std::uint64_t>(c.del)) {
      EXPECT_EQ(done, std::unexpected(error::AmbrelError::invalid_index(c.pos)));
      // A refused splice leaves no ops, and the text check below shows it leaves the text
      // unchanged.
      EXPECT_TRUE(tx.inner.operations().empty());
    } else {
      EXPECT_TRUE(done.has_value());
    }
    EXPECT_EQ(text_of(doc), c.after);
    std::vector<std::pair<types::ObjId, Event>> want;
    if (c.event) want.emplace_back(obj_of(doc, at_root(doc, "text")), Event{*c.event});
    EXPECT_EQ(tx.log.events(), want);
  }
}

TEST(TextSplice, ReplacingRecordsTheInsertThenTheDeleteAfterIt) {
  Ambrel doc = text_doc(TextEncoding::UnicodeCodePoint, "abc");
  Tx tx(doc);
  // "XY" goes in at 1, which pushes the replaced "b" from position 1 to 1 + 2 = 3, where the
  // delete event then records it.
  ASSERT_TRUE(tx.splice(1, 1, "XY").has_value());
  EXPECT_EQ(text_of(doc), "aXYc");
  const auto text_obj = obj_of(doc, at_root(doc, "text"));
  const std::vector<std::pair<types::ObjId, Event>> want = {
      {text_obj, Event{Event::Splice{1, "XY", nullptr}}},
      {text_obj, Event{Event::DeleteSeq{3, 1}}}};
  EXPECT_EQ(tx.log.events(), want);
}

TEST(TextSplice, RefusesTextThatIsNotUtf8) {
  Ambrel doc = text_doc(TextEncoding::UnicodeCodePoint, "abc");
  Tx tx(doc);
  // The error gives offset 2, where the truncated byte starts after "ok"; nothing is applied, not
  // even the well-formed "ok".
  EXPECT_EQ(tx.splice(1, 1, "ok\xC3"), std::unexpected(error::AmbrelError::invalid_character(2)));
  EXPECT_TRUE(tx.inner.operations().empty());
  EXPECT_EQ(text_of(doc), "abc");
}

TEST(LocalOp, SettlesConflictsAndSkipsEditsThatChangeNothing) {
  // Two concurrent puts at "k": BB's 2 wins over AA's 1.
  history::History h{.actors = {{0xaa}, {0xbb}}};
  h.changes.push_back(
      {.actor = 0, .ops = {{.key = history::Key::map("k"), .value = {history::Scalar::Int{1}}}}});
  h.changes.push_back(
      {.actor = 1, .ops = {{.key = history::Key::map("k"), .value = {history::Scalar::Int{2}}}}});
  h.changes.push_back(
      {.actor = 0,
       .seq = 2,
       .start_op = 2,
       .deps = {0},
       .ops = {{.key = history::Key::map("one"), .value = {history::Scalar::Int{7}}}}});
  Ambrel doc = load(h);
  Tx tx(doc);
  // The winner's value again: one op superseding only the loser, no patch.
  auto settled = tx.put("", "k", put({VScalar::Int{2}}));
  // An op is still made because two values are visible at "k", but no patch is logged because the
  // visible value stays 2.
  ASSERT_TRUE(settled && *settled);
  ASSERT_EQ(tx.inner.operations().size(), 1u);
  EXPECT_EQ(tx.inner.operations()[0].pred.size(), 1u);
  EXPECT_TRUE(tx.log.events().empty());
  auto got = doc.get_for(exid::ExId::root(), types::Prop("k"), std::nullopt);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->first.scalar(), (VScalar{VScalar::Int{2}}));
  // Nothing to change: no op, no id used.
  const auto nothing = [](const auto& r) { return r.has_value() && !r->has_value(); };
  EXPECT_TRUE(nothing(tx.put("", "one", put({VScalar::Int{7}}))));
  // Deleting a key that was never set is also a no-op.
  EXPECT_TRUE(nothing(tx.put("", "none", OpType{OpType::Delete{}})));
  EXPECT_EQ(tx.inner.operations().size(), 1u);
  EXPECT_TRUE(tx.log.events().empty());
}

TEST(LocalOp, RefusesEditsBeforeChangingAnything) {
  Ambrel doc = load(base_history());
  Tx tx(doc);
  using E = error::AmbrelError;
  // "n" holds an Int, not a counter, so an increment has nothing to add to.
  EXPECT_EQ(tx.put("", "n", OpType{OpType::Increment{1}}), std::unexpected(E::missing_counter()));
  // The list is empty, so index 0 is not a position that a put can target.
  EXPECT_EQ(tx.put("list", types::Prop::Seq{0}, put({VScalar::Int{1}})),
            std::unexpected(E::invalid_index(0)));
  EXPECT_EQ(tx.put("map", types::Prop::Seq{0}, put({VScalar::Int{1}})),
            std::unexpected(E::invalid_op(types::ObjType::Map)));
  const auto put_obj = [&](const char* obj, types::Prop p) {
    return tx.inner.put_object(doc, tx.log, at_root(doc, obj), std::move(p), types::ObjType::Map);
  };
  EXPECT_EQ(put_obj("text", types::Prop::Seq{0}),
            std::unexpected(E::invalid_op(types::ObjType::Text)));
  EXPECT_EQ(put_obj("list", "k"), std::unexpected(E::invalid_op(types::ObjType::List)));
  EXPECT_TRUE(tx.inner.operations().empty());
  EXPECT_TRUE(tx.log.events().empty());

  // PatchLog(false) keeps no events; splice_text is refused on a map before any op is made.
  auto t = manual_transaction::Transaction::open(doc, patches::patch_log::PatchLog(false));
  EXPECT_EQ(transactable::splice_text(t, at_root(doc, "map"), 0, 0, "x"),
            std::unexpected(E::invalid_op(types::ObjType::Map)));
}

TEST(LocalOp, ATableItMakesIsAnObjectThatTakesNoPutObjectAtAKey) {
  Ambrel doc = load(base_history());
  Tx tx(doc);
  const auto table =
      tx.inner.put_object(doc, tx.log, exid::ExId::root(), "t", types::ObjType::Table);
  // gtest evaluates the streamed message only on failure, so error() is read only when the result
  // actually holds an error.
  ASSERT_TRUE(table.has_value()) << table.error().message();
  const auto obj = doc.exid_to_obj(*table);
  ASSERT_TRUE(obj.has_value()) << obj.error().message();
  EXPECT_EQ(obj->second, types::ObjType::Table);
  EXPECT_EQ(tx.inner.put_object(doc, tx.log, *table, "k", types::ObjType::Map),
            std::unexpected(error::AmbrelError::invalid_op(types::ObjType::Table)));
}

TEST(LocalOp, RecordsWhatEachEditMakesVisible) {
  Ambrel doc = load(base_history());
  Tx tx(doc);
  // An increment keeps the counter; a new object over a value hides it.
  ASSERT_TRUE(tx.put("", "c", OpType{OpType::Increment{3}}).has_value());
  auto made = tx.inner.put_object(doc, tx.log, exid::ExId::root(), "n", types::ObjType::List);
  ASSERT_TRUE(made.has_value());
  const auto inc_id = tx.inner.operations()[0].id;
  const auto list_id = tx.inner.operations()[1].id;
  // The new list records the root as its parent in the object table.
  EXPECT_EQ(doc.op_set().obj_info().at(types::ObjId{list_id}).parent, types::ObjId::root());
  auto c = doc.get_for(exid::ExId::root(), types::Prop("c"), std::nullopt);
  ASSERT_TRUE(c && *c);
  // The expected Counter pairs 5, the value from the history, with 8 = 5 + 3.
  EXPECT_EQ((*c)->first.scalar(), (VScalar{value::Counter{5, 8}}));
  auto n = doc.get_for(exid::ExId::root(), types::Prop("n"), std::nullopt);
  ASSERT_TRUE(n && *n);
  // The list made at "n" replaces the Int 1 that was there.
  EXPECT_EQ((*n)->first, value::Value::object(types::ObjType::List));
  EXPECT_EQ(
      tx.log.events(),
      (std::vector<std::pair<types::ObjId, Event>>{
          {types::ObjId::root(), Event{Event::IncrementMap{"c", 3, inc_id}}},
          {types::ObjId::root(),
           Event{Event::PutMap{
               "n", hydrate::Value::make(types::ObjType::List, TextEncoding::UnicodeCodePoint),
               list_id, false}}}}));
}

// A document whose text is made by op 2^32 - 3: two more ids fit in 32
// bits.
Ambrel two_counters_left() {
  // start_op is 2^32 - 3, so the text takes 4294967293, leaving only 4294967294 and 4294967295.
  history::History h{.actors = {{0xaa}}};
  h.changes.push_back(
      {.actor = 0,
       .start_op = 4294967293,
       .ops = {{.key = history::Key::map("text"), .action = history::Action::MakeText}}});
  return load(h);
}

TEST(Commit, RefusesEditsPastTheLastCounter) {
  Ambrel doc = two_counters_left();
  Tx tx(doc);
  // "abc" needs three ids with two left, so it fails without applying any of its characters.
  EXPECT_EQ(tx.splice(0, 0, "abc"), std::unexpected(error::AmbrelError::fail()));
  EXPECT_TRUE(tx.inner.operations().empty());
  ASSERT_TRUE(tx.splice(0, 0, "ab").has_value());
  // After "ab" has used the last two ids, even a single delete or put has no counter left.
  EXPECT_EQ(tx.splice(0, 1, ""), std::unexpected(error::AmbrelError::fail()));
  EXPECT_EQ(tx.put("", "k", put({VScalar::Int{1}})), std::unexpected(error::AmbrelError::fail()));
  EXPECT_EQ(text_of(doc), "ab");
  auto c = std::move(tx.inner).commit_change(doc, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->max_op(), 4294967295u);
}

// The whole splice is refused: neither the insert nor the delete is applied or logged, and
// commit_change ends at the counter "a" used.
TEST(Commit, ASpliceWhoseDeletesRunOutOfCountersChangesNothing) {
  // "a" takes one of the two ids left; replacing it by "b" needs two.
  Ambrel doc = two_counters_left();
  Tx tx(doc);
  ASSERT_TRUE(tx.splice(0, 0, "a").has_value());
  const std::size_t events = tx.log.events().size();
  EXPECT_EQ(tx.splice(0, 1, "b"), std::unexpected(error::AmbrelError::fail()));
  EXPECT_EQ(text_of(doc), "a");
  EXPECT_EQ(tx.inner.operations().size(), 1u);
  EXPECT_EQ(tx.log.events().size(), events);
  auto c = std::move(tx.inner).commit_change(doc, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->max_op(), 4294967294u);
}

TEST(Commit, WithoutOpsChangesNothingAndForgetsANewActor) {
  Ambrel doc = load(base_history());
  const auto heads = doc.get_heads();
  const std::vector<types::ActorId> actors(doc.op_set().actors().begin(),
                                           doc.op_set().actors().end());
  TransactionInner tx(doc.transaction_args(std::nullopt));
  // Opening the transaction added its author as a new actor.
  EXPECT_EQ(doc.op_set().actors().size(), actors.size() + 1);
  // An empty commit makes no change, so the heads stay put and the actor list returns to exactly
  // its former contents.
  EXPECT_EQ(std::move(tx).commit(doc, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(doc.get_heads(), heads);
  EXPECT_TRUE(std::ranges::equal(doc.op_set().actors(), actors));
}

TEST(Commit, RollbackRestoresTheOperationSetAndTheActors) {
  Ambrel doc = text_doc(TextEncoding::UnicodeCodePoint, "abc");
  const auto before = text_of(doc);
  const auto actors_before = doc.op_set().actors().size();
  // The row count lets the check at the end see that rollback removed every row the transaction
  // added.
  const auto rows = doc.op_set().len();
  {
    // Another actor's document: the transaction's author is new to it.
    Ambrel other = load(base_history());
    Tx tx(other);
    ASSERT_TRUE(tx.splice(0, 1, "xyz").has_value());
    ASSERT_TRUE(tx.put("map", "k", put({VScalar::Int{4}})).has_value());
    ASSERT_TRUE(tx.put("", "s", OpType{OpType::Delete{}}).has_value());
    EXPECT_EQ(other.op_set().actors().size(), 2u);
    // Deleting one unit from the empty text removes nothing, so the ops are the three inserts, the
    // put and the delete.
    EXPECT_EQ(std::move(tx.inner).rollback(other), 3u + 1 + 1);
    EXPECT_EQ(other.op_set().actors().size(), 1u);
    EXPECT_EQ(text_of(other), "");
    auto s = other.get_for(exid::ExId::root(), types::Prop("s"), std::nullopt);
    // The deleted "s" is visible again after rollback.
    ASSERT_TRUE(s && *s);
  }
  {
    // Dropping an open transaction rolls it back.
    auto t = manual_transaction::Transaction::open(doc, patches::patch_log::PatchLog(false));
    ASSERT_TRUE(transactable::splice_text(t, at_root(doc, "text"), 1, 2, "QQ").has_value());
    EXPECT_NE(text_of(doc), before);
  }
  EXPECT_EQ(text_of(doc), before);
  EXPECT_EQ(doc.op_set().actors().size(), actors_before);
  EXPECT_EQ(doc.op_set().len(), rows);
}

TEST(Commit, RollbackRestoresMarkIdsWhenTheNewActorSortsFirst) {
  // Actor FF..FF (any new actor sorts before it) writes "ab" with a mark
  // around b: rows a, begin, b, end.
  using history::Key;
  // Sixteen 0xff bytes, so any new actor sorts before it and takes index 0, shifting this actor to
  // index 1.
  history::History h{.actors = {ulno_test::ChunkBytes(16, 0xff)}};
  h.changes.push_back(history::Change{.actor = 0});
  auto& ops = h.changes.back().ops;
  ops.push_back({.key = Key::map("text"), .action = history::Action::MakeText});
  // The text's id is counter 1 of actor 0; "b" and the mark's begin are both keyed after element
  // 2, "a", and the end after element 3, "b".
  const history::Id text{1, 0};
  ops.push_back(
      {.obj = text, .key = Key::head(), .insert = true, .value = ulno_test::doc::str("a")});
  ops.push_back(
      {.obj = text, .key = Key::elem({2, 0}), .insert = true, .value = ulno_test::doc::str("b")});
  ops.push_back({.obj = text,
                 .key = Key::elem({2, 0}),
                 .insert = true,
                 .action = history::Action::Mark,
                 .value = {history::Scalar::Boolean{true}},
                 .mark_name = "bold",
                 .expand = true});
  ops.push_back(
      {.obj = text, .key = Key::elem({3, 0}), .insert = true, .action = history::Action::Mark});
  Ambrel doc = load(h);
  // Collects the mark index column cell by cell, with one entry per row, including rows that hold
  // no mark.
  const auto marks = [&doc] {
    std::vector<std::optional<op_set2::op_set::mark_index::MarkIndexValue>> out;
    auto it = doc.op_set().cols().indexes.marks.column().iter();
    while (auto cell = it.next()) out.push_back(*cell);
    return out;
  };
  const auto before = marks();
  ASSERT_EQ(before.size(), 5u);
  ASSERT_TRUE(before[2].has_value());  // row 0 makes the text
  Tx tx(doc);
  // The new author took index 0: the mark's id now names FF..FF as 1.
  ASSERT_EQ(doc.op_set().actors().size(), 2u);
  ASSERT_EQ(marks()[2]->id.actor(), 1u);
  ASSERT_TRUE(tx.splice(1, 1, "xy").has_value());
  // Three ops: deleting "b" and inserting "x" and "y"; rollback must shift the mark ids back to
  // index 0.
  EXPECT_EQ(std::move(tx.inner).rollback(doc), 3u);
  EXPECT_EQ(marks(), before);
  EXPECT_EQ(doc.op_set().actors().size(), 1u);
  EXPECT_EQ(text_of(doc), "ab");
}

TEST(Commit, NumbersTheChangeAfterTheAuthorsOthers) {
  Ambrel doc = load(base_history());
  for (int i = 0; i < 3; ++i) {
    auto t = manual_transaction::Transaction::open(doc, patches::patch_log::PatchLog(false));
    ASSERT_TRUE(transactable::splice_text(t, at_root(doc, "text"), 0, 0, "x").has_value());
    EXPECT_TRUE(std::move(t).commit().first.has_value());
  }
  Tx tx(doc);
  // The three commits above were by the same author, so its next change is numbered 4; the
  // history's own change is by another actor and does not count.
  EXPECT_EQ(tx.inner.seq(), 4u);
  ASSERT_TRUE(tx.splice(0, 1, "").has_value());
  auto c = std::move(tx.inner).commit_change(doc, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->seq(), 4u);
  // Deleting one "x" makes a single op, so the change's first and last op counters are equal.
  EXPECT_EQ(c->max_op(), c->start_op());
  EXPECT_EQ(c->timestamp(), 0);
  EXPECT_EQ(c->message(), std::nullopt);
  EXPECT_EQ(doc.get_heads(), std::vector<types::ChangeHash>{c->hash()});
  EXPECT_EQ(text_of(doc), "xx");
}

}  // namespace ambrel_transaction_test
}  // namespace ambrel::transaction::inner
