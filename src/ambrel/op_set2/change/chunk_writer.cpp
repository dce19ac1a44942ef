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
constexpr std::size_t kColumnList = kLeb + 14 * 2 * kLeb;

}  // namespace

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

storage::change::Change write_chunk(const ChunkFields& f, storage::change::Deps deps,
                                    ChunkBuffers& buf) {
  const std::span<const ActorId> actors = f.mapper.actors();
  ULNO_ASSERT(f.author < actors.size(), "index out of bounds: author index past the table");
  ULNO_ASSERT(f.start_op != 0, "assertion failed: a change starts at op 1 or later");
  std::vector<std::uint8_t>& body = buf.body;
  // Room for every field at its longest, then written in place.
  std::size_t room = 6 * kLeb + 32 * deps.size() + actors[f.author].bytes().size() +
                     f.message.size() + kColumnList + buf.data.size() + f.extra.size();
  for (const std::uint64_t a : f.mapper.order())
    room += kLeb + actors[static_cast<std::size_t>(a)].bytes().size();
  body.resize(room);
  std::uint8_t* p = body.data();
  const auto put = [&p](std::span<const std::uint8_t> b) {
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    p += b.size();
  };
  p = ulno::base::put_uleb128(p, deps.size());
  for (const ambrel::types::ChangeHash& h : deps) put(h.bytes);
  p = put_length_prefixed(p, actors[f.author]);
  p = ulno::base::put_uleb128(p, f.seq);
  p = ulno::base::put_uleb128(p, f.start_op);
  p = ulno::base::put_sleb128(p, f.timestamp);
  p = ulno::base::put_uleb128(p, f.message.size());
  put(std::span(reinterpret_cast<const std::uint8_t*>(f.message.data()), f.message.size()));
  p = ulno::base::put_uleb128(p, f.mapper.order().size());
  for (const std::uint64_t a : f.mapper.order())
    p = put_length_prefixed(p, actors[static_cast<std::size_t>(a)]);
  p = f.cols.put_column_list(p);
  const auto ops_at = static_cast<std::size_t>(p - body.data());
  put(buf.data);
  const auto extra_at = static_cast<std::size_t>(p - body.data());
  put(f.extra);
  body.resize(static_cast<std::size_t>(p - body.data()));

  chunk::Header h;
  h.hash = chunk::hash(chunk::ChunkType::Change, body);
  h.checksum = chunk::CheckSum::of(h.hash);
  h.chunk_type = chunk::ChunkType::Change;
  h.data_len = body.size();
  h.header_size = 9 + ulno::base::uleb128_size(body.size());
  storage::change::Change::Written w;
  buf.head.clear();
  h.write(buf.head);
  const std::span<std::uint8_t> bytes = buf.take(buf.head.size() + body.size());
  std::memcpy(bytes.data(), buf.head.data(), buf.head.size());
  std::memcpy(bytes.data() + buf.head.size(), body.data(), body.size());
  w.chunk = bytes;
  w.owner = buf.block;
  w.header = h;
  w.actor = actors[f.author];
  w.other_actors.reserve(f.mapper.order().size());
  f.mapper.other_actor_ids(w.other_actors);
  w.seq = f.seq;
  w.start_op = f.start_op;
  w.timestamp = f.timestamp;
  // An empty message reads back as none, as the change parser gives it.
  if (!f.message.empty()) w.message = std::string(f.message);
  w.ops_meta = storage::change::PackedOpsColumns(f.cols);
  w.ops_range = storage::parse::Range{h.header_size + ops_at, h.header_size + extra_at};
  w.extra_range = storage::parse::Range{h.header_size + extra_at, h.header_size + body.size()};
  w.num_ops = f.op_count;
  w.deps = std::move(deps);
  return storage::change::Change::from_written(std::move(w));
}

}  // namespace ambrel::op_set2::change
