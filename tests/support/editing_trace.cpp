// Editing traces for tests and benchmarks: the gzipped JSON read with the
// project's JSON reader, then replayed over a small replicated list.
//
// The replay keeps every element ever inserted in one linked list in the
// order the engine gives them (an insert goes right after the element it
// follows, past the elements of greater id already there: with Lamport
// counters those are exactly the earlier inserts after the same element and
// their followers), and a view: the elements a given set of transactions
// shows, in order. A writer's transactions form a chain, so the set a
// transaction sees is a clock (per writer, how many of its transactions);
// most transactions follow the one before, whose view is kept, and the
// view is rebuilt from the list only when the clock differs.
#include "support/editing_trace.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "protocol/json_parser.hpp"

#ifndef ULNO_TRACES_DIR
#error "ULNO_TRACES_DIR must name the folder of the trace files"
#endif

namespace ulno_test::trace {

namespace {

namespace json = ulno_protocol::json;
using Parser = json::BasicJsonParser<json::SavedViewDialect>;
using Value = Parser::Value;

// Writers beyond this many make a trace this reader refuses: every
// transaction keeps a clock with one entry per writer.
constexpr std::int64_t kMaxAgents = 256;
// A decompressed trace larger than this is refused.
constexpr std::size_t kMaxJsonBytes = std::size_t{1} << 30;

std::unexpected<std::string> fail(std::string what) {
  return std::unexpected(std::move(what));
}

const Value* member(const Value::Object& o, std::string_view key) {
  for (const auto& m : o) {
    if (json::text_of(m.key) == key) return &m.value;
  }
  return nullptr;
}

// A number in [0, limit).
std::expected<std::uint64_t, std::string> count(const Value* v, std::uint64_t limit,
                                                std::string_view what) {
  const std::int64_t* n = v == nullptr ? nullptr : v->as_number();
  if (n == nullptr || *n < 0 || static_cast<std::uint64_t>(*n) >= limit) {
    return fail("trace: bad " + std::string(what));
  }
  return static_cast<std::uint64_t>(*n);
}

std::expected<Patch, std::string> patch_of(const Value& v) {
  const Value::Array* a = v.as_array();
  if (a == nullptr || a->size() != 3 || (*a)[2].as_string() == nullptr) {
    return fail("trace: a patch is not [position, deleted, inserted]");
  }
  constexpr auto kAny = std::numeric_limits<std::uint64_t>::max();
  auto position = count(&(*a)[0], kAny, "patch position");
  if (!position) return std::unexpected(position.error());
  auto deleted = count(&(*a)[1], kAny, "patch deletion");
  if (!deleted) return std::unexpected(deleted.error());
  return Patch{*position, *deleted, std::string(json::text_of(*(*a)[2].as_string()))};
}

std::expected<Txn, std::string> txn_of(const Value& v, std::size_t index, std::uint32_t agents) {
  const Value::Object* o = v.as_object();
  if (o == nullptr) return fail("trace: a transaction is not an object");
  Txn t;
  auto agent = count(member(*o, "agent"), agents, "agent");
  if (!agent) return std::unexpected(agent.error());
  t.agent = static_cast<std::uint32_t>(*agent);
  const Value* parents = member(*o, "parents");
  const Value* patches = member(*o, "patches");
  if (parents == nullptr || parents->as_array() == nullptr || patches == nullptr ||
      patches->as_array() == nullptr) {
    return fail("trace: a transaction lacks its parents or patches");
  }
  for (const Value& p : *parents->as_array()) {
    auto parent = count(&p, index, "parent (not an earlier transaction)");
    if (!parent) return std::unexpected(parent.error());
    t.parents.push_back(static_cast<std::size_t>(*parent));
  }
  for (const Value& p : *patches->as_array()) {
    auto patch = patch_of(p);
    if (!patch) return std::unexpected(patch.error());
    t.patches.push_back(std::move(*patch));
  }
  return t;
}

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// One inserted code point.
struct Elem {
  std::uint64_t counter = 0;
  std::uint32_t agent = 0;
  std::uint32_t next = kNone;  // the next element in list order
  std::uint64_t seq = 0;       // its transaction's number among its writer's
  // The transactions that deleted it: (writer, number among the writer's).
  std::vector<std::pair<std::uint32_t, std::uint64_t>> deleted_by{};
};

class Replayer {
 public:
  Replayer(const Trace& t, std::size_t n)
      : t_(t),
        n_(n),
        clocks_(n * t.agents, 0),
        top_(n, 0),
        seq_(t.agents, 0),
        view_clock_(t.agents, 0),
        elems_(1) {}

