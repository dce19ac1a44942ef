// The change graph: adding changes, actor renumbering, clocks with their
// cache and walk limit, loading the graph from a document chunk's change
// columns (its errors, the malformed columns it refuses, the load budget),
// the stored changes' records, finishing, and the reconstruction and
// collector error texts.
#include "ambrel/changes/change_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ambrel/changes/change_graph/cols.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "base/bytes.hpp"
#include "support/byte_literals.hpp"
#include "support/concurrent_actors.hpp"
#include "support/history_writer.hpp"
#include "support/random_history.hpp"

namespace ambrel::change_graph {
namespace ambrel_change_graph_test {

namespace doc = ulno_test::doc;
namespace hist = ulno_test::history;
using storage::columns::ColumnSpec;
using storage::columns::ColumnType;
using storage::document::ReconstructError;
using types::ChangeHash;
using ulno_test::hex_bytes;
using ulno_test::Vec;

using Kind = ReconstructError::Kind;

// Heads as the graph gives them: ascending.
std::vector<ChangeHash> sorted(std::vector<ChangeHash> hashes) {
  std::ranges::sort(hashes);
  return hashes;
}

// ---------------------------------------------------------------- helpers

ChangeHash hash_of(const hist::Hash& h) {
  ChangeHash out;
  out.bytes = h;
  return out;
}

hist::Op put(const char* key, std::int64_t v) {
  return hist::Op{.key = hist::Key::map(key), .value = doc::Scalar{doc::Scalar::Int{v}}};
}

// A change by `actor` with `ops` puts, its ops numbered from `start`.
hist::Change change(std::uint32_t actor, std::uint64_t seq, std::uint64_t start,
                    std::vector<std::size_t> deps, std::size_t ops = 1) {
  hist::Change c{.actor = actor, .seq = seq, .start_op = start, .deps = std::move(deps)};
  for (std::size_t i = 0; i < ops; ++i) c.ops.push_back(put("k", static_cast<std::int64_t>(i)));
  return c;
}

// One actor's chain of `n` changes of one op each, each on the one before.
hist::History chain(std::size_t n) {
  hist::History h{.actors = {Vec(16, 0xaa)}};
  for (std::size_t i = 0; i < n; ++i) {
    h.changes.push_back(change(
        0, i + 1, i + 1, i == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{i - 1}));
  }
  return h;
}

change::Change parsed(const Vec& chunk) {
  auto c = storage::change::Change::parse(storage::parse::Input(chunk));
  EXPECT_TRUE(c.has_value());
  std::uint64_t n = 0;
  auto v = std::move(c->value).verify_ops(n);
  EXPECT_TRUE(v.has_value());
  return change::Change(std::move(*v));
}

std::vector<change::Change> parsed_all(const hist::Written& w) {
  std::vector<change::Change> out;
  for (const Vec& c : w.change_chunks) out.push_back(parsed(c));
  return out;
}

// A graph of `actors` actors with every change of `w` added by its author
// (the writer's actor order is the sorted one, as the graph's).
ChangeGraph added(const hist::Written& w) {
  ChangeGraph g(w.document.actors.size());
  const std::vector<change::Change> cs = parsed_all(w);
  for (std::size_t i = 0; i < cs.size(); ++i) {
    EXPECT_TRUE(g.add_change(cs[i], w.document.changes[i].actor).has_value()) << i;
  }
  return g;
}

// A parsed document chunk, kept with the bytes it borrows.
struct ParsedDoc {
  explicit ParsedDoc(Vec b) : bytes(std::move(b)) {
    auto h = storage::chunk::Header::parse(storage::parse::Input(bytes));
    EXPECT_TRUE(h.has_value());
    h->value.hash = storage::chunk::hash_stored(bytes, h->value);
    auto d = storage::document::Document::parse(h->value, h->rest);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    if (d) doc.emplace(std::move(d->value));
  }
  ParsedDoc(const ParsedDoc&) = delete;
  Vec bytes;
  std::optional<storage::document::Document> doc;
};

std::expected<ChangeGraphCols, ReconstructError> load(const doc::Document& d) {
  const ParsedDoc p(doc::document_chunk(d));
  if (!p.doc) return std::unexpected(ReconstructError(tressel::pack::PackError::bad_format()));
  return ChangeGraphCols::load(*p.doc);
}

std::vector<BuildChangeMetadata> records(const ChangeGraphCols& cols) {
  std::vector<BuildChangeMetadata> out;
  ChangeIter it = cols.iter();
  while (auto r = it.next()) out.push_back(std::move(*r));
  return out;
}

std::vector<std::size_t> deps_of(const BuildChangeMetadata& r) {
  return std::vector<std::size_t>(r.deps.begin(), r.deps.end());
}

template <class Column>
std::string values(const Column& col) {
  std::string out;
  for (auto it = col.iter(); auto v = it.next();) {
    if (!*v) {
      out += "null ";
    } else if constexpr (std::is_same_v<typename Column::Value, op_set2::meta::ValueMeta>) {
      out += std::to_string((*v)->word()) + " ";
    } else if constexpr (std::is_same_v<typename Column::Value, std::string_view>) {
      out += std::string(**v) + " ";
    } else {
      out += std::to_string(**v) + " ";
    }
  }
  return out;
}

std::vector<NodeIdx> cached(const ChangeGraph& g);

// Everything a graph holds, its columns by value rather than by slab.
std::string content(const ChangeGraph& g) {
  std::string out;
  const auto nums = [&out](auto span) {
    for (auto v : span) out += std::to_string(v) + " ";
    out += "| ";
  };
  for (const Edge& e : g.edges()) out += e.debug();
  for (const ChangeHash& h : g.hashes()) {
    out += h.debug() + (g.node(h) ? std::to_string(*g.node(h)) : "?");
  }
  nums(g.actors());
  nums(g.parents());
  nums(g.seq());
  nums(g.max_ops());
  out += std::to_string(g.max_op()) + values(g.num_ops()) + values(g.timestamps()) +
         values(g.messages()) + values(g.extra_bytes_meta());
  nums(g.extra_bytes_raw());
  for (const NodeIdx n : cached(g)) out += std::to_string(n) + g.cached_clock(n)->debug();
  for (const auto& l : g.seq_index()) nums(std::span(l));
  return out;
}

std::vector<NodeIdx> cached(const ChangeGraph& g) {
  std::vector<NodeIdx> out;
  for (const auto& [n, c] : g.clock_cache()) out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

// -------------------------------------------------------------- error texts

TEST(ChangeGraphErrors, TextsAndDebugForms) {
  using Collector = storage::load::change_collector::Error;
  const ChangeHash h{};
  const std::string hd = h.debug();
  struct Case {
    std::string message, debug, want_message, want_debug;
  };
  const Case cases[] = {
      {MissingDep{h}.message(), MissingDep{h}.debug(),
       "attempted to derive a clock for a change with dependencies we don't have",
       "MissingDep(" + hd + ")"},
      {Collector::missing_actor().message(), Collector::missing_actor().debug(),
       "a change referenced an actor index we couldn't find", "MissingActor"},
      {Collector::changes_out_of_order().message(), Collector::changes_out_of_order().debug(),
       "changes out of order", "ChangesOutOfOrder"},
      {Collector::invalid_state().message(), Collector::invalid_state().debug(),
       "invalid internal state", "InvalidState"},
      {Collector::incorrect_max_op().message(), Collector::incorrect_max_op().debug(),
       "incorrect max op", "IncorrectMaxOp"},
      {Collector::missing_ops().message(), Collector::missing_ops().debug(), "missing ops",
       "MissingOps"},
      {Collector::missing_dep(MissingDep{h}).message(),
       Collector::missing_dep(MissingDep{h}).debug(), "missing ops",
       "MissingDep(MissingDep(" + hd + "))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message, c.want_message);
    EXPECT_EQ(c.debug, c.want_debug);
  }

  using storage::document::InvalidOpType;
  using storage::document::MismatchedHeads;
  struct RCase {
    ReconstructError e;
    const char* message;
    const char* debug;
  };
  const RCase rcases[] = {
      {Collector::changes_out_of_order(), "invalid changes: changes out of order",
       "InvalidChanges(ChangesOutOfOrder)"},
      {MismatchedHeads{}, "mismatching heads",
       "MismatchingHeads(MismatchedHeads { changes: [], expected_heads: {}, derived_heads: {} })"},
      {InvalidOpType{InvalidOpType::Kind::UnknownAction, 8}, "unrecognized action index 8",
       "InvalidOp(UnknownAction(8))"},
      {InvalidOpType{InvalidOpType::Kind::NonNumericInc}, "non numeric argument for inc op",
       "InvalidOp(NonNumericInc)"},
      {tressel::pack::PackError::invalid_length(2, 3), "invalid load length len=2, expected=3",
       "PackErr(InvalidLength(2, 3))"},
      {op_set2::op_set::op_iter::ReadOpError::invalid_op_id("negative counter"),
       "invalid OpId: negative counter", "ReadOpErr(InvalidOpId(\"negative counter\"))"},
      {ReconstructError::invalid_actor_id(3), "invalid actor id 3", "InvalidActorId(3)"},
      {ReconstructError::invalid_column_length(ColumnSpec(0x43)),
       "invalid column length ColumnSpec(id: 4, type: DeltaInteger, deflate: false)",
       "InvalidColumnLength(ColumnSpec(id: 4, type: DeltaInteger, deflate: false))"},
      {ReconstructError::invalid_max_op(), "max_op is lower than start_op", "InvalidMaxOp"},
      {ReconstructError::out_of_memory(), "out of memory", "OutOfMemory"},
  };
  for (const RCase& c : rcases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}

// ------------------------------------------------------------- add_change

TEST(ChangeGraph, AddChangeLinksDependenciesAndMovesHeads) {
  // 0: A   1: B on A   2: C on A   3: D on B and C, no message, extra 01 02
  hist::History h{.actors = {Vec(16, 0xaa)}};
  h.changes = {change(0, 1, 1, {}), change(0, 2, 2, {0}), change(0, 3, 3, {0}),
               change(0, 4, 4, {1, 2}, 0)};
  h.changes[0].message = "first";
  h.changes[3].extra = {1, 2};
  const hist::Written w = write(h);
  const std::vector<change::Change> cs = parsed_all(w);

  ChangeGraph g(1);
  ASSERT_TRUE(g.add_change(cs[0], 0));
  EXPECT_EQ(g.len(), 1u);
  EXPECT_EQ(g.parents()[0], 0u);
  EXPECT_EQ(g.heads(), sorted({cs[0].hash()}));
  ASSERT_TRUE(g.add_change(cs[1], 0));
  ASSERT_TRUE(g.add_change(cs[2], 0));
  EXPECT_EQ(g.heads(), sorted({cs[1].hash(), cs[2].hash()}));
  ASSERT_TRUE(g.add_change(cs[3], 0));
  EXPECT_EQ(g.heads(), sorted({cs[3].hash()}));

  EXPECT_EQ(std::vector<EdgeIdx>(g.parents().begin(), g.parents().end()),
            (std::vector<EdgeIdx>{0, 1, 2, 3}));
  EXPECT_EQ(std::vector<Edge>(g.edges().begin(), g.edges().end()),
            (std::vector<Edge>{{0, 0}, {0, 0}, {1, 4}, {2, 0}}));
  EXPECT_EQ(g.deps(3), (std::vector<NodeIdx>{1, 2}));
  EXPECT_EQ(std::vector<std::uint32_t>(g.max_ops().begin(), g.max_ops().end()),
            (std::vector<std::uint32_t>{1, 2, 3, 3}));
  EXPECT_EQ(g.max_op(), 3u);
  EXPECT_EQ(g.node(cs[2].hash()), std::optional<NodeIdx>(2));
  EXPECT_EQ(g.seq_index(), (std::vector<std::vector<NodeIdx>>{{0, 1, 2, 3}}));

  // Columns: op counts, messages (null without), extra bytes metadata
  // (length << 4 | 7) and the extra bytes back to back.
  std::vector<std::optional<std::uint64_t>> ops;
  for (auto it = g.num_ops().iter(); auto v = it.next();) ops.push_back(*v);
  EXPECT_EQ(ops, (std::vector<std::optional<std::uint64_t>>{1, 1, 1, 0}));
  std::vector<std::optional<std::string_view>> msgs;
  for (auto it = g.messages().iter(); auto v = it.next();) msgs.push_back(*v);
  EXPECT_EQ(msgs, (std::vector<std::optional<std::string_view>>{"first", {}, {}, {}}));
  std::vector<std::uint64_t> metas;
  for (auto it = g.extra_bytes_meta().iter(); auto v = it.next();) metas.push_back((*v)->word());
  EXPECT_EQ(metas, (std::vector<std::uint64_t>{7, 7, 7, 0x27}));
  EXPECT_EQ(Vec(g.extra_bytes_raw().begin(), g.extra_bytes_raw().end()), (Vec{1, 2}));

  // A change added twice is recorded once.
  const std::string before = g.debug();
  ASSERT_TRUE(g.add_change(cs[1], 0));
  EXPECT_EQ(g.debug(), before);
}

TEST(ChangeGraph, ARunHoldsBackOnlyTheColumns) {
  // 0: A   1: B on A, a message   2: C on A, extra 01 02   3: D on B and C
  // (op counts 1, 1, 1, 0), with a refused change (seq 9) between C and D.
  hist::History h{.actors = {Vec(16, 0xaa)}};
  h.changes = {change(0, 1, 1, {}), change(0, 2, 2, {0}), change(0, 3, 3, {0}),
               change(0, 4, 4, {1, 2}, 0), change(0, 9, 9, {0})};
  h.changes[1].message = "second";
  h.changes[2].extra = {1, 2};
  const hist::Written w = write(h);
  const std::vector<change::Change> cs = parsed_all(w);
  const auto columns = [](const ChangeGraph& g) {
    std::string out;
    for (auto it = g.num_ops().iter(); auto v = it.next();) out += std::to_string(**v) + ",";
    for (auto it = g.timestamps().iter(); auto v = it.next();) out += std::to_string(**v) + ",";
    for (auto it = g.messages().iter(); auto v = it.next();)
      out += (*v ? std::string(**v) : std::string("-")) + ",";
    for (auto it = g.extra_bytes_meta().iter(); auto v = it.next();)
      out += std::to_string((*v)->word()) + ",";
    return out;
  };

  ChangeGraph one(1);
  ChangeGraph run(1);
  {
    ChangeGraph::Run r(run);
    for (const std::size_t i : {0, 1, 2, 4, 3}) {
      EXPECT_EQ(one.add_change(cs[i], 0).has_value(), run.add_change(cs[i], 0).has_value());
      // Everything but the columns is there at once.
      EXPECT_EQ(run.len(), one.len());
      EXPECT_EQ(run.heads(), one.heads());
      EXPECT_EQ(run.num_ops().len(), 0u);
    }
  }
  EXPECT_EQ(columns(run), "1,1,1,0,0,0,0,0,-,second,-,-,7,7,39,7,");
  EXPECT_EQ(columns(run), columns(one));
  EXPECT_EQ(std::vector<Edge>(run.edges().begin(), run.edges().end()),
            std::vector<Edge>(one.edges().begin(), one.edges().end()));
  EXPECT_EQ(run.heads(), sorted({cs[3].hash()}));

  // A run that adds nothing leaves the columns as they were.
  { ChangeGraph::Run r(run); }
  EXPECT_EQ(columns(run), columns(one));
}

// The heads after every change added, in a run or not, are those of a set
// that loses each change's dependencies and gains the change: histories
// with many heads at once (one actor's changes on nothing, then merged
// most and then the rest), and random forks and merges.
TEST(ChangeGraph, HeadsFollowEveryChangeAdded) {
  hist::History many{.actors = {Vec(16, 0xaa)}};
  constexpr std::size_t kLoose = 150;
  for (std::size_t i = 0; i < kLoose; ++i) many.changes.push_back(change(0, i + 1, i + 1, {}));
  // The first merge leaves few enough heads that the graph drops its
  // former heads from its list while 30 of the first ones are heads still.
  std::vector<std::size_t> first, rest;
  for (std::size_t i = 0; i < kLoose; ++i) (i < 120 ? first : rest).push_back(i);
  rest.push_back(kLoose);
  many.changes.push_back(change(0, kLoose + 1, kLoose + 1, first));
  many.changes.push_back(change(0, kLoose + 2, kLoose + 2, rest));
  const struct {
    const char* name;
    hist::History h;
  } shapes[] = {
      {"many heads, merged", many},
      {"random forks and merges",
       ulno_test::random_history::generate({.seed = 7, .actors = 4, .changes = 120})},
  };
  for (const auto& shape : shapes) {
    const hist::Written w = write(shape.h);
    const std::vector<change::Change> cs = parsed_all(w);
    for (const bool in_run : {false, true}) {
      ChangeGraph g(w.document.actors.size());
      std::optional<ChangeGraph::Run> run;
      if (in_run) run.emplace(g);
      std::set<ChangeHash> want;
      for (std::size_t i = 0; i < cs.size(); ++i) {
        ASSERT_TRUE(g.add_change(cs[i], w.document.changes[i].actor)) << shape.name << " " << i;
        for (const ChangeHash& d : cs[i].deps()) want.erase(d);
        want.insert(cs[i].hash());
        ASSERT_EQ(g.heads(), std::vector<ChangeHash>(want.begin(), want.end()))
            << shape.name << " " << i << (in_run ? " in a run" : "");
      }
      run.reset();
      EXPECT_EQ(g.heads(), std::vector<ChangeHash>(want.begin(), want.end())) << shape.name;
    }
  }
}

TEST(ChangeGraph, RefusedChangesLeaveTheGraphUnchanged) {
  // 0: A   1: B on A   2: C by a second actor on A and B
  hist::History h{.actors = {Vec(16, 0xaa), Vec(16, 0xbb)}};
  h.changes = {change(0, 1, 1, {}), change(0, 2, 2, {0}), change(1, 1, 3, {0, 1})};
  const hist::Written w = write(h);
  const std::vector<change::Change> cs = parsed_all(w);

  ChangeGraph empty(2);
  auto r = empty.add_change(cs[1], 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<MissingDep>(r.error()), MissingDep{cs[0].hash()});

  ChangeGraph g(2);
  ASSERT_TRUE(g.add_change(cs[0], 0));
  const std::string before = g.debug();
  r = g.add_change(cs[2], 1);  // its second dependency is missing
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<MissingDep>(r.error()), MissingDep{cs[1].hash()});
  EXPECT_EQ(g.debug(), before);

  // Stored bytes can break an actor's chain of sequence numbers: a change
  // that skips one, or a first change that is not seq 1, is an error.
  hist::History gap{.actors = {Vec(16, 0xaa)}};
  gap.changes = {change(0, 1, 1, {}), change(0, 3, 2, {0}), change(0, 2, 1, {})};
  const std::vector<change::Change> gs = parsed_all(write(gap));
  ChangeGraph g2(1);
  ASSERT_TRUE(g2.add_change(gs[0], 0));
  const std::string before2 = g2.debug();
  r = g2.add_change(gs[1], 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<SeqOutOfOrder>(r.error()), (SeqOutOfOrder{0, 2, 3}));
  EXPECT_EQ(std::get<SeqOutOfOrder>(r.error()).message(),
            "change has seq 3 where actor index 0 expects seq 2");
  EXPECT_EQ(g2.debug(), before2);
  ChangeGraph g3(1);
  EXPECT_EQ(std::get<SeqOutOfOrder>(g3.add_change(gs[2], 0).error()), (SeqOutOfOrder{0, 1, 2}));
}

TEST(ChangeGraph, InsertAndRemoveActorsRenumber) {
  hist::History h = chain(16);
  ChangeGraph g = added(write(h));
  ASSERT_EQ(cached(g), (std::vector<NodeIdx>{15}));
  const clock::SeqClock c15 = *g.cached_clock(15);

  g.insert_actor(1);  // at the end: stored indexes stay
  EXPECT_EQ(g.actors()[0], 0u);
  EXPECT_EQ(g.seq_index().size(), 2u);
  EXPECT_EQ(g.cached_clock(15)->entries(), (std::vector<std::uint32_t>{16, 0}));
  g.insert_actor(0);  // in front: every index moves up, clocks get a leading entry
  EXPECT_EQ(g.actors()[15], 1u);
  EXPECT_EQ(g.cached_clock(15)->entries(), (std::vector<std::uint32_t>{0, 16, 0}));
  EXPECT_TRUE(g.seq_index()[0].empty());
  EXPECT_EQ(g.seq_index()[1].size(), 16u);
  g.remove_actor(0);
  g.remove_actor(1);
  EXPECT_EQ(g.actors()[15], 0u);
  EXPECT_EQ(*g.cached_clock(15), c15);
  EXPECT_EQ(c15.debug(), "SeqClock([Some(16)])");
}

// Actors inserted at several indexes at once renumber the stored actors,
// the cached clocks and the seq index as inserting them one at a time does.
TEST(ChangeGraph, InsertingSeveralActorsAtOnceIsInsertingThemOneAtATime) {
  const std::vector<std::vector<std::size_t>> cases = {{0, 1}, {0, 2, 4}, {1, 2}, {2, 3}, {2}};
  for (const auto& at : cases) {
    SCOPED_TRACE(at.size());
    ChangeGraph at_once = added(write(chain(16)));
    at_once.insert_actor(0);  // two actors, the history's second
    ChangeGraph one_by_one = added(write(chain(16)));
    one_by_one.insert_actor(0);
    at_once.insert_actors(at);
    for (const std::size_t idx : at) one_by_one.insert_actor(idx);
    EXPECT_EQ(at_once.debug(), one_by_one.debug());
    EXPECT_TRUE(std::ranges::equal(at_once.actors(), one_by_one.actors()));
    ASSERT_EQ(at_once.seq_index().size(), 2 + at.size());
    EXPECT_EQ(at_once.seq_index(), one_by_one.seq_index());
    EXPECT_EQ(at_once.cached_clock(15)->entries(), one_by_one.cached_clock(15)->entries());
  }
}

TEST(ChangeGraph, HashIndexProbesPastCollisions) {
  // Hashes alike in their first 8 bytes all start at one slot.
  std::vector<ChangeHash> hashes(100);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    hashes[i].bytes.fill(0x11);
    hashes[i].bytes[31] = static_cast<std::uint8_t>(i);
  }
  HashIndex index;
  for (HashIndex::Node i = 0; i < hashes.size(); ++i) index.insert(i, hashes);
  EXPECT_EQ(index.size(), 100u);
  for (HashIndex::Node i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(index.find(hashes[i], hashes), std::optional<HashIndex::Node>(i));
  }
  ChangeHash absent = hashes[0];
  absent.bytes[31] = 200;
  EXPECT_EQ(index.find(absent, hashes), std::nullopt);
  EXPECT_EQ(HashIndex().find(absent, hashes), std::nullopt);
}

TEST(ChangeGraph, HashIndexTellsHashesApartByEveryByte) {
  // Hashes alike in their first 8 bytes, differing in one byte: among the
  // bytes each slot keeps (8 to 11), or only in the rest.
  for (const std::size_t at : {8u, 11u, 12u, 31u}) {
    std::vector<ChangeHash> hashes(40);
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      hashes[i].bytes.fill(0x22);
      hashes[i].bytes[at] = static_cast<std::uint8_t>(i);
    }
    HashIndex index;
    index.reserve(hashes.size(), hashes);
    for (HashIndex::Node i = 0; i < hashes.size(); ++i) index.insert(i, hashes);
    for (HashIndex::Node i = 0; i < hashes.size(); ++i) {
      EXPECT_EQ(index.find(hashes[i], hashes), std::optional<HashIndex::Node>(i)) << at;
    }
    ChangeHash absent = hashes[0];
    absent.bytes[at] = 0xf0;
    EXPECT_EQ(index.find(absent, hashes), std::nullopt) << at;
  }
}

// ------------------------------------------------------------------ clocks

TEST(Clocks, SeqClockAndClockOperations) {
  clock::SeqClock a(3);
  a.include(0, 2);
  a.include(0, 1);  // never lowers
  a.include(2, 5);
  EXPECT_EQ(a.debug(), "SeqClock([Some(2), None, Some(5)])");
  clock::SeqClock b(2);
  b.include(1, 4);
  b.include(0, 1);
  a.merge(b);
  EXPECT_EQ(a.entries(), (std::vector<std::uint32_t>{2, 4, 5}));
  b.merge(a);  // positions past the shorter length are left alone
  EXPECT_EQ(b.entries(), (std::vector<std::uint32_t>{2, 4}));
  a.insert_actor(1);
  EXPECT_EQ(a.entries(), (std::vector<std::uint32_t>{2, 0, 4, 5}));
  a.remove_actor(3);
  EXPECT_EQ(a.entries(), (std::vector<std::uint32_t>{2, 0, 4}));

  clock::Clock c{{3, 0}};
  EXPECT_TRUE(c.covers(types::OpId(3, 0)));
  EXPECT_FALSE(c.covers(types::OpId(4, 0)));
  EXPECT_FALSE(c.covers(types::OpId(1, 1)));
  c.cover_actor(1);
  EXPECT_TRUE(c.covers(types::OpId(UINT32_MAX, 1)));
}

TEST(Clocks, ClockForHeads) {
  // Actor A: change 0 (ops 1-3), change 1 on it (ops 4-6); actor B: change
  // 2 (ops 1-2) on nothing.
  hist::History h{.actors = {Vec(16, 0xaa), Vec(16, 0xbb)}};
  h.changes = {change(0, 1, 1, {}, 3), change(0, 2, 4, {0}, 3), change(1, 1, 1, {}, 2)};
  const hist::Written w = write(h);
  const ChangeGraph g = added(w);
  const auto hs = [&w](std::vector<std::size_t> idx) {
    std::vector<ChangeHash> out;
    for (std::size_t i : idx) out.push_back(hash_of(w.hashes[i]));
    return out;
  };
  struct Case {
    std::vector<ChangeHash> heads;
    std::vector<std::uint32_t> want;
  };
  ChangeHash unknown;
  unknown.bytes.fill(0x42);
  const Case cases[] = {
      {{}, {0, 0}},
      {{unknown}, {0, 0}},
      {hs({0}), {3, 0}},
      {hs({1}), {6, 0}},
      {hs({2}), {0, 2}},
      {hs({1, 2}), {6, 2}},
      {{hs({0})[0], unknown}, {3, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g.clock_for_heads(c.heads).entries, c.want);
  }
  EXPECT_FALSE(g.clock_for_heads(hs({0})).covers(types::OpId(4, 0)));
  EXPECT_TRUE(g.clock_for_heads(hs({1})).covers(types::OpId(4, 0)));
}

TEST(Clocks, CacheEverySixteenthNode) {
  hist::History h = chain(40);
  const hist::Written w = write(h);
  ChangeGraph g(1);
  const std::vector<change::Change> cs = parsed_all(w);
  for (std::size_t i = 0; i < 15; ++i) ASSERT_TRUE(g.add_change(cs[i], 0));
  EXPECT_TRUE(g.clock_cache().empty());
  ASSERT_TRUE(g.add_change(cs[15], 0));
  EXPECT_EQ(cached(g), (std::vector<NodeIdx>{15}));
  for (std::size_t i = 16; i < 40; ++i) ASSERT_TRUE(g.add_change(cs[i], 0));
  EXPECT_EQ(cached(g), (std::vector<NodeIdx>{15, 31}));
  EXPECT_EQ(g.cached_clock(31)->entries(), (std::vector<std::uint32_t>{32}));
  const NodeIdx n39 = 39;
  EXPECT_EQ(g.calculate_clock(std::span(&n39, 1)).entries(), (std::vector<std::uint32_t>{40}));
  EXPECT_EQ(g.clock_for_heads(std::vector{hash_of(w.hashes[20])}).entries,
            (std::vector<std::uint32_t>{21}));
}

TEST(Clocks, WalkLimitCachesTheFrontier) {
  // Actor A's chain of 40 changes takes every node but 15 and 31, which go
  // to actor B: no clock in A's history is cached. Caching the clock of A's
  // last node walks 33 nodes (41 down to 7), then caches node 6, the one
  // left to visit, by a walk of its own.
  hist::History h{.actors = {Vec(16, 0xaa), Vec(16, 0xbb)}};
  std::size_t a_last = SIZE_MAX, b_last = SIZE_MAX;
  std::uint64_t a_seq = 0, b_seq = 0;
  for (std::size_t node = 0; node < 42; ++node) {
    const bool b = node == 15 || node == 31;
    std::size_t& last = b ? b_last : a_last;
    std::uint64_t& seq = b ? b_seq : a_seq;
    std::vector<std::size_t> deps;
    if (last != SIZE_MAX) deps.push_back(last);
    ++seq;
    h.changes.push_back(change(b ? 1 : 0, seq, seq, deps));
    last = node;
  }
  ChangeGraph g = added(write(h));
  EXPECT_EQ(cached(g), (std::vector<NodeIdx>{15, 31}));
  const clock::SeqClock c = g.cache_clock(41);
  EXPECT_EQ(c.entries(), (std::vector<std::uint32_t>{40, 0}));
  EXPECT_EQ(cached(g), (std::vector<NodeIdx>{6, 15, 31, 41}));
  EXPECT_EQ(g.cached_clock(6)->entries(), (std::vector<std::uint32_t>{7, 0}));
}

TEST(Clocks, SparseFormActsAsTheFullOne) {
  // Random clocks of 12 actors, a third of the entries empty, in both forms:
  // every operation gives the same full clock.
  std::uint64_t x = 7;
  const auto next = [&x](std::uint32_t below) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>((x >> 33) % below);
  };
  constexpr std::size_t kActors = 12;
  for (int round = 0; round < 200; ++round) {
    clock::SeqClock dense(kActors);
    std::vector<clock::SparseSeqClock::Entry> met;
    for (int k = 0; k < 20; ++k) {
      const std::uint32_t a = next(kActors);
      const std::uint32_t seq = next(3) == 0 ? 0 : 1 + next(9);  // 0: names nothing
      met.push_back({a, seq});
      if (seq != 0) dense.include(a, seq);
    }
    clock::SparseSeqClock sparse = clock::SparseSeqClock::gather(met);
    ASSERT_EQ(sparse.dense(kActors), dense);
    ASSERT_TRUE(std::ranges::is_sorted(sparse.entries(), {}, &clock::SparseSeqClock::Entry::actor));

    // Merged into a shorter and a longer clock: entries past the length are
    // left out.
    for (const std::size_t len : {kActors - 5, kActors + 3}) {
      clock::SeqClock into(len);
      into.include(len - 1, 4);
      clock::SeqClock by_dense = into;
      by_dense.merge(dense);
      into.merge(sparse);
      ASSERT_EQ(into, by_dense);
    }
    const std::size_t at = next(kActors);
    dense.insert_actor(at);
    sparse.insert_actor(at);
    ASSERT_EQ(sparse.dense(kActors + 1), dense);
    const std::size_t gone = next(kActors + 1);
    dense.remove_actor(gone);
    sparse.remove_actor(gone);
    ASSERT_EQ(sparse.dense(kActors), dense);
  }
}

// The clock of `heads` from the history itself: per actor the last op of its
// latest change among the heads and everything they depend on.
std::vector<std::uint32_t> history_clock(const hist::Written& w, std::vector<std::size_t> heads) {
  std::vector<std::uint32_t> out(w.document.actors.size(), 0);
  std::vector<bool> seen(w.document.changes.size(), false);
  while (!heads.empty()) {
    const std::size_t i = heads.back();
    heads.pop_back();
    if (seen[i]) continue;
    seen[i] = true;
    const doc::ChangeMeta& m = w.document.changes[i];
    out[m.actor] = std::max(out[m.actor], static_cast<std::uint32_t>(m.max_op));
    heads.insert(heads.end(), m.deps.begin(), m.deps.end());
  }
  return out;
}

TEST(Clocks, ManyActorsGiveTheHistoriesClocksWithABoundedCache) {
  // Two shapes of 3,000 actors with one change each: all concurrent on a
  // first change, whose clocks name two actors and are all cached; and a
  // chain, each change on the one before, whose clocks name every actor
  // before them: caching stops where the cache's bound (16 entries per
  // node beyond 2^16) is reached, and the clocks past it are walked out.
  constexpr std::size_t kActors = 3'000;
  hist::History chained{.actors = {}};
  for (std::size_t i = 0; i < kActors; ++i) {
    Vec id(16, 0);
    id[14] = static_cast<std::uint8_t>(i >> 8);
    id[15] = static_cast<std::uint8_t>(i);
    chained.actors.push_back(id);
    chained.changes.push_back(change(static_cast<std::uint32_t>(i), 1, i + 1,
                                     i == 0 ? std::vector<std::size_t>{} : std::vector{i - 1}));
  }
  struct Shape {
    const char* name;
    hist::History h;
    bool all_cached;
  };
  const Shape shapes[] = {{"concurrent", ulno_test::concurrent_actors(kActors), true},
                          {"chained", chained, false}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const hist::Written w = write(s.h);
    const ParsedDoc p(doc::document_chunk(w.document));
    auto cols = ChangeGraphCols::load(*p.doc);
    ASSERT_TRUE(cols) << cols.error().message();
    const std::vector<change::Change> cs = parsed_all(w);
    const ChangeGraph loaded = std::move(*cols).finalize(cs);
    const ChangeGraph by_adding = added(w);
    for (const ChangeGraph* g : {&loaded, &by_adding}) {
      std::size_t entries = 0;
      for (const auto& [n, c] : g->clock_cache()) entries += c.size();
      EXPECT_LE(entries, 16 * g->len() + (std::size_t{1} << 16));
      EXPECT_EQ(cached(*g).size() == kActors / 16, s.all_cached);
      for (std::size_t i = 0; i < kActors; i += 97) {
        const std::vector<ChangeHash> heads{cs[i].hash()};
        EXPECT_EQ(g->clock_for_heads(heads).entries, history_clock(w, {i})) << i;
      }
      std::vector<ChangeHash> every;
      for (const ChangeHash& h : g->heads()) every.push_back(h);
      std::vector<std::size_t> every_index;
      for (std::size_t i = 0; i < kActors; ++i) every_index.push_back(i);
      EXPECT_EQ(g->clock_for_heads(every).entries, history_clock(w, every_index));
    }
    EXPECT_EQ(content(loaded), content(by_adding));
  }
}

// ------------------------------------------------------ loading from columns

// Two changes by one actor, the second on the first: last ops 5 and 9.
std::vector<doc::ChangeMeta> two_changes() {
  return {doc::ChangeMeta{.max_op = 5, .time = 100, .message = "one"},
          doc::ChangeMeta{.seq = 2, .max_op = 9, .time = 90, .deps = {0}, .extra = {0xee}}};
}

doc::Document with_changes(std::vector<doc::ChangeMeta> changes, std::size_t actors = 1) {
  doc::Document d;
  for (std::size_t i = 0; i < actors; ++i) d.actors.push_back(Vec(16, 0xa0 + i));
  d.changes = std::move(changes);
  return d;
}

TEST(ChangeGraphCols, ColumnsAndRecords) {
  // The stored form of the example in change_graph/cols.hpp.
  const doc::Document example = with_changes(
      {doc::ChangeMeta{.max_op = 5}, doc::ChangeMeta{.seq = 2, .max_op = 9, .deps = {0}}});
  const std::vector<doc::Column> cols = doc::change_columns(example.changes);
  const std::vector<doc::Column> want = {{0x01, hex_bytes("02 00")},    {0x03, hex_bytes("02 01")},
                                         {0x13, hex_bytes("7E 05 04")}, {0x23, hex_bytes("02 00")},
                                         {0x40, hex_bytes("7E 00 01")}, {0x43, hex_bytes("7F 00")},
                                         {0x56, hex_bytes("02 07")}};
  EXPECT_EQ(cols, want);

  doc::Document d = with_changes(two_changes());
  d.heads = {hist::Hash{}};
  auto g = load(d);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->len(), 2u);
  EXPECT_TRUE(g->graph().hashes().empty());
  EXPECT_EQ(g->graph().heads(), sorted({ChangeHash{}}));
  EXPECT_EQ(g->graph().max_op(), 9u);
  EXPECT_EQ(g->first_late_dependency(), std::nullopt);
  const std::vector<BuildChangeMetadata> rs = records(*g);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(deps_of(rs[0]), std::vector<std::size_t>{});
  EXPECT_EQ(rs[0].start_op, 1u);  // no dependencies: every op up to 5
  EXPECT_EQ(rs[0].max_op, 5u);
  EXPECT_EQ(rs[0].message->view(), "one");
  EXPECT_TRUE(rs[0].extra_bytes.view().empty());
  EXPECT_EQ(rs[0].timestamp, 100);
  EXPECT_EQ(deps_of(rs[1]), std::vector<std::size_t>{0});
  EXPECT_EQ(rs[1].start_op, 6u);  // 9 - (9 - 5) + 1
  EXPECT_EQ(rs[1].seq, 2u);
  EXPECT_FALSE(rs[1].message.has_value());
  EXPECT_EQ(Vec(rs[1].extra_bytes.view().begin(), rs[1].extra_bytes.view().end()), Vec{0xee});
  EXPECT_EQ(rs[1].timestamp, 90);
  EXPECT_EQ(rs[1].builder, 0u);

