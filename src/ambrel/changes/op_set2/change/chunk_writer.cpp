// Writing a change chunk.
#include "ambrel/changes/op_set2/change/chunk_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "ambrel/storage_format/storage/chunk/header.hpp"
#include "base/bytes.hpp"
#include "base/invariant.hpp"

namespace ambrel::op_set2::change {

namespace {

namespace chunk = storage::chunk;

using ulno::base::put_uleb128;
using ulno::base::uleb128_size;

// The longest column list: a count, and fourteen words and lengths.
constexpr std::size_t kColumnList = 1 + 14 * (2 + 10);

// An actor id as written: its length, then its bytes.
std::size_t length_prefixed_size(const ActorId& id) noexcept {
  // The written size of an id is its length's ULEB128 size plus its bytes. For example, a 16-byte
  // id takes 1 + 16 = 17 bytes.
  const std::size_t n = id.bytes().size();
  return uleb128_size(n) + n;
}

}  // namespace

std::span<std::uint8_t> ChunkBuffers::take(std::size_t n) {
  // A new block is made when there is none yet or the current one has fewer than n bytes left. For
  // example, with block_min 65536 and 65000 bytes used, a 1000-byte chunk gets a fresh 65536-byte
  // block. A chunk larger than block_min gets a block of exactly its size.
  if (!block || block_size - block_used < n) {
    block_size = std::max(n, block_min);
    // When drafts hold no reference, the old block is parked in `retired` under the current epoch,
    // so it stays alive while drafts still point into it.
    if (!drafts_own && block) {
      retired.reserve(retired.size() + 1);  // no block is lost if this throws
      retired.emplace_back(epoch, std::move(block));
    }
    // The block is left uninitialised; draft_bytes overwrites every byte it takes.
    block = std::make_shared_for_overwrite<std::uint8_t[]>(block_size);
    block_used = 0;
  }
  const std::span<std::uint8_t> out(block.get() + block_used, n);
  block_used += n;
  return out;
}

void ChunkBuffers::release(std::size_t e) {
  // Blocks given up at epoch e or later are kept.
  std::erase_if(retired, [e](const auto& r) { return r.first < e; });
}

void draft_bytes(const ChunkFields& f, std::size_t dep_count, ChunkBuffers& buf, ChunkDraft& d) {
  const std::span<const ActorId> actors = f.mapper.actors();
  ULNO_ASSERT(f.author < actors.size(), "index out of bounds: author index past the table");
  ULNO_ASSERT(f.start_op != 0, "assertion failed: a change starts at op 1 or later");
  const std::span<const std::uint64_t> others = f.mapper.order();
  const ActorId& author = actors[f.author];
  // Each dependency hash is 32 bytes, left zero here and filled in when the draft is sealed.
  const std::size_t deps_bytes = 32 * dep_count;
  // The body's exact length first, so that the header, which holds it, is
  // written in one pass with the fields after it (the column list, whose
  // length depends on the columns, put aside first).
  std::size_t others_bytes = uleb128_size(others.size());
  // `others` holds actor-table indexes in the mapper's order, so each id is looked up in the
  // table.
  for (const std::uint64_t a : others)
    others_bytes += length_prefixed_size(actors[static_cast<std::size_t>(a)]);
  // The column list is written to the stack first so its length is known before the header;
  // kColumnList = 1 + 14 * 12 = 169 bytes bounds it.
  std::array<std::uint8_t, kColumnList> list;
  const auto list_size =
      static_cast<std::size_t>(f.cols.put_column_list(list.data()) - list.data());
  // ops_at is the column data's offset from the start of the body. For the header's example (no
  // deps, author AA, seq 1, start op 1, time 0, no message, no other actors, empty list) this is 1
  // + 2 + 1 + 1 + 1 + 1 + 1 + 1 = 9.
  const std::size_t ops_at =
      uleb128_size(dep_count) + deps_bytes + length_prefixed_size(author) + uleb128_size(f.seq) +
      uleb128_size(f.start_op) + ulno::base::sleb128_size(f.timestamp) +
      uleb128_size(f.message.size()) + f.message.size() + others_bytes + list_size;
  const std::size_t extra_at = ops_at + buf.data.size();
  const std::size_t body_size = extra_at + f.extra.size();
  // The header is the 4 magic bytes, 4 checksum bytes, 1 type byte, and the ULEB128 body length. A
  // 9-byte body gives a 10-byte header.
  const std::size_t header_size = 9 + uleb128_size(body_size);
  // Header and fields are put together in the reused `head` buffer, whose
  // lines are in the cache, and copied into the block with the column data
  // and extra bytes.
  const std::size_t fields_size = header_size + ops_at;
  // `head` only ever grows, so later changes reuse its capacity.
  if (buf.head.size() < fields_size) buf.head.resize(fields_size);
  std::uint8_t* const head = buf.head.data();
  std::uint8_t* p = head;
  std::memcpy(p, chunk::kMagic.data(), chunk::kMagic.size());
  // Bytes 4 to 7 hold the checksum and are written by seal_chunk.
  std::memset(p + 4, 0, 4);  // the checksum, set when sealed
  p[8] = static_cast<std::uint8_t>(chunk::ChunkType::Change);
  p = put_uleb128(p + 9, body_size);
  p = put_uleb128(p, dep_count);
  std::memset(p, 0, deps_bytes);
  p += deps_bytes;
  p = put_length_prefixed(p, author);
  p = put_uleb128(p, f.seq);
  p = put_uleb128(p, f.start_op);
  p = ulno::base::put_sleb128(p, f.timestamp);
  p = put_uleb128(p, f.message.size());
  if (!f.message.empty()) std::memcpy(p, f.message.data(), f.message.size());
  p += f.message.size();
  p = put_uleb128(p, others.size());
  for (const std::uint64_t a : others)
    p = put_length_prefixed(p, actors[static_cast<std::size_t>(a)]);
  std::memcpy(p, list.data(), list_size);
  p += list_size;
  // This catches any mismatch between the size computed above and the bytes actually written.
  ULNO_ASSERT(p == head + fields_size, "a change chunk's fields fill the room sized for them");
  // The chunk is laid out as header and fields from `head`, then buf.data, then the extra bytes.
  // fields_size + buf.data.size() equals header_size + extra_at.
  d.chunk = buf.take(header_size + body_size);
  std::uint8_t* const out = d.chunk.data();
  std::memcpy(out, head, fields_size);
  if (!buf.data.empty()) std::memcpy(out + fields_size, buf.data.data(), buf.data.size());
  if (!f.extra.empty()) std::memcpy(out + header_size + extra_at, f.extra.data(), f.extra.size());

  storage::change::Change::Written& w = d.w;
  w.header = chunk::Header{};
  w.header.chunk_type = chunk::ChunkType::Change;
  w.header.data_len = body_size;
  w.header.header_size = header_size;
  // The dependency hashes start right after their count's ULEB128 bytes.
  d.deps_at = header_size + uleb128_size(dep_count);
  d.dep_count = dep_count;
  w.chunk = d.chunk;
  // Without an owner, the draft's bytes stay valid only while the block is current or in
  // `retired`.
  if (buf.drafts_own) {
    w.owner = buf.block;
  } else {
    w.owner.reset();
  }
  // Both ranges count from the chunk's first byte, header included.
  w.ops_range = storage::parse::Range{header_size + ops_at, header_size + extra_at};
  w.extra_range = storage::parse::Range{header_size + extra_at, header_size + body_size};
}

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
    // A draft reused from an earlier change must drop that change's message.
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
  // The hashes are written back to back from deps_at, into the zeroed room sized for dep_count
  // hashes.
  std::uint8_t* at = d.chunk.data() + d.deps_at;
  for (const ambrel::types::ChangeHash& h : deps) {
    std::memcpy(at, h.bytes.data(), h.bytes.size());
    at += h.bytes.size();
  }
}

}  // namespace

