// Finishing the change collector: every change's op columns encoded, its
// chunk written and hashed; for a document chunk the heads derived, for a
// bundle the dependencies resolved against the bundle's outside list.
//
// Change chunk as written (storage/change.hpp has the layout):
//   header  85 6F 4A 83, the first 4 bytes of the hash, 01, uleb(body length)
//   body    uleb(#deps) hash*  uleb(#author) author  uleb(seq)  uleb(start op)
//           sleb(time)  uleb(#message) message  uleb(#others) (uleb(#id) id)*
//           uleb(#columns) (uleb(word) uleb(length))*  column data  extra bytes
// A dependency is written as the hash of the change rebuilt for it, so one
// wrong byte anywhere shows in every hash that depends on it, and so in the
// heads. Example, a change without ops or dependencies by author AA, seq 1,
// max op 0, time 0, no message, no extra bytes:
//   body  00  01 AA  01  01  00  00  00  00
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "ambrel/op_set2/change/collector/change_collector.hpp"
#include "ambrel/storage/chunk/header.hpp"
#include "base/bytes.hpp"

namespace ambrel::op_set2::change::collector {

namespace {

namespace chunk = storage::chunk;

// The longest LEB128 number, and the longest column list (a count and
// fourteen words and lengths).
constexpr std::size_t kLeb = 10;
constexpr std::size_t kColumnList = kLeb + 14 * 2 * kLeb;

}  // namespace

struct ChangeCollector::Buffers {
  std::vector<std::uint8_t> data;  // the column data
  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> head;  // the chunk header
  // The written chunks, back to back in shared blocks: one allocation per
  // block instead of one per change. A block lives while a change in it
  // does.
  std::shared_ptr<std::uint8_t[]> block;
  std::size_t block_used = 0;
  std::size_t block_size = 0;