  // Two dependencies: consecutive edges, the first linked to the second.
  auto three = load(with_changes({doc::ChangeMeta{.max_op = 2},
                                  doc::ChangeMeta{.seq = 2, .max_op = 3, .deps = {0}},
                                  doc::ChangeMeta{.seq = 3, .max_op = 7, .deps = {1, 0}}}));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->graph().parents()[2], 2u);
  EXPECT_EQ(three->graph().edges()[1], (Edge{1, 3}));
  EXPECT_EQ(three->graph().edges()[2], (Edge{0, 0}));
  EXPECT_EQ(deps_of(records(*three)[2]), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(records(*three)[2].start_op, 4u);

  // One author's changes whose stored numbers are not 1, 2, ...: kept as
  // stored, for the collector to refuse.
  std::vector<doc::ChangeMeta> gap = two_changes();
  gap[1].seq = 3;
  auto skipped = load(with_changes(gap));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(
      std::vector<std::uint32_t>(skipped->graph().seq().begin(), skipped->graph().seq().end()),
      (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(records(*skipped)[1].seq, 3u);

  // No change columns at all: no changes, the stored heads.
  auto none = load(with_changes({}));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->len(), 0u);
  EXPECT_TRUE(records(*none).empty());
}

// The change columns of `changes` with one column's bytes replaced (or the
// column removed when `bytes` is none) and further columns added.
doc::Document with_column(std::vector<doc::ChangeMeta> changes, std::uint32_t word,
                          std::optional<Vec> bytes, std::vector<doc::Column> more = {}) {
  doc::Document d = with_changes(std::move(changes));
  std::vector<doc::Column> cols = doc::change_columns(d.changes);
  std::erase_if(cols, [word](const doc::Column& c) { return c.word == word; });
  if (bytes) cols.push_back(doc::Column{word, *bytes});
  cols.insert(cols.end(), more.begin(), more.end());
  std::sort(cols.begin(), cols.end(),
            [](const doc::Column& a, const doc::Column& b) { return a.word < b.word; });
  d.raw_change_columns = cols;
  return d;
}

Vec sleb(std::int64_t v) {
  Vec out;
  ulno::base::append_sleb128(out, v);
  return out;
}

TEST(ChangeGraphCols, MalformedColumns) {
  const Vec huge_run = [] {  // 2^40 copies of 0
    Vec v = sleb(std::int64_t{1} << 40);
    v.push_back(0);
    return v;
  }();
  const Vec many_deps = [] {  // one count of 2^31
    Vec v{0x01};
    ulno::base::append_uleb128(v, std::uint64_t{1} << 31);
    return v;
  }();
  struct Case {
    const char* name;
    doc::Document d;
    Kind kind;
    std::string message;
  };
  std::vector<doc::ChangeMeta> wrong_actor = two_changes();
  wrong_actor[1].actor = 1;
  std::vector<doc::ChangeMeta> low_max_op = two_changes();
  low_max_op[1].max_op = 4;
  std::vector<doc::ChangeMeta> no_extra = two_changes();
  no_extra[1].extra.clear();
  std::vector<doc::ChangeMeta> bad_dep = two_changes();
  bad_dep[1].deps = {2};
  const std::string len13 =
      "invalid column length ColumnSpec(id: 1, type: DeltaInteger, deflate: false)";
  const std::string len03 =
      "invalid column length ColumnSpec(id: 0, type: DeltaInteger, deflate: false)";
  const std::string len40 = "invalid column length ColumnSpec(id: 4, type: Group, deflate: false)";
  const std::string len43 =
      "invalid column length ColumnSpec(id: 4, type: DeltaInteger, deflate: false)";
  const std::string len56 =
      "invalid column length ColumnSpec(id: 5, type: ValueMetadata, deflate: false)";
  const std::string len57 = "invalid column length ColumnSpec(id: 5, type: Value, deflate: false)";
  const Case cases[] = {
      {"actor column does not decode", with_column(two_changes(), 0x01, hex_bytes("05")),
       Kind::PackErr, "failed to fill whole buffer"},
      {"author not in the actor table", with_changes(wrong_actor), Kind::InvalidActorId,
       "invalid actor id 1"},
      {"last-op column one short", with_column(two_changes(), 0x13, hex_bytes("7F 05")),
       Kind::InvalidColumnLength, len13},
      {"last-op column missing", with_column(two_changes(), 0x13, std::nullopt),
       Kind::InvalidColumnLength, len13},
      {"sequence column one long", with_column(two_changes(), 0x03, hex_bytes("03 01")),
       Kind::InvalidColumnLength, len03},
      {"time column one long", with_column(two_changes(), 0x23, hex_bytes("03 00")), Kind::PackErr,
       "invalid load length len=3, expected=2"},
      {"last op below a dependency's", with_changes(low_max_op), Kind::InvalidMaxOp,
       "max_op is lower than start_op"},
      {"counts promise more dependencies than stored",
       with_column(two_changes(), 0x40, hex_bytes("7E 00 02")), Kind::InvalidColumnLength, len43},
      {"dependency-count column one short", with_column(two_changes(), 0x40, hex_bytes("7F 00")),
       Kind::InvalidColumnLength, len40},
      // Malformed columns that would otherwise reach the walk of the stored
      // changes, or the clock walks, as broken invariants.
      {"dependency-count column one long",
       with_column(two_changes(), 0x40, hex_bytes("7D 00 01 00")), Kind::InvalidColumnLength,
       len40},
      {"dependency-count column of 2^40 entries", with_column(two_changes(), 0x40, huge_run),
       Kind::InvalidColumnLength, len40},
      {"dependency not a change", with_changes(bad_dep), Kind::PackErr,
       "invalid value: dependency 2 of a document with 2 changes"},
      {"extra-bytes metadata missing", with_column(no_extra, 0x56, std::nullopt),
       Kind::InvalidColumnLength, len56},
      {"extra-bytes metadata with a null",
       with_column(two_changes(), 0x56, hex_bytes("7F 07 00 01")), Kind::InvalidColumnLength,
       len56},
      {"extra bytes longer than their column",
       with_column(two_changes(), 0x56, hex_bytes("7E 07 27")), Kind::InvalidColumnLength, len57},
      {"extra-bytes length past 32 bits",
       with_column(two_changes(), 0x56, hex_bytes("7E 07 87 80 80 80 80 02")),
       Kind::InvalidColumnLength, len57},
      // The load budget, before anything is kept.
      {"2^40 changes claimed", with_column(two_changes(), 0x01, huge_run), Kind::OutOfMemory,
       "out of memory"},
      {"2^31 dependencies claimed", with_column({doc::ChangeMeta{.max_op = 1}}, 0x40, many_deps),
       Kind::OutOfMemory, "out of memory"},
  };
  for (const Case& c : cases) {
    auto g = load(c.d);
    ASSERT_FALSE(g) << c.name;
    EXPECT_EQ(g.error().kind(), c.kind) << c.name << ": " << g.error().debug();
    EXPECT_EQ(g.error().message(), c.message) << c.name;
  }
}

TEST(ChangeGraphCols, LenientColumns) {
  // A null sequence number reads as 0; a column with another id is ignored.
  auto g = load(with_column(two_changes(), 0x03, hex_bytes("00 02"),
                            {doc::Column{0x65, hex_bytes("7F 01 61")}}));
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(std::vector<std::uint32_t>(g->graph().seq().begin(), g->graph().seq().end()),
            (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(records(*g).size(), 2u);

  // A dependency on the change itself, or on a later one, loads; the
  // collector refuses it, and the graph says where it is.
  std::vector<doc::ChangeMeta> self = two_changes();
  self[1].deps = {1};
  std::vector<doc::ChangeMeta> later = two_changes();
  later[0].deps = {1};
  later[0].max_op = 9;
  auto s = load(with_changes(self));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->first_late_dependency(), std::optional<NodeIdx>(1));
  auto l = load(with_changes(later));
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->first_late_dependency(), std::optional<NodeIdx>(0));
}

// A loaded graph's heads are its stored ones, each once, whether they name
// a change of the graph or not, and change from there as changes are
// added: a stored head that a new change depends on goes, and one that
// names the new change stays once.
TEST(ChangeGraphCols, StoredHeadsChangeAsChangesAreAdded) {
  hist::History h = chain(3);
  h.changes.push_back(change(0, 4, 4, {0}));
  const hist::Written w = write(h);
  const std::vector<change::Change> cs = parsed_all(w);
  const ChangeHash h0 = cs[0].hash(), h2 = cs[2].hash(), h3 = cs[3].hash();
  ChangeHash none;
  none.bytes.fill(0x77);
  const struct {
    const char* name;
    std::vector<ChangeHash> stored;
    std::vector<ChangeHash> loaded, added;
  } cases[] = {
      {"the last change", {h2}, {h2}, sorted({h2, h3})},
      {"twice", {h2, h2}, {h2}, sorted({h2, h3})},
      {"a change depended on, and a hash of none",
       {h0, none},
       sorted({h0, none}),
       sorted({none, h3})},
      {"the change added later", {h3}, {h3}, {h3}},
  };
  for (const auto& c : cases) {
    doc::Document d = w.document;
    d.changes.pop_back();
    d.head_indexes.reset();
    d.heads.clear();
    for (const ChangeHash& s : c.stored) d.heads.push_back(s.bytes);
    auto cols = load(d);
    ASSERT_TRUE(cols) << c.name << ": " << cols.error().message();
    ChangeGraph g = std::move(*cols).finalize(std::span(cs).first(3));
    EXPECT_EQ(g.heads(), c.loaded) << c.name;
    ASSERT_TRUE(g.add_change(cs[3], 0)) << c.name;
    EXPECT_EQ(g.heads(), c.added) << c.name;
  }
}

TEST(ChangeGraphCols, FinalizeMatchesAddingChangeByChange) {
  const hist::Written w = write(chain(40));
  const ParsedDoc p(doc::document_chunk(w.document));
  auto cols = ChangeGraphCols::load(*p.doc);
  ASSERT_TRUE(cols) << cols.error().message();
  const std::vector<change::Change> cs = parsed_all(w);
  const ChangeGraph g = std::move(*cols).finalize(cs);
  EXPECT_EQ(cached(g), (std::vector<NodeIdx>{15, 31}));
  EXPECT_EQ(g.node(cs[39].hash()), std::optional<NodeIdx>(39));
  EXPECT_EQ(g.hash(7), cs[7].hash());
  // Built change by change, the graph is the same but for the heads, which
  // a loaded graph takes as stored.
  const ChangeGraph by_adding = added(w);
  EXPECT_EQ(g.heads(), by_adding.heads());
  EXPECT_EQ(content(g), content(by_adding));
}

TEST(ChangeGraphCols, OneChainKeepsItsEdgesImpliedUntilFinished) {
  // A chain, and histories that are nearly one: a change on none in the
  // middle, a change on two, a change on one further back.
  hist::History restart = chain(40);
  restart.changes[20].deps.clear();
  hist::History two = chain(40);
  two.changes[20].deps = {19, 18};
  hist::History skip = chain(40);
  skip.changes[33].deps = {31};
  // A chain of two authors' changes in turn.
  hist::History turns = chain(40);
  for (std::size_t i = 0; i < 40; ++i) {
    turns.changes[i].actor = static_cast<std::uint32_t>(i % 2);
    turns.changes[i].seq = i / 2 + 1;
  }
  turns.actors.push_back(Vec(16, 0xbb));
  struct Shape {
    const char* name;
    hist::History h;
    bool chain;
    bool one_author;
  };
  const Shape shapes[] = {
      {"chain", chain(40), true, true},        {"one change on none", restart, false, true},
      {"one change on two", two, false, true}, {"one change further back", skip, false, true},
      {"one change", chain(1), true, true},    {"two authors in turn", turns, true, false}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const hist::Written w = write(s.h);
    const ParsedDoc p(doc::document_chunk(w.document));
    auto plain = ChangeGraphCols::load(*p.doc);
    auto ahead = ChangeGraphCols::load(*p.doc);
    ASSERT_TRUE(plain && ahead);
    EXPECT_EQ(plain->graph().edges().empty() && plain->graph().parents().empty(), s.chain);
    EXPECT_EQ(plain->graph().actors().empty() && plain->graph().seq().empty(), s.one_author);
    EXPECT_EQ(plain->len(), s.h.changes.size());
    // Its dependencies, authors and numbers, walked or listed, are those
    // written all the same.
    const std::vector<BuildChangeMetadata> rs = records(*plain);
    ASSERT_EQ(rs.size(), s.h.changes.size());
    for (std::size_t i = 0; i < rs.size(); ++i) {
      EXPECT_EQ(deps_of(rs[i]), s.h.changes[i].deps) << i;
      EXPECT_EQ(rs[i].actor, w.document.changes[i].actor) << i;
      EXPECT_EQ(rs[i].seq, s.h.changes[i].seq) << i;
      const std::vector<NodeIdx> d = plain->graph().deps(static_cast<NodeIdx>(i));
      EXPECT_EQ(std::vector<std::size_t>(d.begin(), d.end()), s.h.changes[i].deps) << i;
    }
    ahead->cache_clocks();
    const std::vector<change::Change> cs = parsed_all(w);
    const ChangeGraph a = std::move(*plain).finalize(cs);
    const ChangeGraph b = std::move(*ahead).finalize(cs);
    EXPECT_EQ(content(a), content(b));
    // Edges and clocks as if added change by change (the op counts differ
    // where a change does not start right after its dependencies' ops,
    // which the stored columns cannot say).
    const ChangeGraph by_adding = added(w);
    EXPECT_EQ(std::vector<Edge>(a.edges().begin(), a.edges().end()),
              std::vector<Edge>(by_adding.edges().begin(), by_adding.edges().end()));
    EXPECT_EQ(std::vector<EdgeIdx>(a.parents().begin(), a.parents().end()),
              std::vector<EdgeIdx>(by_adding.parents().begin(), by_adding.parents().end()));
    const auto nums = [](std::span<const std::uint32_t> v) {
      return std::vector<std::uint32_t>(v.begin(), v.end());
    };
    EXPECT_EQ(nums(a.actors()), nums(by_adding.actors()));
    EXPECT_EQ(nums(a.seq()), nums(by_adding.seq()));
    EXPECT_EQ(a.seq_index(), by_adding.seq_index());
    EXPECT_EQ(cached(a), cached(by_adding));
    for (const NodeIdx n : cached(a)) EXPECT_EQ(a.cached_clock(n), by_adding.cached_clock(n)) << n;
  }
}

TEST(ChangeGraphCols, RandomHistoriesLoadAsWritten) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const hist::History h =
        ulno_test::random_history::generate({.seed = seed, .actors = 1 + seed % 4, .changes = 50});
    const hist::Written w = write(h);
    const ParsedDoc p(doc::document_chunk(w.document));
    auto cols = ChangeGraphCols::load(*p.doc);
    ASSERT_TRUE(cols) << cols.error().message();
    const std::vector<BuildChangeMetadata> rs = records(*cols);
    ASSERT_EQ(rs.size(), h.changes.size());
    for (std::size_t i = 0; i < rs.size(); ++i) {
      const hist::Change& c = h.changes[i];
      const doc::ChangeMeta& m = w.document.changes[i];
      EXPECT_EQ(rs[i].actor, m.actor);
      EXPECT_EQ(rs[i].seq, c.seq);
      EXPECT_EQ(rs[i].start_op, c.start_op) << "seed " << seed << " change " << i;
      EXPECT_EQ(rs[i].max_op, c.start_op + c.ops.size() - 1);
      EXPECT_EQ(rs[i].timestamp, c.time);
      EXPECT_EQ(deps_of(rs[i]), c.deps);
      EXPECT_EQ(rs[i].message.has_value(), c.message.has_value());
      EXPECT_EQ(Vec(rs[i].extra_bytes.view().begin(), rs[i].extra_bytes.view().end()), c.extra);
    }
    // The finished graph gives the same clocks as one built change by change.
    const std::vector<change::Change> cs = parsed_all(w);
    const ChangeGraph g = std::move(*cols).finalize(cs);
    const ChangeGraph by_adding = added(w);
    for (std::size_t i = 0; i < cs.size(); i += 7) {
      const std::vector<ChangeHash> heads{cs[i].hash()};
      EXPECT_EQ(g.clock_for_heads(heads), by_adding.clock_for_heads(heads));
    }
  }
}