  std::expected<history::History, std::string> run() {
    history::History h;
    for (std::uint32_t a = 0; a < t_.agents; ++a) {
      ChunkBytes id(16, 0x5a);
      id[0] = static_cast<std::uint8_t>(a >> 8);
      id[1] = static_cast<std::uint8_t>(a & 0xff);
      h.actors.push_back(std::move(id));
    }
    for (std::size_t i = 0; i < n_; ++i) {
      auto c = step(i);
      if (!c) return std::unexpected(c.error());
      h.changes.push_back(std::move(*c));
    }
    return h;
  }

 private:
  std::span<std::uint64_t> clock(std::size_t i) {
    return std::span(clocks_).subspan(i * t_.agents, t_.agents);
  }

  static history::Id id(const Elem& e) { return history::Id{e.counter, e.agent}; }

  bool visible(const Elem& e, std::span<const std::uint64_t> at) const {
    if (e.seq > at[e.agent]) return false;
    return std::none_of(e.deleted_by.begin(), e.deleted_by.end(),
                        [&](const auto& d) { return d.second <= at[d.first]; });
  }

  void rebuild(std::span<const std::uint64_t> at) {
    view_.clear();
    for (std::uint32_t i = elems_[0].next; i != kNone; i = elems_[i].next) {
      if (visible(elems_[i], at)) view_.push_back(i);
    }
    view_clock_.assign(at.begin(), at.end());
  }

  // Places a new element after `origin` in list order; its index.
  std::uint32_t integrate(std::uint32_t origin, std::uint64_t counter, std::uint32_t agent,
                          std::uint64_t seq) {
    const auto greater = [&](const Elem& e) {
      return e.counter != counter ? e.counter > counter : e.agent > agent;
    };
    std::uint32_t prev = origin;
    std::uint32_t cur = elems_[origin].next;
    while (cur != kNone && greater(elems_[cur])) {
      prev = cur;
      cur = elems_[cur].next;
    }
    const auto index = static_cast<std::uint32_t>(elems_.size());
    elems_.push_back(Elem{.counter = counter, .agent = agent, .next = cur, .seq = seq});
    elems_[prev].next = index;
    return index;
  }

  std::expected<history::Change, std::string> step(std::size_t i) {
    const Txn& t = t_.txns[i];
    const std::string where = "trace: transaction " + std::to_string(i);
    if (t.agent >= t_.agents) return fail(where + ": writer out of range");
    std::vector<std::size_t> parents = t.parents;
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    if (parents.empty() && i != 0) return fail(where + ": no parents");
    const std::span<std::uint64_t> at = clock(i);
    std::uint64_t start = 1;
    for (const std::size_t p : parents) {
      if (p >= i) return fail(where + ": a parent not before it");
      const std::span<const std::uint64_t> pc = clock(p);
      for (std::uint32_t a = 0; a < t_.agents; ++a) at[a] = std::max(at[a], pc[a]);
      start = std::max(start, top_[p] + 1);
    }
    if (at[t.agent] != seq_[t.agent]) {
      return fail(where + ": does not follow its writer's previous transaction");
    }
    if (!std::equal(at.begin(), at.end(), view_clock_.begin())) rebuild(at);
    const std::uint64_t seq = ++seq_[t.agent];
    history::Change c{.actor = t.agent, .seq = seq, .start_op = start, .deps = parents};
    std::uint64_t next = start;
    if (i == 0) {
      text_ = history::Id{next++, t.agent};
      c.ops.push_back(
          history::Op{.key = history::Key::map("text"), .action = history::Action::MakeText});
    }
    for (const Patch& p : t.patches) {
      if (p.position > view_.size() || p.deleted > view_.size() - p.position) {
        return fail(where + ": a patch past the end of the text");
      }
      const auto pos = static_cast<std::ptrdiff_t>(p.position);
      const auto del = static_cast<std::ptrdiff_t>(p.deleted);
      for (std::ptrdiff_t k = pos; k < pos + del; ++k) {
        Elem& e = elems_[view_[static_cast<std::size_t>(k)]];
        c.ops.push_back(history::Op{.obj = text_,
                                    .key = history::Key::elem(id(e)),
                                    .action = history::Action::Delete,
                                    .pred = {id(e)}});
        e.deleted_by.emplace_back(t.agent, seq);
        ++next;
      }
      view_.erase(view_.begin() + pos, view_.begin() + pos + del);
      std::uint32_t origin = pos == 0 ? 0 : view_[static_cast<std::size_t>(pos - 1)];
      std::vector<std::uint32_t> added;
      for (std::size_t b = 0; b < p.inserted.size();) {
        std::size_t e = b + 1;  // the code point's end: the next byte that starts one
        while (e < p.inserted.size() && (static_cast<std::uint8_t>(p.inserted[e]) & 0xc0) == 0x80)
          ++e;
        if (elems_.size() >= kNone) return fail(where + ": too many code points");
        c.ops.push_back(history::Op{
            .obj = text_,
            .key = origin == 0 ? history::Key::head() : history::Key::elem(id(elems_[origin])),
            .insert = true,
            .value = doc::str(p.inserted.substr(b, e - b))});
        origin = integrate(origin, next++, t.agent, seq);
        added.push_back(origin);
        b = e;
      }
      view_.insert(view_.begin() + pos, added.begin(), added.end());
    }
    top_[i] = std::max(start, next) - 1;
    at[t.agent] = seq;
    view_clock_.assign(at.begin(), at.end());
    return c;
  }

