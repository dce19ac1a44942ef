// Local commits against the other two writers of change chunks: for seeded
// random edit sequences on random histories, each change committed locally
// is, byte for byte, the change the test writer writes for it, the change
// the reconstruction rebuilds from the saved document and the change the
// bundle split yields; the saved document reloads to the reference model's
// text and to the values the editing document held. Commits on concurrent
// heads and on past heads load back the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/changes/storage/bundle/to_changes.hpp"
#include "ambrel/changes/storage/document/reconstruct.hpp"
#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/transaction/inner.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "ambrel/storage_format/storage/document.hpp"
#include "base/concat.hpp"
#include "checks/engine_doc.hpp"
#include "support/bundle_chunk.hpp"
#include "support/document_chunk.hpp"
#include "support/history_writer.hpp"
#include "support/local_history.hpp"
#include "support/random_history.hpp"
#include "support/reference_model.hpp"

namespace ambrel::transaction::inner {
namespace ambrel_local_commit_test {

namespace history = ulno_test::history;
using ulno_test::engine_doc::at_root;
using ulno_test::engine_doc::saved;
namespace random_history = ulno_test::random_history;
using ulno_test::ChunkBytes;
using ulno_test::local_history::LocalHistory;
using OpType = ambrel::types::OpType;
using VScalar = value::ScalarValue;
constexpr types::TextEncoding kEnc = types::TextEncoding::UnicodeCodePoint;
// The keys of "meta" that edits touch: the random histories' and new ones.
constexpr const char* kKeys[] = {"x", "y", "k0", "k1"};

std::optional<Ambrel> load(const ChunkBytes& bytes) {
  auto doc = Ambrel::load_with_options(bytes, LoadOptions{});
  if (!doc) {
    ADD_FAILURE() << doc.error().message();
    return std::nullopt;
  }
  return std::move(*doc);
}

std::string text_of(const Ambrel& doc, std::optional<clock::Clock> clock = std::nullopt) {
  auto t = doc.text_for(at_root(doc, "text"), std::move(clock));
  return t ? *t : ulno::base::concat("<error: ", t.error().message(), ">");
}

// The winning values at the keys edits touch ("meta"'s and the root's), as
// text.
std::vector<std::string> values_of(const Ambrel& doc) {
  std::vector<std::string> out;
  const auto get = [&](const exid::ExId& obj, const char* key) {
    auto v = doc.get_for(obj, types::Prop(key), std::nullopt);
    out.push_back(!v ? "error" : !*v ? "none" : (*v)->first.debug());
  };
  for (const char* key : kKeys) get(at_root(doc, "meta"), key);
  for (const char* key : {"count", "title"}) get(exid::ExId::root(), key);
  return out;
}

// One local transaction's random edits: splices of the text anywhere
// (inserting multi-unit characters, deleting forward and backward), puts
// and deletes at keys of "meta", new objects there, increments of "count".
class Editor {
 public:
  explicit Editor(std::uint64_t seed) : rng_(seed) {}

  void edit(Ambrel& doc, TransactionInner& tx, std::size_t steps) {
    patches::patch_log::PatchLog log(steps % 2 == 0);
    const auto text = doc.exid_to_obj(at_root(doc, "text"));
    const auto meta = doc.exid_to_obj(at_root(doc, "meta"));
    ASSERT_TRUE(text && meta);
    const std::optional<clock::Clock> scope = tx.scope();
    for (std::size_t s = 0; s < steps; ++s) {
      const std::string key = kKeys[below(4)];
      switch (below(6)) {
        case 0:
        case 1:
        case 2: {
          const std::uint64_t len = kEnc.width(text_of(doc, scope));
          const std::uint64_t pos = below(len + 1);
          auto del = static_cast<std::int64_t>(below(4));
          if (pos > 0 && below(3) == 0) del = -static_cast<std::int64_t>(below(pos) + 1);
          static const char* const kPieces[] = {"a", "\xC3\xA9", "\xF0\x9F\x98\x80", "xy", ""};
          const std::string ins = ulno::base::concat(kPieces[below(5)], kPieces[below(5)]);
          ASSERT_TRUE(tx.inner_splice(doc, log, {ins, pos, del, text->first, text->second}))
              << "splice " << pos << " " << del;
          break;
        }
        case 3:
          ASSERT_TRUE(tx.local_op(
              doc, log, meta->first, meta->second, key,
              OpType{OpType::Put{VScalar{VScalar::Int{static_cast<std::int64_t>(below(3))}}}}));
          break;
        case 4:
          ASSERT_TRUE(
              tx.local_op(doc, log, meta->first, meta->second, key, OpType{OpType::Delete{}}));
          break;
        default:
          if (below(2) == 0) {
            ASSERT_TRUE(tx.put_object(doc, log, at_root(doc, "meta"), key, types::ObjType::List));
          } else {
            // Before the history's first increment "count" is no counter.
            auto inc = tx.local_op(doc, log, types::ObjId::root(), types::ObjType::Map, "count",
                                   OpType{OpType::Increment{2}});
            EXPECT_TRUE(inc || inc.error() == error::AmbrelError::missing_counter());
          }
      }
    }
  }

  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }

 private:
  std::mt19937_64 rng_;
};

// Commits `tx` and appends its change to `lh`; the change's chunk bytes.
std::optional<ChunkBytes> commit(Ambrel& doc, TransactionInner tx, LocalHistory& lh) {
  const std::vector<TxOp> ops(tx.operations().begin(), tx.operations().end());
  const std::vector<types::ActorId> actors(doc.op_set().actors().begin(),
                                           doc.op_set().actors().end());
  auto c = std::move(tx).commit_change(doc, std::nullopt, std::nullopt);
  if (!c) return std::nullopt;
  EXPECT_TRUE(lh.append(actors, ops, *c));
  return ChunkBytes(c->raw_bytes().begin(), c->raw_bytes().end());
}

// Every committed chunk (by its index in the history) is the test writer's,
// the reconstruction's and the bundle split's; the saved document reloads
// to the reference model's text and to `doc`'s text and values.
void expect_writers_agree(const Ambrel& doc, const LocalHistory& lh,
                          const std::vector<std::pair<std::size_t, ChunkBytes>>& committed) {
  const history::Written w = history::write(lh.history());
  const ChunkBytes bytes = ulno_test::doc::document_chunk(w.document);
  auto parsed = storage::chunk::Chunk::parse(storage::parse::Input(bytes));
  ASSERT_TRUE(parsed && parsed->value.document());
  auto rebuilt = storage::document::reconstruct_changes(*parsed->value.document(), kEnc);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message();

  const std::size_t first = committed.empty() ? 0 : committed.front().first;
  const ChunkBytes bundle_bytes =
      ulno_test::bundle::bundle_chunk(ulno_test::bundle::bundle_of(lh.history(), first));
  auto bundle_chunk = storage::chunk::Chunk::parse(storage::parse::Input(bundle_bytes));
  ASSERT_TRUE(bundle_chunk && bundle_chunk->value.bundle());
  auto verified = storage::bundle::UnverifiedBundle(*bundle_chunk->value.bundle()).verify();
  ASSERT_TRUE(verified);
  auto split = storage::bundle::to_changes(*verified);
  ASSERT_TRUE(split);

  for (const auto& [index, chunk] : committed) {
    SCOPED_TRACE(ulno::base::concat("change ", std::to_string(index)));
    EXPECT_EQ(w.change_chunks.at(index), chunk);
    const auto raw = [](const change::Change& c) {
      return ChunkBytes(c.raw_bytes().begin(), c.raw_bytes().end());
    };
    EXPECT_EQ(raw(rebuilt->at(index)), chunk);
    EXPECT_EQ(raw(split->at(index - first)), chunk);
  }

  const auto reloaded = load(bytes);
  ASSERT_TRUE(reloaded);
  const ulno_test::model::State model(lh.history());
  EXPECT_EQ(text_of(*reloaded), model.text(random_history::kText));
  EXPECT_EQ(text_of(*reloaded), text_of(doc));
  EXPECT_EQ(values_of(*reloaded), values_of(doc));
  EXPECT_EQ(reloaded->get_heads(), doc.get_heads());
}

TEST(LocalCommit, ThreeWritersAgreeOnRandomEdits) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(ulno::base::concat("seed ", std::to_string(seed)));
    const history::History h0 =
        random_history::generate({.seed = seed, .actors = 3, .changes = 12, .max_steps = 3});
    auto doc = load(saved(h0));
    ASSERT_TRUE(doc);
    LocalHistory lh(h0);
    Editor ed(seed);
    std::vector<std::pair<std::size_t, ChunkBytes>> committed;
    for (int round = 0; round < 3; ++round) {
      TransactionInner tx(doc->transaction_args(std::nullopt));
      ed.edit(*doc, tx, 1 + ed.below(8));
      if (auto c = commit(*doc, std::move(tx), lh))
        committed.emplace_back(lh.history().changes.size() - 1, std::move(*c));
    }
    ASSERT_FALSE(committed.empty());
    expect_writers_agree(*doc, lh, committed);
  }
}