  // Room for `n` bytes in the current block, or a fresh one.
  std::span<std::uint8_t> take(std::size_t n) {
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    if (!block || block_size - block_used < n) {
      block_size = std::max(n, kBlock);
      block = std::make_shared_for_overwrite<std::uint8_t[]>(block_size);
      block_used = 0;
    }
    const std::span<std::uint8_t> out(block.get() + block_used, n);
    block_used += n;
    return out;
  }
};

struct ChangeCollector::Encoded {
  std::optional<std::uint64_t> start_op;  // none: no op written
  ChangeOpsColumns cols;
  std::uint64_t op_count = 0;
};

std::expected<void, Error> ChangeCollector::encode(ChangeBuilder& b, const BuildChangeMetadata& r,
                                                   std::vector<std::uint8_t>& out, Encoded& enc) {
  mapper_.reset();
  const ChangeBuilder::Store store = b.store;
  const std::uint64_t n = b.op_count;
  b.store = ChangeBuilder::Store::Taken;
  b.op_count = 0;
  switch (store) {
    case ChangeBuilder::Store::Taken:
      return std::unexpected(Error::invalid_state());
    case ChangeBuilder::Store::Slots: {
      const std::size_t begin = b.slot_begin;
      const std::size_t end = begin + static_cast<std::size_t>(n);
      if (begin == end) return {};
      if (b.duplicate) return std::unexpected(Error::invalid_state());
      // Slots before the first op are passed over (the change then starts
      // later, and its hash shows it); a gap after it is an error.
      std::size_t first = begin;
      while (first < end && !slots_[first].filled) ++first;
      if (first == end) return std::unexpected(Error::missing_ops());
      for (std::size_t i = first; i < end; ++i) {
        if (!slots_[i].filled) return std::unexpected(Error::missing_ops());
      }
      slots_.for_each_named_actor(first, end, [this](std::uint32_t a) { mapper_.mark(a); });
      mapper_.build_mapping(static_cast<std::size_t>(r.actor));
      enc.start_op = slots_[first].counter;
      enc.op_count = end - first;
      enc.cols = slots_.write(first, end, mapper_.mapping(), out);
      return {};
    }
    case ChangeBuilder::Store::Progressive:
      break;
  }
  if (!b.progressive) return {};  // no op ever arrived
  const std::unique_ptr<ProgressiveEncoder> p = std::move(b.progressive);
  p->drain();
  if (p->duplicate()) return std::unexpected(Error::invalid_state());
  for (const std::uint32_t a : p->named_actors()) mapper_.mark(a);
  mapper_.build_mapping(static_cast<std::size_t>(r.actor));
  enc.start_op = p->first_counter();
  enc.op_count = p->columns().len();
  enc.cols = p->columns().write(out, mapper_.mapping());
  return {};
}

std::expected<storage::change::Change, Error> ChangeCollector::write_change(
    const BuildChangeMetadata& r, storage::change::Deps deps, Buffers& buf) {
  const std::span<const ActorId> actors = mapper_.actors();
  const auto author = static_cast<std::size_t>(r.actor);
  std::vector<std::uint8_t>& data = buf.data;
  std::vector<std::uint8_t>& body = buf.body;
  data.clear();
  Encoded enc;
  if (auto done = encode(builders_[r.builder], r, data, enc); !done)
    return std::unexpected(done.error());
  // A change without ops starts right after its max op; a chunk never
  // holds a start op of 0 (a max op of 2^64 - 1 would wrap to it).
  const std::uint64_t start_op = enc.start_op.value_or(r.max_op + 1);
  if (start_op == 0) return std::unexpected(Error::incorrect_max_op());

  const std::string_view message = r.message ? r.message->view() : std::string_view();
  const std::span<const std::uint8_t> extra = r.extra_bytes.view();
  // Room for every field at its longest, then written in place.
  std::size_t room = 6 * kLeb + 32 * deps.size() + actors[author].bytes().size() + message.size() +
                     kColumnList + data.size() + extra.size();
  for (const std::uint64_t a : mapper_.order())
    room += kLeb + actors[static_cast<std::size_t>(a)].bytes().size();
  body.resize(room);
  std::uint8_t* p = body.data();
  const auto put = [&p](std::span<const std::uint8_t> b) {
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    p += b.size();
  };
  p = ulno::base::put_uleb128(p, deps.size());
  for (const ChangeHash& h : deps) put(h.bytes);
  p = put_length_prefixed(p, actors[author]);
  p = ulno::base::put_uleb128(p, r.seq);
  p = ulno::base::put_uleb128(p, start_op);
  p = ulno::base::put_sleb128(p, r.timestamp);
  p = ulno::base::put_uleb128(p, message.size());
  put(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  p = ulno::base::put_uleb128(p, mapper_.order().size());
  for (const std::uint64_t a : mapper_.order())
    p = put_length_prefixed(p, actors[static_cast<std::size_t>(a)]);
  p = enc.cols.put_column_list(p);
  const auto ops_at = static_cast<std::size_t>(p - body.data());
  put(data);
  const auto extra_at = static_cast<std::size_t>(p - body.data());
  put(extra);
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
  const std::span<std::uint8_t> chunk = buf.take(buf.head.size() + body.size());
  std::memcpy(chunk.data(), buf.head.data(), buf.head.size());
  std::memcpy(chunk.data() + buf.head.size(), body.data(), body.size());
  w.chunk = chunk;
  w.owner = buf.block;
  w.header = h;
  w.actor = actors[author];
  w.other_actors.reserve(mapper_.order().size());
  mapper_.other_actor_ids(w.other_actors);
  w.seq = r.seq;
  w.start_op = start_op;
  w.timestamp = r.timestamp;
  // An empty message reads back as none, as the change parser gives it.
  if (!message.empty()) w.message = std::string(message);
  w.ops_meta = enc.cols;
  w.ops_range = Range{h.header_size + ops_at, h.header_size + extra_at};
  w.extra_range = Range{h.header_size + extra_at, h.header_size + body.size()};
  w.num_ops = enc.op_count;
  w.deps = std::move(deps);
  return storage::change::Change::from_written(std::move(w));
}

std::expected<CollectedChanges, Error> ChangeCollector::collect() && {
  flush_deletes();
  const std::span<const ActorId> actors = mapper_.actors();
  std::vector<std::uint64_t> last_seq(actors.size(), 0);
  std::vector<std::uint64_t> last_max_op(actors.size(), 0);
  CollectedChanges out;
  out.changes.reserve(records_.size());
  // Whether a later change depends on each: the heads are those none does.
  std::vector<std::uint8_t> depended(records_.size(), 0);
  Buffers buf;  // one change's column data and body, reused

  for (std::size_t i = 0; i < records_.size(); ++i) {
    const BuildChangeMetadata& r = records_[i];
    if (r.actor >= actors.size()) return std::unexpected(Error::missing_actor());
    const auto author = static_cast<std::size_t>(r.actor);
    if (r.seq != last_seq[author] + 1) return std::unexpected(Error::changes_out_of_order());
    last_seq[author] = r.seq;
    // One actor's changes number their ops apart: each starts past the
    // previous change's last op (a change without ops starts right after
    // it and keeps its max op).
    if (r.start_op == 0 || r.max_op < last_max_op[author] || r.start_op <= last_max_op[author])
      return std::unexpected(Error::incorrect_max_op());
    last_max_op[author] = r.max_op;
    // Only the hashes of changes already written can be written.
    if (std::ranges::any_of(r.deps, [i](std::size_t d) { return d >= i; }))
      return std::unexpected(Error::changes_out_of_order());

    storage::change::Deps deps;
    for (const std::size_t d : r.deps) deps.push_back(out.changes[d].hash());
    auto written = write_change(r, std::move(deps), buf);
    if (!written) return std::unexpected(written.error());
    for (const std::size_t d : r.deps) depended[d] = 1;
    out.changes.emplace_back(std::move(*written));
  }
  if (discarded_ > 0) return std::unexpected(Error::incorrect_max_op());
  for (std::size_t a = 0; a < actors.size(); ++a) {
    if (named_[a] != 0 && last_seq[a] == 0) return std::unexpected(Error::missing_actor());
  }
  for (std::size_t i = 0; i < out.changes.size(); ++i) {
    if (depended[i] == 0) out.heads.insert(out.changes[i].hash());
  }
  return out;
}

std::expected<std::vector<ambrel::change::Change>, Error> ChangeCollector::unbundle(
    std::span<const ChangeHash> outside) && {
  const std::size_t n = records_.size();
  std::vector<ambrel::change::Change> out;
  out.reserve(n);
  Buffers buf;
  for (std::size_t i = 0; i < n; ++i) {
    const BuildChangeMetadata& r = records_[i];
    if (r.actor >= mapper_.actors().size()) return std::unexpected(Error::missing_actor());
    if (r.start_op == 0) return std::unexpected(Error::incorrect_max_op());
    // A dependency below n names an earlier change of the bundle, one at n
    // or past it an entry of the outside list; any other names nothing.
    storage::change::Deps deps;
    for (const std::size_t d : r.deps) {
      if (d < i) {
        deps.push_back(out[d].hash());
      } else if (d >= n && d - n < outside.size()) {
        deps.push_back(outside[d - n]);
      } else {
        return std::unexpected(Error::changes_out_of_order());
      }
    }
    auto written = write_change(r, std::move(deps), buf);
    if (!written) return std::unexpected(written.error());
    out.emplace_back(std::move(*written));
  }
  return out;
}

}  // namespace ambrel::op_set2::change::collector
