// Bundle chunk writer for tests.
#include "support/bundle_chunk.hpp"

#include <algorithm>
#include <string_view>

#include "base/bytes.hpp"
#include "support/column_cells.hpp"
#include "support/op_cells.hpp"

namespace ulno_test::bundle {

namespace {

void uleb(ChunkBytes& out, std::uint64_t v) {
  ulno::base::append_uleb128(out, v);
}

// All the (word, length) pairs come before any column data. A reader can therefore compute each
// column's offset from this list alone.
void column_list(ChunkBytes& out, const std::vector<Column>& cols) {
  uleb(out, cols.size());
  for (const Column& c : cols) {
    uleb(out, c.word);
    uleb(out, c.bytes.size());
  }
}

// Column data is written in the same order as the list, with no separators.
void column_data(ChunkBytes& out, const std::vector<Column>& cols) {
  for (const Column& c : cols) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
}

}  // namespace

// The body layout: dependency count then raw hashes; actor count then length-prefixed actor ids;
// change-column list and data; op-column list and data. The trailing bytes are appended unframed,
// so a test can add bytes past the parsed end.
ChunkBytes bundle_body(const Bundle& b) {
  ChunkBytes out;
  uleb(out, b.deps.size());
  for (const Hash& h : b.deps) out.insert(out.end(), h.begin(), h.end());
  uleb(out, b.actors.size());
  for (const ChunkBytes& a : b.actors) {
    uleb(out, a.size());
    out.insert(out.end(), a.begin(), a.end());
  }
  column_list(out, b.change_columns);
  column_data(out, b.change_columns);
  column_list(out, b.op_columns);
  column_data(out, b.op_columns);
  out.insert(out.end(), b.trailing.begin(), b.trailing.end());
  return out;
}

ChunkBytes bundle_chunk(const Bundle& b) {
  return chunk(3, bundle_body(b));
}

// Builds a bundle from changes [first, last) of the history with its actors sorted. The hashes of
// changes outside the range come from writing the given history.
Bundle bundle_of(const history::History& given, std::size_t first, std::size_t last) {
  using namespace cells;
  const history::History h = history::sorted_actors(given);
  const history::Written written = history::write(given);
  // Out-of-range bounds are clamped, not rejected. For example, first 5 and last 3 on a ten-change
  // history become first 3 and last 3, so n is 0 and the bundle is empty.
  last = std::min(last, h.changes.size());
  first = std::min(first, last);
  const std::size_t n = last - first;

  Bundle b;
  b.actors = h.actors;
  Cells<ActorIdx> author;
  Cells<std::int64_t> seq, start_op, max_op, time, deps;
  Cells<std::string_view> message;
  Cells<std::uint64_t> dep_count, extra_len;
  ChunkBytes extra;
  history::OpCells ops;
  const auto actor = [](std::uint32_t a) { return ActorIdx{a}; };
  for (std::size_t i = first; i < last; ++i) {
    const history::Change& c = h.changes[i];
    author.push_back(ActorIdx{c.actor});
    seq.push_back(static_cast<std::int64_t>(c.seq));
    start_op.push_back(static_cast<std::int64_t>(c.start_op));
    // max_op is the last op number the change covers: start_op plus its op count, minus one.
    max_op.push_back(static_cast<std::int64_t>(c.start_op + c.ops.size() - 1));
    time.push_back(c.time);
    message.push_back(c.message ? std::optional<std::string_view>(*c.message) : std::nullopt);
    dep_count.push_back(c.deps.size());
    // A dependency inside the range is encoded as its offset from first. One before the range is
    // looked up by hash, added to b.deps once in first-seen order, and encoded as n plus its
    // position there. With n = 4, the second distinct outside hash encodes as 5.
    for (std::size_t d : c.deps) {
      if (d >= first) {
        deps.push_back(static_cast<std::int64_t>(d - first));
        continue;
      }
      // at() throws if a dependency index has no written hash.
      const Hash& hash = written.hashes.at(d);
      auto at = std::find(b.deps.begin(), b.deps.end(), hash);
      if (at == b.deps.end()) at = b.deps.insert(at, hash);
      deps.push_back(static_cast<std::int64_t>(n + static_cast<std::size_t>(at - b.deps.begin())));
    }
    extra_len.push_back(c.extra.size());
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    // Each op is added with the id it has within its change. The lambda wraps the actor number as
    // an ActorIdx.
    for (std::size_t j = 0; j < c.ops.size(); ++j) ops.push(c.ops[j], history::op_id(c, j), actor);
  }
  std::vector<Column>& cc = b.change_columns;
  // The change columns are appended in ascending word order.
  add<ActorCol>(cc, 0x01, author);
  add<DeltaCol>(cc, 0x03, seq);
  add<DeltaCol>(cc, 0x13, start_op);
  add<DeltaCol>(cc, 0x23, max_op);
  add<DeltaCol>(cc, 0x33, time);
  add<StrCol>(cc, 0x45, message);
  add<UintCol>(cc, 0x50, dep_count);
  add<DeltaCol>(cc, 0x53, deps);
  add<UintCol>(cc, 0x60, extra_len);
  // The extra-bytes data column is added only when some change in the range carries extra bytes.
  if (!extra.empty()) cc.push_back(Column{0x67, std::move(extra)});
  b.op_columns = history::op_columns(ops, true);
  return b;
}

// Returns the bytes of the first column with that word. An absent column and an empty one both
// give empty bytes.
ChunkBytes column(const std::vector<Column>& cols, std::uint32_t word) {
  for (const Column& c : cols) {
    if (c.word == word) return c.bytes;
  }
  return {};
}

}  // namespace ulno_test::bundle