TEST(LocalCommit, OnConcurrentHeadsDependsOnBothAndLoadsBack) {
  // AA and BB each set a key, concurrently; BB's change holds more ops.
  history::History h{.actors = {{0xaa}, {0xbb}}};
  h.changes.push_back(
      {.actor = 0,
       .ops = {{.key = history::Key::map("text"), .action = history::Action::MakeText},
               {.key = history::Key::map("meta"), .action = history::Action::MakeMap}}});
  h.changes.push_back(
      {.actor = 0,
       .seq = 2,
       .start_op = 3,
       .deps = {0},
       .ops = {{.key = history::Key::map("a"), .value = {history::Scalar::Int{1}}}}});
  h.changes.push_back({.actor = 1, .start_op = 3, .deps = {0}});
  for (int i = 0; i < 4; ++i) {
    h.changes.back().ops.push_back(
        {.key = history::Key::map("b"), .value = {history::Scalar::Int{i}}});
    if (i > 0) h.changes.back().ops.back().pred = {{2u + static_cast<std::uint64_t>(i), 1}};
  }
  auto doc = load(saved(h));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->get_heads().size(), 2u);
  LocalHistory lh(h);
  TransactionInner tx(doc->transaction_args(std::nullopt));
  EXPECT_EQ(tx.start_op(), 7u);  // BB's last op is 6
  Editor ed(7);
  ed.edit(*doc, tx, 6);
  const auto c = commit(*doc, std::move(tx), lh);
  ASSERT_TRUE(c);
  const auto& deps = lh.history().changes.back().deps;
  EXPECT_EQ(deps.size(), 2u);
  EXPECT_TRUE(std::ranges::is_sorted(
      deps, [&](std::size_t a, std::size_t b) { return lh.hashes()[a] < lh.hashes()[b]; }));
  expect_writers_agree(*doc, lh, {{lh.history().changes.size() - 1, *c}});
}

TEST(LocalCommit, AboveEveryCounterWhenAHeadCountsBelowItsDependency) {
  // AA sets "x" at counter 5; BB, depending on it, sets "y" at counter 1
  // (a change chunk may start below its dependencies). A local put at "x"
  // on the current state overwrites AA's, so it counts above 5.
  using history::Key;
  history::History h{.actors = {{0xaa}, {0xbb}}};
  h.changes.push_back({.actor = 0});
  for (int i = 0; i < 4; ++i)
    h.changes.back().ops.push_back({.key = Key::map("pad"), .value = {history::Scalar::Int{i}}});
  h.changes.back().ops.push_back({.key = Key::map("x"), .value = {history::Scalar::Int{1}}});
  h.changes.push_back({.actor = 1,
                       .deps = {0},
                       .ops = {{.key = Key::map("y"), .value = {history::Scalar::Int{2}}}}});
  history::History first = h;
  first.changes.pop_back();
  ChunkBytes bytes = saved(first);
  const ChunkBytes later = history::write(h).change_chunks.at(1);
  bytes.insert(bytes.end(), later.begin(), later.end());
  auto doc = load(bytes);
  ASSERT_TRUE(doc);
  const auto x = [&](const Ambrel& d) {
    auto v = d.get_for(exid::ExId::root(), types::Prop("x"), std::nullopt);
    return !v ? std::string("error") : !*v ? std::string("none") : (*v)->first.debug();
  };
  const std::string before = x(*doc);
  TransactionInner tx(doc->transaction_args(std::nullopt));
  EXPECT_GT(tx.start_op(), 5u);
  patches::patch_log::PatchLog log(false);
  ASSERT_TRUE(tx.local_op(*doc, log, types::ObjId::root(), types::ObjType::Map, "x",
                          OpType{OpType::Put{VScalar{VScalar::Int{7}}}}));
  auto c = std::move(tx).commit_change(*doc, std::nullopt, std::nullopt);
  ASSERT_TRUE(c);
  const std::string after = x(*doc);
  EXPECT_NE(after, before);
  bytes.insert(bytes.end(), c->raw_bytes().begin(), c->raw_bytes().end());
  const auto reloaded = load(bytes);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(x(*reloaded), after);
}

