// Histories of real editing: a recorded trace of two people writing at once,
// replayed with the test writer, loads to the text its recording ended
// with, by both saved forms; small concurrent traces replay to the text
// their writers saw merged, and malformed ones are refused with a message;
// and the seeded real-shaped writing has the share of deletes, backspaces,
// selections and jumps it promises, and loads to the text it tracked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ambrel/document/auto_commit.hpp"
#include "checks/editing_traces.hpp"
#include "support/editing_trace.hpp"
#include "support/history_writer.hpp"
#include "support/writing_history.hpp"

namespace ambrel {
namespace ambrel_editing_traces_test {

namespace history = ulno_test::history;
namespace trace = ulno_test::trace;
using ulno_test::ChunkBytes;

// The text at the root key "text" of the loaded bytes, or the error.
std::string text_of(const ChunkBytes& saved) {
  auto doc = AutoCommit::load(saved);
  if (!doc) return "load failed: " + doc.error().message();
  const auto at = doc->get(exid::ExId::root(), "text");
  if (!at || !*at) return "no text";
  auto text = doc->document().text_for((*at)->second, doc->get_scope(std::nullopt));
  return text ? *text : "text_for failed: " + text.error().message();
}

ChunkBytes document_of(const history::Written& w) {
  return ulno_test::doc::document_chunk(w.document);
}

ChunkBytes changes_of(const history::Written& w) {
  ChunkBytes out;
  for (const ChunkBytes& c : w.change_chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

TEST(EditingTraces, TheTwoWriterTraceLoadsToItsEndContent) {
  const trace::Trace t = ulno_test::must_read_trace();
  ASSERT_EQ(t.agents, 2u);
  ASSERT_EQ(t.txns.size(), 26'078u);
  auto h = trace::replay(t);
  ASSERT_TRUE(h) << h.error();
  ASSERT_EQ(h->changes.size(), t.txns.size());
  const history::Written w = history::write(*h);
  EXPECT_EQ(text_of(document_of(w)), t.end_content) << "as one document chunk";
  EXPECT_EQ(text_of(changes_of(w)), t.end_content) << "as change chunks";
}

// A trace of the given transactions (JSON objects) by two writers.
std::string trace_json(const std::string& end, const std::vector<std::string>& txns) {
  std::string out = R"({"kind":"concurrent","numAgents":2,"endContent":")" + end + R"(","txns":[)";
  for (std::size_t i = 0; i < txns.size(); ++i) out += (i ? "," : "") + txns[i];
  return out + "]}";
}

std::string txn(const std::string& parents, int agent, const std::string& patches) {
  return R"({"parents":)" + parents + R"(,"numChildren":0,"agent":)" + std::to_string(agent) +
         R"(,"time":"1970-01-01T00:00:00+00:00","patches":)" + patches + "}";
}

TEST(EditingTraces, ConcurrentEditsReplayAsTheirWritersSawThem) {
  struct Case {
    const char* name;
    std::vector<std::string> txns;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Both type after "b" at once: the greater id (writer 1's, same
      // counter) comes first; the merge then types at the start.
      {"concurrent inserts at one place",
       {txn("[]", 0, R"([[0,0,"ab"]])"), txn("[0]", 0, R"([[2,0,"X"]])"),
        txn("[0]", 1, R"([[2,0,"Y"]])"), txn("[1,2]", 0, R"([[0,0,">"]])")},
       ">abYX"},
      // Both delete the "b"; one types "Z" in its place; the merge deletes
      // the "c" it sees third.
      {"concurrent deletes of one character",
       {txn("[]", 0, R"([[0,0,"abc"]])"), txn("[0]", 0, R"([[1,1,""]])"),
        txn("[0]", 1, R"([[1,1,"Z"]])"), txn("[2,1]", 1, R"([[2,1,""]])")},
       "aZ"},
      // Each writer's positions count only what it has seen.
      {"positions in each writer's view",
       {txn("[]", 0, R"([[0,0,"hello"]])"), txn("[0]", 1, R"([[5,0," world"]])"),
        txn("[0]", 0, R"([[0,1,"J"]])"), txn("[1,2]", 0, R"([[11,0,"!"]])")},
       "Jello world!"},
      // Several patches in one transaction apply in order; code points, not
      // bytes, are counted.
      {"patches in order, code points",
       {txn("[]", 0, R"([[0,0,"héllo"],[1,1,"e"],[5,0,"✓"]])"),
        txn("[0]", 1, R"([[5,1,"!"],[0,0,"¡"]])")},
       "¡hello!"},
  };
  for (const Case& c : cases) {
    auto t = trace::parse(trace_json(c.text, c.txns));
    ASSERT_TRUE(t) << c.name << ": " << t.error();
    auto h = trace::replay(*t);
    ASSERT_TRUE(h) << c.name << ": " << h.error();
    const history::Written w = history::write(*h);
    EXPECT_EQ(text_of(document_of(w)), c.text) << c.name;
    EXPECT_EQ(text_of(changes_of(w)), c.text) << c.name;
  }
}

TEST(EditingTraces, MalformedTracesAreRefusedWithAMessage) {
  struct Case {
    const char* name;
    std::string json;
    std::string message;  // a part of the message
  };
  const std::string first = txn("[]", 0, R"([[0,0,"ab"]])");
  const std::vector<Case> cases = {
      {"not JSON", "{\"kind\":", "not JSON"},
      {"no transactions", R"({"numAgents":2,"endContent":""})", "missing"},
      {"writer out of range", trace_json("", {txn("[]", 2, "[]")}), "bad agent"},
      {"parent not earlier", trace_json("", {first, txn("[1]", 0, "[]")}), "bad parent"},
      {"a patch not a triple", trace_json("", {txn("[]", 0, "[[0,0]]")}), "patch"},
      {"insert past the end", trace_json("", {txn("[]", 0, R"([[1,0,"x"]])")}), "past the end"},
      {"delete past the end", trace_json("", {first, txn("[0]", 1, "[[1,2,\"\"]]")}),
       "past the end"},
      {"second transaction without parents", trace_json("", {first, txn("[]", 1, "[]")}),
       "no parents"},
      {"a writer's transactions not in a chain",
       trace_json("", {first, txn("[0]", 0, "[]"), txn("[0]", 0, "[]")}), "previous"},
  };
  for (const Case& c : cases) {
    auto t = trace::parse(c.json);
    std::string error = t ? std::string() : t.error();
    if (t) {
      auto h = trace::replay(*t);
      if (!h) error = h.error();
    }
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  auto missing = trace::read(trace::path("no such trace.json.gz"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot open"), std::string::npos) << missing.error();
}

TEST(EditingTraces, RealShapedWritingHasItsShapeAndLoadsToItsText) {
  struct Case {
    std::size_t keystrokes;
    std::uint64_t seed;
  };
  for (const Case c : {Case{3'000, 1}, Case{20'000, 2}, Case{20'000, 3}}) {
    SCOPED_TRACE(testing::Message() << c.keystrokes << " keystrokes, seed " << c.seed);
    const ulno_test::Writing w = ulno_test::real_shaped_writing(c.keystrokes, c.seed);
    ASSERT_EQ(w.history.changes.size(), c.keystrokes + 1);
    EXPECT_EQ(w.typed + w.backspaces + w.selections, c.keystrokes);
    const double deletes =
        static_cast<double>(w.backspaces + w.selections) / static_cast<double>(c.keystrokes);
    EXPECT_GT(deletes, 0.2);
    EXPECT_LT(deletes, 0.3);
    EXPECT_GT(w.selections, 0u);
    EXPECT_GT(w.backspaces, 5 * w.selections);
    // Every few hundred keystrokes.
    EXPECT_GE(w.jumps, c.keystrokes / 700);
    EXPECT_LE(w.jumps, c.keystrokes / 150);
    const history::Written written = history::write(w.history);
    EXPECT_EQ(text_of(document_of(written)), w.text);
    // The same seed, the same history.
    EXPECT_EQ(history::write(ulno_test::real_shaped_writing(c.keystrokes, c.seed).history).heads,
              written.heads);
  }
}

}  // namespace ambrel_editing_traces_test
}  // namespace ambrel
