// Writing a change chunk.
#include "ambrel/op_set2/change/chunk_writer.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "ambrel/storage/chunk/header.hpp"
#include "base/bytes.hpp"
#include "base/invariant.hpp"

namespace ambrel::op_set2::change {

namespace {

namespace chunk = storage::chunk;

// The longest LEB128 number, and the longest column list (a count and
// fourteen words and lengths).
constexpr std::size_t kLeb = 10;
// That is 10 + 14 × 2 × 10 = 290 bytes, so a column list of up to fourteen columns always fits in
// the room reserved for it.
constexpr std::size_t kColumnList = kLeb + 14 * 2 * kLeb;

}  // namespace

// Hands out `n` bytes from the current shared block. When there is no block, or it has fewer than
// `n` bytes left, a fresh block of max(n, block_min) bytes replaces it. Spans handed out earlier
// stay valid only while some owner holds their old block, which is why each drafted chunk keeps
// `buf.block` as its owner.
std::span<std::uint8_t> ChunkBuffers::take(std::size_t n) {
  if (!block || block_size - block_used < n) {
    block_size = std::max(n, block_min);
    block = std::make_shared_for_overwrite<std::uint8_t[]>(block_size);
    block_used = 0;
  }
  const std::span<std::uint8_t> out(block.get() + block_used, n);
  block_used += n;
  return out;
}

// Lays out the change body in `buf.body`, builds a header for its actual length, and copies header
// plus body into one span taken from the shared block. The dependency hashes are written as zeroed
// 32-byte slots whose offset is recorded, so they can be patched in once the hashes are known.
void draft_bytes(const ChunkFields& f, std::size_t dep_count, ChunkBuffers& buf, ChunkDraft& d) {
  const std::span<const ActorId> actors = f.mapper.actors();
  ULNO_ASSERT(f.author < actors.size(), "index out of bounds: author index past the table");
  ULNO_ASSERT(f.start_op != 0, "assertion failed: a change starts at op 1 or later");
  std::vector<std::uint8_t>& body = buf.body;
  const std::span<const std::uint64_t> others = f.mapper.order();
  const std::size_t deps_bytes = 32 * dep_count;
  // Room for every field at its longest, then written in place.
  std::size_t room = 6 * kLeb + deps_bytes + actors[f.author].bytes().size() + f.message.size() +
                     kColumnList + buf.data.size() + f.extra.size();
  // Each other actor needs a length prefix plus its id bytes.
  for (const std::uint64_t a : others)
    room += kLeb + actors[static_cast<std::size_t>(a)].bytes().size();
  // An upper bound. The bytes actually written, `body_size`, may be fewer, and the tail of `body`
  // is then simply not copied.
  body.resize(room);
  std::uint8_t* p = body.data();
  // Skips memcpy for an empty span, whose data pointer may be null.
  const auto put = [&p](std::span<const std::uint8_t> b) {
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    p += b.size();
  };
  p = ulno::base::put_uleb128(p, dep_count);
  const auto deps_at = static_cast<std::size_t>(p - body.data());
  // These zeros are placeholders, later overwritten by put_deps or seal_hash.
  std::memset(p, 0, deps_bytes);
  p += deps_bytes;
  p = put_length_prefixed(p, actors[f.author]);
  p = ulno::base::put_uleb128(p, f.seq);
  p = ulno::base::put_uleb128(p, f.start_op);
  p = ulno::base::put_sleb128(p, f.timestamp);
  p = ulno::base::put_uleb128(p, f.message.size());
  put(std::span(reinterpret_cast<const std::uint8_t*>(f.message.data()), f.message.size()));
  p = ulno::base::put_uleb128(p, others.size());
  for (const std::uint64_t a : others)
    p = put_length_prefixed(p, actors[static_cast<std::size_t>(a)]);
  p = f.cols.put_column_list(p);
  // The op and extra offsets are relative to the body here and are shifted by the header size
  // below.
  const auto ops_at = static_cast<std::size_t>(p - body.data());
  put(buf.data);
  const auto extra_at = static_cast<std::size_t>(p - body.data());
  put(f.extra);
  const auto body_size = static_cast<std::size_t>(p - body.data());

  storage::change::Change::Written& w = d.w;
  w.header = chunk::Header{};
  w.header.chunk_type = chunk::ChunkType::Change;
  w.header.data_len = body_size;
  // For example, a 200-byte body needs a 2-byte LEB128 length, so the header is 11 bytes.
  w.header.header_size = 9 + ulno::base::uleb128_size(body_size);
  buf.head.clear();
  w.header.write(buf.head);
  const auto header_size = static_cast<std::size_t>(w.header.header_size);
  d.chunk = buf.take(header_size + body_size);
  std::memcpy(d.chunk.data(), buf.head.data(), header_size);
  std::memcpy(d.chunk.data() + header_size, body.data(), body_size);
  // From here on, offsets are absolute within the chunk, header included.
  d.deps_at = header_size + deps_at;
  d.dep_count = dep_count;
  w.chunk = d.chunk;
  w.owner = buf.block;
  w.ops_range = storage::parse::Range{header_size + ops_at, header_size + extra_at};
  w.extra_range = storage::parse::Range{header_size + extra_at, header_size + body_size};
}

// Also fills the parsed fields of the written change, so a Change can be made from it without
// parsing the bytes again.
void draft_chunk(const ChunkFields& f, std::size_t dep_count, ChunkBuffers& buf, ChunkDraft& d) {
  draft_bytes(f, dep_count, buf, d);
  const std::span<const ActorId> actors = f.mapper.actors();
  const std::span<const std::uint64_t> others = f.mapper.order();
  storage::change::Change::Written& w = d.w;
  w.actor = actors[f.author];
  w.other_actors.clear();
  w.other_actors.reserve(others.size());
  f.mapper.other_actor_ids(w.other_actors);
  w.seq = f.seq;
  w.start_op = f.start_op;
  w.timestamp = f.timestamp;
  // An empty message reads back as none, as the change parser gives it.
  if (f.message.empty()) {
    w.message.reset();
  } else {
    w.message = std::string(f.message);
  }
  w.ops_meta = storage::change::PackedOpsColumns(f.cols);
  w.num_ops = f.op_count;
}

namespace {

// The dependency hashes written into the drafted chunk.
void put_deps(ChunkDraft& d, std::span<const ambrel::types::ChangeHash> deps) {
  ULNO_ASSERT(deps.size() == d.dep_count,
              "a change is sealed with the dependencies it was drafted for");
  std::uint8_t* at = d.chunk.data() + d.deps_at;
  for (const ambrel::types::ChangeHash& h : deps) {
    std::memcpy(at, h.bytes.data(), h.bytes.size());
    at += h.bytes.size();
  }
}

}  // namespace

// Fills the dependency slots from `hashes`, taken by index, and returns the hash of the chunk.
// Unlike seal_chunk, it sets neither the header's checksum nor the change's deps.
ambrel::types::ChangeHash seal_hash(ChunkDraft& d, std::span<const std::size_t> deps,
                                    std::span<const ambrel::types::ChangeHash> hashes) {
  ULNO_ASSERT(deps.size() == d.dep_count,
              "a change is sealed with the dependencies it was drafted for");
  std::uint8_t* at = d.chunk.data() + d.deps_at;
  for (const std::size_t i : deps) {
    ULNO_ASSERT(i < hashes.size(), "index out of bounds: a dependency not yet hashed");
    std::memcpy(at, hashes[i].bytes.data(), 32);
    at += 32;
  }
  ambrel::types::ChangeHash out;
  out.bytes = chunk::hash_stored(d.chunk, d.w.header);
  return out;
}

storage::change::Change seal_chunk(ChunkDraft&& d, storage::change::Deps deps) {
  put_deps(d, deps);
  chunk::Header& header = d.w.header;
  // The hash covers the dependency bytes, so it can only be taken after put_deps. The checksum
  // derived from it is then copied right after the magic bytes, over the value the header was
  // first written with.
  chunk::set_hash_stored(d.chunk, header);
  header.checksum = chunk::CheckSum::of(header.hash);
  std::memcpy(d.chunk.data() + chunk::kMagic.size(), header.checksum.bytes.data(),
              header.checksum.bytes.size());
  d.w.deps = std::move(deps);
  return storage::change::Change::from_written(std::move(d.w));
}

// The draft is sized for `deps.size()` slots, which is the count that seal_chunk's assertion
// checks against.
storage::change::Change write_chunk(const ChunkFields& f, storage::change::Deps deps,
                                    ChunkBuffers& buf) {
  ChunkDraft d;
  draft_chunk(f, deps.size(), buf, d);
  return seal_chunk(std::move(d), std::move(deps));
}

}  // namespace ambrel::op_set2::change