  const Trace& t_;
  std::size_t n_;
  std::vector<std::uint64_t> clocks_;  // per transaction: the clock after it
  std::vector<std::uint64_t> top_;     // per transaction: the greatest op it and its past hold
  std::vector<std::uint64_t> seq_;     // per writer: its transactions so far
  std::vector<std::uint64_t> view_clock_;
  std::vector<std::uint32_t> view_;  // the elements shown at view_clock_, in order
  std::vector<Elem> elems_;          // [0] is the head
  history::Id text_{};
};

}  // namespace

std::string path(std::string_view file) {
  return std::string(ULNO_TRACES_DIR "/") + std::string(file);
}

std::expected<Trace, std::string> parse(std::string_view text) {
  Parser parser(json::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  auto v = parser.parse_value();
  if (!v) return fail("trace: not JSON of the accepted form");
  const Value::Object* top = v->as_object();
  if (top == nullptr) return fail("trace: not an object");
  Trace t;
  auto agents = count(member(*top, "numAgents"), kMaxAgents + 1, "numAgents");
  if (!agents) return std::unexpected(agents.error());
  t.agents = static_cast<std::uint32_t>(*agents);
  const Value* end = member(*top, "endContent");
  const Value* txns = member(*top, "txns");
  if (end == nullptr || end->as_string() == nullptr || txns == nullptr ||
      txns->as_array() == nullptr) {
    return fail("trace: endContent or txns missing");
  }
  t.end_content = std::string(json::text_of(*end->as_string()));
  for (const Value& x : *txns->as_array()) {
    auto txn = txn_of(x, t.txns.size(), t.agents);
    if (!txn) return std::unexpected(txn.error());
    t.txns.push_back(std::move(*txn));
  }
  return t;
}

std::expected<Trace, std::string> read(const std::string& gz_path) {
  gzFile f = gzopen(gz_path.c_str(), "rb");
  if (f == nullptr) return fail("trace: cannot open " + gz_path);
  std::string text;
  std::vector<char> buf(std::size_t{1} << 16);
  int n = 0;
  while ((n = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
    text.append(buf.data(), static_cast<std::size_t>(n));
    if (text.size() > kMaxJsonBytes) break;
  }
  gzclose(f);
  if (n < 0) return fail("trace: broken gzip in " + gz_path);
  if (text.size() > kMaxJsonBytes) return fail("trace: too large: " + gz_path);
  return parse(text);
}

std::expected<history::History, std::string> replay(const Trace& t, std::size_t txns) {
  return Replayer(t, std::min(txns, t.txns.size())).run();
}

}  // namespace ulno_test::trace
