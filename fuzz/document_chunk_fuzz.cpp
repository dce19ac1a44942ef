// Fuzzes parsing saved CRDT chunks through Chunk::parse, with the document
// chunk parser (deflated columns inflated) as the main target.
//
// The first input byte chooses the form of the rest:
//   odd        the rest is a sequence of chunks of any type, read one after
//              the other (at most kMaxChunks)
//   even, bit 1 clear   the rest is one document chunk body, bit 1 set one
//              bundle chunk body: a chunk header of that type with the right
//              length is put before it (so mutations of the body are not
//              lost to a length that no longer fits)
// A parsed document must hold together: its data ranges lie inside its
// bytes and its column ranges inside their data, no column keeps a deflate
// flag, the operation columns kept are known, non-empty columns, head
// indexes are absent or one per head, a borrowed document borrows the
// chunk's own bytes, and the same chunk parses the same way twice. Its
// change columns load into a change graph or fail with an error, and a
// loaded graph yields one record per change. A change
// (plain or inflated from a compressed chunk) is verified, which the load
// budget keeps short. A bundle's ranges lie inside its bytes; it is
// verified (the load budget keeps that short too), an owned copy verifies
// alike, and a verified bundle hands out one change per change row and
// operations whose actor indexes name its actors. Any failure must be an
// error value with a text: no crash, no exit, no sanitizer report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ambrel/changes/change_graph/cols.hpp"
#include "ambrel/storage_format/op_set2/columns/layout.hpp"
#include "ambrel/storage_format/storage/chunk.hpp"
#include "support/fuzz_require.hpp"

namespace {

using namespace ambrel::storage;
using parse::Bytes;
using ulno_test::require;

constexpr int kMaxChunks = 8;

bool inside(parse::Range r, std::uint64_t len) {
  return r.start <= r.end && r.end <= len;
}

void check_columns(const columns::raw_column::RawColumns& cols, std::uint64_t data_len) {
  require(cols.compression() == columns::raw_column::Compression::Uncompressed);
  for (const auto& c : cols) {
    require(!c.spec.deflate());
    require(inside(c.data, data_len));
  }
}

void check_change_graph(const document::Document& d) {
  auto g = ambrel::change_graph::ChangeGraphCols::load(d);
  if (!g) {
    require(!g.error().message().empty());
    return;
  }
  std::size_t n = 0;
  auto it = g->iter();
  while (auto r = it.next()) {
    require(r->max_op == g->graph().max_ops()[n]);
    for (std::size_t dep : r->deps) require(dep < g->len());
    ++n;
  }
  require(n == g->len());
}

void check_document(const document::Document& d, Bytes chunk) {
  const Bytes bytes = d.bytes();
  require(inside(d.op_data_range(), bytes.size()));
  require(inside(d.change_data_range(), bytes.size()));
  require(d.change_data_range().end <= d.op_data_range().start);
  check_columns(d.op_columns(), d.op_data().size());
  check_columns(d.change_columns(), d.change_data().size());
  for (const auto& c : d.op_columns()) {
    require(!c.data.empty());
    require(ambrel::op_set2::columns::op_column(c.spec.word()).has_value());
  }
  require(d.head_indexes().empty() || d.head_indexes().size() == d.heads().size());
  if (d.rebuilt()) {
    require(std::equal(bytes.begin(), bytes.begin() + d.header().header_size, chunk.begin()));
  } else {
    require(bytes.data() == chunk.data() && bytes.size() == chunk.size());
  }
  check_change_graph(d);
}

void check_change(const change::Change& c) {
  require(c.ops_range().end <= c.bytes().size());
  require(c.extra_range().end == c.bytes().size());
  std::uint64_t counted = 0;
  auto v = change::Change(c).verify_ops(counted);
  if (v) {
    require(v->num_ops() == counted);
  } else {
    require(!v.error().message().empty());
  }
}

void check_bundle(const bundle::UnverifiedBundle& b, Bytes chunk) {
  const Bytes bytes = b.bytes();
  require(bytes.data() == chunk.data() && bytes.size() == chunk.size());
  require(inside(b.change_data_range(), bytes.size()));
  require(inside(b.op_data_range(), bytes.size()));
  require(b.change_data_range().end <= b.op_data_range().start);
  for (const auto& c : b.change_columns()) require(inside(c.data, b.change_data().size()));
  for (const auto& c : b.op_columns()) require(inside(c.data, b.op_data().size()));
  auto v = bundle::UnverifiedBundle(b).verify();
  auto owned = bundle::UnverifiedBundle(b).into_owned().verify();
  require(v.has_value() == owned.has_value());
  if (!v) {
    require(!v.error().message().empty());
    require(v.error().debug() == owned.error().debug());
    return;
  }
  std::size_t rows = 0;
  for (const auto& c : v->changes()) {
    (void)c.to_change_meta();
    ++rows;
  }
  require(rows == owned->changes().size());
  const std::size_t actors = v->actors().size();
  auto ops = v->ops();
  auto owned_ops = owned->ops();
  while (auto op = ops.next()) {
    require(op->id.actor() < actors);
    auto other = owned_ops.next();
    require(other && other->id == op->id && other->obj == op->obj && other->key == op->key &&
            other->insert == op->insert && other->action == op->action &&
            other->value == op->value && other->mark_name == op->mark_name &&
            other->expand == op->expand && other->pred == op->pred);
  }
  require(!owned_ops.next());
}

void check_chunk(const chunk::Chunk& c, Bytes chunk_bytes) {
  if (const auto* d = c.document()) check_document(*d, chunk_bytes);
  if (const auto* ch = c.change()) check_change(*ch);
  if (const auto* z = c.compressed()) {
    require(z->compressed.data() == chunk_bytes.data());
    require(z->compressed.size() == chunk_bytes.size());
    check_change(z->change);
  }
  if (const auto* b = c.bundle()) check_bundle(*b, chunk_bytes);
  (void)c.checksum_valid();
}

// Parses the chunks of `in`, checking each; the same input read again gives
// the same outcome for the first chunk.
void read_chunks(parse::Input in) {
  for (int i = 0; i < kMaxChunks && !in.is_empty(); ++i) {
    auto r = chunk::Chunk::parse(in);
    if (!r) {
      require(r.error().is_incomplete() || !r.error().message().empty());
      if (i == 0) {
        auto again = chunk::Chunk::parse(in);
        require(!again && again.error().debug() == r.error().debug());
      }
      return;
    }
    const std::size_t used = static_cast<std::size_t>(r->rest.position() - in.position());
    require(used >= r->value.header().header_size || r->value.compressed());
    check_chunk(r->value, in.bytes().first(used));
    if (i == 0) {
      auto again = chunk::Chunk::parse(in);
      require(again && again->rest.position() == r->rest.position());
      require(again->value.header().hash == r->value.header().hash);
      if (const auto* d = r->value.document()) {
        const auto* d2 = again->value.document();
        require(d2 && std::ranges::equal(d->op_data(), d2->op_data()));
      }
    }
    in = r->rest.reset();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes rest(data + 1, size - 1);
  if ((data[0] & 1) != 0) {
    read_chunks(parse::Input(rest));
    return 0;
  }
  chunk::Header h;
  h.chunk_type = (data[0] & 2) != 0 ? chunk::ChunkType::Bundle : chunk::ChunkType::Document;
  h.data_len = rest.size();
  std::vector<std::uint8_t> whole;
  h.write(whole);
  whole.insert(whole.end(), rest.begin(), rest.end());
  read_chunks(parse::Input(whole));
  return 0;
}
