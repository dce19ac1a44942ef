// The patch log: one event per call, mark events merged per object, actor
// renumbering when a document's actor table grows, and the path hints.
#include "ambrel/document/patches/patch_log.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/values/hydrate.hpp"
#include "ambrel/values/marks.hpp"
#include "ambrel/values/types.hpp"
#include "ambrel/values/value.hpp"

namespace ambrel {
namespace ambrel_patch_log_test {

using marks::MarkAccItem;
using marks::MarkSet;
using types::OpId;
using value::ScalarValue;

ScalarValue B(bool b) {
  return ScalarValue{ScalarValue::Boolean{b}};
}
ScalarValue I(std::int64_t i) {
  return ScalarValue{ScalarValue::Int{i}};
}
// Builds a MarkSet from name and value pairs through MarkSet::from_pairs, so tests can spell a set
// inline.
MarkSet set_of(std::vector<std::pair<std::string, ScalarValue>> pairs) {
  return MarkSet::from_pairs(pairs);
}

using patches::patch_log::Event;
using patches::patch_log::PatchLog;
using types::ActorId;
using types::ObjId;
using types::TextEncoding;

// Wraps an Int scalar as a hydrated value; such scalar values are never added to the exposed set,
// whatever flag they are logged with.
hydrate::Value scalar(std::int64_t i) {
  return hydrate::Value::make(I(i));
}
// An empty map value: an object, so logging it with the expose flag set adds its op id to the
// exposed set.
hydrate::Value new_map() {
  return hydrate::Value::make(types::ObjType::Map, TextEncoding::UnicodeCodePoint);
}
// The second argument is the actor's index into the log's actor table, which is why migration
// rewrites these ids.
ObjId obj(std::uint32_t counter, std::uint32_t actor) {
  return ObjId{OpId(counter, actor)};
}
ActorId actor(std::uint8_t b) {
  return ActorId(std::vector<std::uint8_t>{b});
}

// The last flag of put, put_map and insert_and_maybe_expose asks for exposure, and the flag before
// it becomes the event's conflict field. A string key gives the map form of an event and a Seq
// prop gives the sequence form.
TEST(PatchLog, RecordsOneEventPerCall) {
  PatchLog log(true);
  const ObjId o = obj(1, 0);
  log.put(o, "k", scalar(1), OpId(2, 0), false, true);
  log.put(o, types::Prop::Seq{3}, new_map(), OpId(3, 0), true, true);
  log.put_map(o, "m", new_map(), OpId(4, 0), false, false);
  log.insert_and_maybe_expose(o, 0, new_map(), OpId(5, 0), false, true);
  log.splice(o, 1, "ab", std::make_shared<const MarkSet>(set_of({{"b", B(true)}})));
  log.delete_map(o, "k");
  log.delete_seq(o, 2, 3);
  log.increment(o, "n", 4, OpId(6, 0));
  log.increment(o, types::Prop::Seq{1}, -4, OpId(7, 0));
  log.flag_conflict(o, "k");
  log.flag_conflict(o, types::Prop::Seq{2});

  std::vector<Event> want = {
      {Event::PutMap{"k", scalar(1), OpId(2, 0), false}},
      {Event::PutSeq{3, new_map(), OpId(3, 0), true}},
      {Event::PutMap{"m", new_map(), OpId(4, 0), false}},
      {Event::Insert{0, new_map(), OpId(5, 0), false}},
      {Event::Splice{1, "ab", std::make_shared<const MarkSet>(set_of({{"b", B(true)}}))}},
      {Event::DeleteMap{"k"}},
      {Event::DeleteSeq{2, 3}},
      {Event::IncrementMap{"n", 4, OpId(6, 0)}},
      {Event::IncrementSeq{1, -4, OpId(7, 0)}},
      {Event::FlagConflictMap{"k"}},
      {Event::FlagConflictSeq{2}},
  };
  // Asserted, not expected, so that the indexing in the loop below stays in range.
  ASSERT_EQ(log.events().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(log.events()[i].first, o);
    EXPECT_EQ(log.events()[i].second, want[i]) << i;
  }
  // Exposed: object values recorded with expose, never scalars.
  const std::unordered_set<OpId, op_set2::op_set::IdHash> exposed = {OpId(3, 0), OpId(5, 0)};
  EXPECT_EQ(log.expose(), exposed);
}

// Null when event i is of another kind; at() throws if i is out of range.
const Event::Mark* mark_event(const PatchLog& log, std::size_t i) {
  return std::get_if<Event::Mark>(&log.events().at(i).second.v);
}

// A mark whose start equals the end of the previous run joins it: 0 plus a length of 2 ends at 2,
// so the mark at 2 of length 1 gives one run {0, 3}.
TEST(PatchLog, MarksMergeIntoTheLastMarkEventOfTheSameObject) {
  const MarkSet bold = set_of({{"bold", B(true)}});
  PatchLog log(true);
  log.mark(obj(1, 0), 0, 2, bold);
  log.mark(obj(1, 0), 2, 1, bold);
  ASSERT_EQ(log.events().size(), 1u);
  EXPECT_EQ(mark_event(log, 0)->marks.marks.at("bold"),
            (std::vector<MarkAccItem>{{0, 3, B(true)}}));

  // A splice between two marks starts a new mark event.
  log.splice(obj(1, 0), 3, "x", nullptr);
  // The splice is now the last event of the object, so this mark cannot merge and the log holds
  // mark, splice, mark.
  log.mark(obj(1, 0), 3, 1, bold);
  EXPECT_EQ(log.events().size(), 3u);

  // A mark of another object never lands in this one's event.
  log.mark(obj(2, 0), 0, 4, bold);
  ASSERT_EQ(log.events().size(), 4u);
  EXPECT_EQ(log.events()[3].first, obj(2, 0));
  EXPECT_EQ(mark_event(log, 3)->marks.marks.at("bold"),
            (std::vector<MarkAccItem>{{0, 4, B(true)}}));
  // The earlier mark event keeps only its own run, so it was not merged with event 0 across the
  // splice.
  EXPECT_EQ(mark_event(log, 2)->marks.marks.at("bold"),
            (std::vector<MarkAccItem>{{3, 1, B(true)}}));
}

// A log over actors 02 and 04 with events naming both, and the root.
PatchLog log_over_02_04() {
  // On an empty log this sets the table to [02, 04], so index 0 is 02 and index 1 is 04 in the ids
  // below.
  PatchLog log(true);
  EXPECT_TRUE(log.migrate_actors(std::vector<ActorId>{actor(2), actor(4)}));
  log.put_map(ObjId::root(), "a", new_map(), OpId(1, 1), false, true);
  log.put_map(obj(1, 1), "b", scalar(1), OpId(2, 0), false, false);
  log.insert_and_maybe_expose(obj(3, 0), 0, new_map(), OpId(4, 1), false, true);
  log.delete_map(obj(5, 1), "c");
  return log;
}

// Pairs each event's object with its op id, or nullopt for events without one, such as DeleteMap.
std::vector<std::pair<ObjId, std::optional<OpId>>> ids_of(const PatchLog& log) {
  std::vector<std::pair<ObjId, std::optional<OpId>>> out;
  for (const auto& [o, e] : log.events()) {
    out.emplace_back(o, e.id() ? std::optional<OpId>(*e.id()) : std::nullopt);
  }
  return out;
}

TEST(PatchLog, MigrateActorsRenumbersForActorsInsertedBefore) {
  PatchLog log = log_over_02_04();
  // 02 moves from index 0 to 1 and 04 from 1 to 3, so OpId(1, 1) becomes OpId(1, 3) and obj(3, 0)
  // becomes obj(3, 1); exposed ids are renumbered too.
  ASSERT_TRUE(log.migrate_actors(std::vector<ActorId>{actor(1), actor(2), actor(3), actor(4)}));
  EXPECT_EQ(log.actors(), (std::vector<ActorId>{actor(1), actor(2), actor(3), actor(4)}));
  using P = std::pair<ObjId, std::optional<OpId>>;
  EXPECT_EQ(ids_of(log), (std::vector<P>{{ObjId::root(), OpId(1, 3)},
                                         {obj(1, 3), OpId(2, 1)},
                                         {obj(3, 1), OpId(4, 3)},
                                         {obj(5, 3), std::nullopt}}));
  const std::unordered_set<OpId, op_set2::op_set::IdHash> exposed = {OpId(1, 3), OpId(4, 3)};
  EXPECT_EQ(log.expose(), exposed);
}

TEST(PatchLog, MigrateActorsAcceptsATableThatStopsShortOrGrowsAtTheEnd) {
  PatchLog log = log_over_02_04();
  const auto before = ids_of(log);
  // A prefix of the log's table keeps the log's longer table, and a table extended at its end
  // keeps every index, so no id changes.
  ASSERT_TRUE(log.migrate_actors(std::vector<ActorId>{actor(2)}));
  EXPECT_EQ(log.actors(), (std::vector<ActorId>{actor(2), actor(4)}));
  ASSERT_TRUE(log.migrate_actors(std::vector<ActorId>{actor(2), actor(4), actor(7)}));
  EXPECT_EQ(log.actors(), (std::vector<ActorId>{actor(2), actor(4), actor(7)}));
  EXPECT_EQ(ids_of(log), before);
}

TEST(PatchLog, MigrateActorsFailsOnAnotherDocumentsTable) {
  // The document lacks 02, so 04 stands where the log has 02.
  PatchLog log = log_over_02_04();
  // The result converts to false on failure and carries an error with a message.
  const auto failed = log.migrate_actors(std::vector<ActorId>{actor(4)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "patch logs cannot be shared between documents; this probably means a PatchLog "
            "created for one document was reused with another");
  // 05 stands where the log has 04, so this also fails.
  EXPECT_FALSE(log.migrate_actors(std::vector<ActorId>{actor(2), actor(5)}));
}

TEST(PatchLog, FinishTransactionDropsASpeculativeActorTheDocumentLacks) {
  PatchLog log = log_over_02_04();
  // 04 moves to index 2 here, so the new index 1 belongs to 03.
  ASSERT_TRUE(log.migrate_actors(std::vector<ActorId>{actor(2), actor(3), actor(4)}));
  // Actor 1 is now 03: an event of its object and an event with its id go.
  log.put_map(obj(1, 1), "s", scalar(2), OpId(6, 0), false, false);
  log.put_map(obj(3, 0), "t", new_map(), OpId(8, 1), false, true);
  log.insert_and_maybe_expose(obj(1, 2), 0, new_map(), OpId(7, 0), false, true);
  // Writable through the returned reference.
  log.speculative_actor() = actor(3);

  // A copy is finished with a table that still holds 03, so everything stays and only the
  // speculative actor is cleared.
  PatchLog kept = log;
  kept.finish_transaction(std::vector<ActorId>{actor(2), actor(3), actor(4)});
  EXPECT_EQ(kept.speculative_actor(), std::nullopt);
  EXPECT_EQ(kept.actors(), log.actors());
  EXPECT_EQ(kept.events(), log.events());

  // With 03 gone, the events on obj(1, 1) and with OpId(8, 1) are dropped, 04 moves back from
  // index 2 to 1, and the exposed OpId(8, 1) leaves the set.
  log.finish_transaction(std::vector<ActorId>{actor(2), actor(4)});
  EXPECT_EQ(log.speculative_actor(), std::nullopt);
  EXPECT_EQ(log.actors(), (std::vector<ActorId>{actor(2), actor(4)}));
  using P = std::pair<ObjId, std::optional<OpId>>;
  EXPECT_EQ(ids_of(log), (std::vector<P>{{ObjId::root(), OpId(1, 1)},
                                         {obj(1, 1), OpId(2, 0)},
                                         {obj(3, 0), OpId(4, 1)},
                                         {obj(5, 1), std::nullopt},
                                         {obj(1, 1), OpId(7, 0)}}));
  const std::unordered_set<OpId, op_set2::op_set::IdHash> exposed = {OpId(1, 1), OpId(4, 1),
                                                                     OpId(7, 0)};
  EXPECT_EQ(log.expose(), exposed);

  // Nothing speculative: nothing changes.
  const auto events = log.events();
  log.finish_transaction({});
  EXPECT_EQ(log.events(), events);
}

TEST(PatchLog, PathHintAndCopies) {
  // An inactive log still records events, as the copy's single event shows.
  PatchLog log(false);
  EXPECT_FALSE(log.is_active());
  log.delete_map(ObjId::root(), "a");
  // Maps an object to its prop and parent object; path_hint then reads 1 for this one entry.
  log.set_path_hint({{obj(1, 0), {types::Prop("text"), ObjId::root()}}});
  EXPECT_EQ(log.path_hint(), 1u);
  EXPECT_EQ(log.path_map().at(obj(1, 0)).first, types::Prop("text"));
  // The copy is independent: the later delete on log does not reach it.
  const PatchLog copy = log;
  log.delete_map(ObjId::root(), "b");
  EXPECT_EQ(copy.events().size(), 1u);
  EXPECT_EQ(copy.path_hint(), 1u);
}

}  // namespace ambrel_patch_log_test
}  // namespace ambrel