// Unlike seal_chunk, this leaves the checksum bytes zero and the draft unsealed, but the
// dependency bytes stay written into the chunk.
ambrel::types::ChangeHash seal_hash(ChunkDraft& d, std::span<const std::size_t> deps,
                                    std::span<const ambrel::types::ChangeHash> hashes) {
  ULNO_ASSERT(deps.size() == d.dep_count,
              "a change is sealed with the dependencies it was drafted for");
  std::uint8_t* at = d.chunk.data() + d.deps_at;
  for (const std::size_t i : deps) {
    ULNO_ASSERT(i < hashes.size(), "index out of bounds: a dependency not yet hashed");
    // Each hash is taken from `hashes` by its dependency's index, so every dependency must already
    // have been hashed.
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
  // The hash is computed first because the checksum is derived from it.
  chunk::set_hash_stored(d.chunk, header);
  header.checksum = chunk::CheckSum::of(header.hash);
  // The checksum fills the zeroed bytes right after the magic.
  std::memcpy(d.chunk.data() + chunk::kMagic.size(), header.checksum.bytes.data(),
              header.checksum.bytes.size());
  // `deps` is moved only after put_deps has read it.
  d.w.deps = std::move(deps);
  return storage::change::Change::from_written(std::move(d.w));
}

storage::change::Change write_chunk(const ChunkFields& f, storage::change::Deps deps,
                                    ChunkBuffers& buf) {
  ChunkDraft d;
  // The dependency count comes from `deps`, so the precondition of seal_chunk holds.
  draft_chunk(f, deps.size(), buf, d);
  return seal_chunk(std::move(d), std::move(deps));
}

}  // namespace ambrel::op_set2::change