TEST(LocalCommit, OnPastHeadsPlacesNewOpsInIdOrder) {
  // AA makes the text and sets "x"; BB then overwrites "x" and types "b"
  // with counters above those a transaction on AA's change starts from.
  using history::Key;
  history::History h{.actors = {{0xaa}, {0xbb}}};
  h.changes.push_back(
      {.actor = 0,
       .ops = {
           {.key = Key::map("text"), .action = history::Action::MakeText},
           {.key = Key::map("meta"), .action = history::Action::MakeMap},
           {.obj = history::Id{2, 0}, .key = Key::map("x"), .value = {history::Scalar::Int{1}}}}});
  h.changes.push_back({.actor = 1, .start_op = 4, .deps = {0}});
  for (int i = 0; i < 3; ++i)
    h.changes.back().ops.push_back({.key = Key::map("pad"), .value = {history::Scalar::Int{i}}});
  h.changes.back().ops.push_back({.obj = history::Id{2, 0},
                                  .key = Key::map("x"),
                                  .value = {history::Scalar::Int{2}},
                                  .pred = {{3, 0}}});
  h.changes.back().ops.push_back({.obj = history::Id{1, 0},
                                  .key = Key::head(),
                                  .insert = true,
                                  .value = ulno_test::doc::str("b")});
  auto doc = load(saved(h));
  ASSERT_TRUE(doc);
  LocalHistory lh(h);
  const types::ChangeHash past{lh.hashes().at(0)};
  TransactionInner tx(doc->transaction_args(std::span(&past, 1)));
  ASSERT_EQ(tx.start_op(), 4u);
  patches::patch_log::PatchLog log(false);
  const auto text = doc->exid_to_obj(at_root(*doc, "text"));
  const auto meta = doc->exid_to_obj(at_root(*doc, "meta"));
  ASSERT_TRUE(tx.inner_splice(*doc, log, {"a", 0, 0, text->first, text->second}));
  ASSERT_TRUE(tx.local_op(*doc, log, meta->first, meta->second, "x",
                          OpType{OpType::Put{VScalar{VScalar::Int{5}}}}));
  const auto c = commit(*doc, std::move(tx), lh);
  ASSERT_TRUE(c);
  // BB's ops have the greater ids: its "b" comes first and its 2 wins.
  EXPECT_EQ(text_of(*doc), "ba");
  expect_writers_agree(*doc, lh, {{lh.history().changes.size() - 1, *c}});
}

TEST(LocalCommit, OnPastHeadsStartsAfterThoseHeadsAndLoadsBack) {
  const history::History h0 =
      random_history::generate({.seed = 5, .actors = 2, .changes = 6, .max_steps = 3});
  auto doc = load(saved(h0));
  ASSERT_TRUE(doc);
  LocalHistory lh(h0);
  Editor ed(5);
  std::vector<std::pair<std::size_t, ChunkBytes>> committed;
  // The own actor commits on the current state first, so that the past
  // state does not cover its change and a derived actor writes the next.
  const auto record = [&](std::optional<ChunkBytes> c) {
    ASSERT_TRUE(c);
    committed.emplace_back(lh.history().changes.size() - 1, std::move(*c));
  };
  {
    TransactionInner tx(doc->transaction_args(std::nullopt));
    ed.edit(*doc, tx, 4);
    record(commit(*doc, std::move(tx), lh));
  }
  const std::size_t own_actors = doc->op_set().actors().size();
  for (std::size_t at : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(ulno::base::concat("on the heads of change ", std::to_string(at)));
    const types::ChangeHash past{lh.hashes().at(at)};
    TransactionInner tx(doc->transaction_args(std::span(&past, 1)));
    const std::uint64_t max_op = h0.changes[at].start_op + h0.changes[at].ops.size() - 1;
    EXPECT_EQ(tx.start_op(), max_op + 1);
    EXPECT_EQ(tx.seq(), 1u);
    ed.edit(*doc, tx, 5);
    record(commit(*doc, std::move(tx), lh));
  }
  EXPECT_GT(doc->op_set().actors().size(), own_actors);
  expect_writers_agree(*doc, lh, committed);
}

}  // namespace ambrel_local_commit_test
}  // namespace ambrel::transaction::inner