TEST(ChangeGraphCols, ClocksCachedAheadOfFinalizeAreTheSame) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    const hist::History h =
        ulno_test::random_history::generate({.seed = seed, .actors = 3, .changes = 80});
    const hist::Written w = write(h);
    const ParsedDoc p(doc::document_chunk(w.document));
    auto plain = ChangeGraphCols::load(*p.doc);
    auto ahead = ChangeGraphCols::load(*p.doc);
    ASSERT_TRUE(plain && ahead);
    ahead->cache_clocks();
    EXPECT_FALSE(ahead->graph().clock_cache().empty());
    const std::vector<change::Change> cs = parsed_all(w);
    const ChangeGraph a = std::move(*plain).finalize(cs);
    const ChangeGraph b = std::move(*ahead).finalize(cs);
    EXPECT_EQ(content(a), content(b)) << "seed " << seed;
  }
  // A graph whose changes depend on later ones caches nothing (its clock
  // walks could not end).
  std::vector<doc::ChangeMeta> self = two_changes();
  self[1].deps = {1};
  auto g = load(with_changes(self));
  ASSERT_TRUE(g);
  g->cache_clocks();
  EXPECT_TRUE(g->graph().clock_cache().empty());
}

TEST(ChangeGraphColsDeathTest, FinalizeRefusesLateDependencies) {
  std::vector<doc::ChangeMeta> self = two_changes();
  self[1].deps = {1};
  const hist::Written w = write(chain(2));
  EXPECT_EXIT(
      {
        auto g = load(with_changes(self));
        (void)std::move(*g).finalize(parsed_all(w));
      },
      testing::ExitedWithCode(101), "depend on later ones");
}

}  // namespace ambrel_change_graph_test
}  // namespace ambrel::change_graph
