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
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "ambrel/op_set2/change/collector/change_collector.hpp"
#include "ambrel/storage/chunk/header.hpp"
#include "base/bytes.hpp"
#include "base/invariant.hpp"
#include "platform/memory.hpp"

namespace ambrel::op_set2::change::collector {

namespace {

namespace chunk = storage::chunk;

// The longest LEB128 number, and the longest column list (a count and
// fourteen words and lengths).
constexpr std::size_t kLeb = 10;
constexpr std::size_t kColumnList = kLeb + 14 * 2 * kLeb;

// Changes drafted per batch, and the fewest changes that are written with
// helper threads (fewer are written faster than threads start), and at
// most how many helpers.
constexpr std::size_t kBatch = 4096;
constexpr std::size_t kRun = 64;  // records a drafting thread claims at a time
constexpr std::size_t kThreadedFrom = 2 * kBatch;
constexpr unsigned kMaxHelpers = 3;

unsigned helper_count(std::size_t changes) {
  if (changes < kThreadedFrom) return 0;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores < 2 ? 0 : std::min(kMaxHelpers, cores - 1);
}

}  // namespace

// One writer's reused state: its actor numbering and scratch buffers, and
// the block its chunks go into.
struct ChangeCollector::Writer {
  explicit Writer(std::span<const ActorId> actors) : mapper(actors) {}

  ActorMapper mapper;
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

// A change's chunk written in its block, all but its dependency hashes
// (zero) and its checksum (zero), and the change's fields but those two.
struct ChangeCollector::Draft {
  storage::change::Change::Written w;
  std::span<std::uint8_t> chunk;  // w.chunk, writable
  std::size_t deps_at = 0;        // the first dependency hash, from the chunk's first byte
  std::optional<Error> error;     // set instead of the rest when the record failed
};

std::expected<void, Error> ChangeCollector::encode(ChangeBuilder& b, const BuildChangeMetadata& r,
                                                   ActorMapper& mapper,
                                                   std::vector<std::uint8_t>& out, Encoded& enc) {
  mapper.reset();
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
      slots_.for_each_named_actor(first, end, [&mapper](std::uint32_t a) { mapper.mark(a); });
      mapper.build_mapping(static_cast<std::size_t>(r.actor));
      enc.start_op = slots_[first].counter;
      enc.op_count = end - first;
      enc.cols = slots_.write(first, end, mapper.mapping(), out);
      return {};
    }
    case ChangeBuilder::Store::Progressive:
      break;
  }
  if (!b.progressive) return {};  // no op ever arrived
  const std::unique_ptr<ProgressiveEncoder> p = std::move(b.progressive);
  p->drain();
  if (p->duplicate()) return std::unexpected(Error::invalid_state());
  for (const std::uint32_t a : p->named_actors()) mapper.mark(a);
  mapper.build_mapping(static_cast<std::size_t>(r.actor));
  enc.start_op = p->first_counter();
  enc.op_count = p->columns().len();
  enc.cols = p->columns().write(out, mapper.mapping());
  return {};
}

std::expected<void, Error> ChangeCollector::draft(const BuildChangeMetadata& r, Writer& wr,
                                                  Draft& d) {
  const std::span<const ActorId> actors = wr.mapper.actors();
  const auto author = static_cast<std::size_t>(r.actor);
  std::vector<std::uint8_t>& data = wr.data;
  std::vector<std::uint8_t>& body = wr.body;
  data.clear();
  Encoded enc;
  if (auto done = encode(builders_[r.builder], r, wr.mapper, data, enc); !done)
    return std::unexpected(done.error());
  // A change without ops starts right after its max op; a chunk never
  // holds a start op of 0 (a max op of 2^64 - 1 would wrap to it).
  const std::uint64_t start_op = enc.start_op.value_or(r.max_op + 1);
  if (start_op == 0) return std::unexpected(Error::incorrect_max_op());

  const std::string_view message = r.message ? r.message->view() : std::string_view();
  const std::span<const std::uint8_t> extra = r.extra_bytes.view();
  const std::span<const std::uint64_t> others = wr.mapper.order();
  const std::size_t deps_bytes = 32 * r.deps.size();
  // Room for every field at its longest, then written in place.
  std::size_t room = 6 * kLeb + deps_bytes + actors[author].bytes().size() + message.size() +
                     kColumnList + data.size() + extra.size();
  for (const std::uint64_t a : others)
    room += kLeb + actors[static_cast<std::size_t>(a)].bytes().size();
  body.resize(room);
  std::uint8_t* p = body.data();
  const auto put = [&p](std::span<const std::uint8_t> b) {
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    p += b.size();
  };
  p = ulno::base::put_uleb128(p, r.deps.size());
  const auto deps_at = static_cast<std::size_t>(p - body.data());
  std::memset(p, 0, deps_bytes);
  p += deps_bytes;
  p = put_length_prefixed(p, actors[author]);
  p = ulno::base::put_uleb128(p, r.seq);
  p = ulno::base::put_uleb128(p, start_op);
  p = ulno::base::put_sleb128(p, r.timestamp);
  p = ulno::base::put_uleb128(p, message.size());
  put(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  p = ulno::base::put_uleb128(p, others.size());
  for (const std::uint64_t a : others)
    p = put_length_prefixed(p, actors[static_cast<std::size_t>(a)]);
  p = enc.cols.put_column_list(p);
  const auto ops_at = static_cast<std::size_t>(p - body.data());
  put(data);
  const auto extra_at = static_cast<std::size_t>(p - body.data());
  put(extra);
  const auto body_size = static_cast<std::size_t>(p - body.data());

  storage::change::Change::Written& w = d.w;
  w.header = chunk::Header{};
  w.header.chunk_type = chunk::ChunkType::Change;
  w.header.data_len = body_size;
  w.header.header_size = 9 + ulno::base::uleb128_size(body_size);
  wr.head.clear();
  w.header.write(wr.head);
  const auto header_size = static_cast<std::size_t>(w.header.header_size);
  d.chunk = wr.take(header_size + body_size);
  std::memcpy(d.chunk.data(), wr.head.data(), header_size);
  std::memcpy(d.chunk.data() + header_size, body.data(), body_size);
  d.deps_at = header_size + deps_at;
  w.chunk = d.chunk;
  w.owner = wr.block;
  w.actor = actors[author];
  w.other_actors.clear();
  w.other_actors.reserve(others.size());
  wr.mapper.other_actor_ids(w.other_actors);
  w.seq = r.seq;
  w.start_op = start_op;
  w.timestamp = r.timestamp;
  // An empty message reads back as none, as the change parser gives it.
  if (message.empty()) {
    w.message.reset();
  } else {
    w.message = std::string(message);
  }
  w.ops_meta = storage::change::PackedOpsColumns(enc.cols);
  w.ops_range = Range{header_size + ops_at, header_size + extra_at};
  w.extra_range = Range{header_size + extra_at, header_size + body_size};
  w.num_ops = enc.op_count;
  return {};
}

storage::change::Change ChangeCollector::seal(const BuildChangeMetadata& r, Draft&& d,
                                              storage::change::Deps deps) {
  ULNO_ASSERT(deps.size() == r.deps.size(), "a change is sealed with its record's dependencies");
  std::uint8_t* at = d.chunk.data() + d.deps_at;
  for (const ChangeHash& h : deps) {
    std::memcpy(at, h.bytes.data(), h.bytes.size());
    at += h.bytes.size();
  }
  chunk::Header& header = d.w.header;
  chunk::set_hash_stored(d.chunk, header);
  header.checksum = chunk::CheckSum::of(header.hash);
  std::memcpy(d.chunk.data() + chunk::kMagic.size(), header.checksum.bytes.data(),
              header.checksum.bytes.size());
  d.w.deps = std::move(deps);
  return storage::change::Change::from_written(std::move(d.w));
}

std::expected<storage::change::Change, Error> ChangeCollector::write_change(
    const BuildChangeMetadata& r, storage::change::Deps deps, Writer& w) {
  Draft d;
  if (auto done = draft(r, w, d); !done) return std::unexpected(done.error());
  return seal(r, std::move(d), std::move(deps));
}

std::expected<void, Error> ChangeCollector::write_all(std::size_t n, CollectedChanges& collected) {
  std::vector<ambrel::change::Change>& out = collected.changes;
  std::vector<ChangeHash>& hashes = collected.hashes;
  // Only the hashes of changes already written can be written.
  const auto deps_of = [&hashes](const BuildChangeMetadata& r) {
    storage::change::Deps deps;
    for (const std::size_t d : r.deps) deps.push_back(hashes[d]);
    return deps;
  };
  const auto keep = [&out, &hashes](storage::change::Change&& c) {
    hashes.push_back(c.hash());
    out.emplace_back(std::move(c));
  };
  const unsigned helpers = helper_count(n);
  if (helpers == 0) {
    Writer w(mapper_.actors());
    for (std::size_t i = 0; i < n; ++i) {
      const BuildChangeMetadata& r = records_[i];
      auto written = write_change(r, deps_of(r), w);
      if (!written) return std::unexpected(written.error());
      keep(std::move(*written));
    }
    return {};
  }

  // The changes' storage, reserved but not yet written, is backed by pages
  // on one more thread meanwhile, so that this thread's moves into it take
  // no page faults.
  std::jthread pager;
  if (out.capacity() - out.size() >= n) {
    const auto* room = reinterpret_cast<const std::byte*>(out.data() + out.size());
    const std::size_t bytes = n * sizeof(ambrel::change::Change);
    try {
      pager = std::jthread([room, bytes] { ulno::platform::prefault(room, bytes); });
    } catch (const std::system_error&) {
      // No thread to be had: the pages come with the first writes.
    }
  }

  // Two batches of drafts in turn. While this thread seals batch k, the
  // helpers draft batch k + 1, claiming runs of kRun records from the
  // batch's counter; this thread then drafts whatever is still unclaimed,
  // so helpers short of processor time never hold it up. A run stops at its
  // first failing record: the sealing stops there too, so the drafts after
  // it are never read.
  std::vector<Writer> writers;  // one per helper, then this thread's
  writers.reserve(helpers + 1);
  for (unsigned h = 0; h <= helpers; ++h) writers.emplace_back(mapper_.actors());
  std::array<std::vector<Draft>, 2> drafts;
  for (std::vector<Draft>& ds : drafts) ds.resize(std::min(n, kBatch));
  std::array<std::atomic<std::size_t>, 2> claimed{};  // records of the batch claimed
  std::vector<std::exception_ptr> failures(helpers);
  const auto draft_batch = [this, n, &drafts, &claimed, &writers](std::size_t k, unsigned h) {
    const std::size_t from = k * kBatch;
    const std::size_t len = std::min(n - from, kBatch);
    std::vector<Draft>& ds = drafts[k % 2];
    for (;;) {
      const std::size_t a = claimed[k % 2].fetch_add(kRun, std::memory_order_relaxed);
      if (a >= len) return;
      for (std::size_t i = a; i < std::min(len, a + kRun); ++i) {
        Draft& d = ds[i];
        d.error.reset();
        if (auto done = draft(records_[from + i], writers[h], d); !done) {
          d.error = done.error();
          break;
        }
      }
    }
  };
  std::vector<std::jthread> running;  // joined before what they use goes
  running.reserve(helpers);
  const auto start_batch = [&](std::size_t k) {
    claimed[k % 2].store(0, std::memory_order_relaxed);
    for (unsigned h = 0; h < helpers; ++h) {
      try {
        running.emplace_back([&draft_batch, &failures, k, h] {
          try {
            draft_batch(k, h);
          } catch (...) {
            failures[h] = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        // No thread to be had: this thread drafts the batch.
      }
    }
  };
  const std::size_t batches = (n + kBatch - 1) / kBatch;
  start_batch(0);
  for (std::size_t k = 0; k < batches; ++k) {
    draft_batch(k, helpers);
    running.clear();
    for (const std::exception_ptr& f : failures) {
      if (f) std::rethrow_exception(f);
    }
    if (k + 1 < batches) start_batch(k + 1);
    const std::size_t from = k * kBatch;
    std::vector<Draft>& ds = drafts[k % 2];
    for (std::size_t i = from; i < std::min(n, from + kBatch); ++i) {
      Draft& d = ds[i - from];
      if (d.error) return std::unexpected(*d.error);
      const BuildChangeMetadata& r = records_[i];
      keep(seal(r, std::move(d), deps_of(r)));
    }
  }
  return {};
}

std::expected<CollectedChanges, Error> ChangeCollector::collect() && {
  flush_deletes();
  const std::span<const ActorId> actors = mapper_.actors();
  std::vector<std::uint64_t> last_seq(actors.size(), 0);
  std::vector<std::uint64_t> last_max_op(actors.size(), 0);
  // The records are checked against each other first; the changes before
  // the first failing one are then written (a failing write among them
  // comes first, as it is an earlier record's).
  std::size_t valid = records_.size();
  std::optional<Error> invalid;
  for (std::size_t i = 0; i < records_.size() && !invalid; ++i) {
    const BuildChangeMetadata& r = records_[i];
    valid = i;
    if (r.actor >= actors.size()) {
      invalid = Error::missing_actor();
      break;
    }
    const auto author = static_cast<std::size_t>(r.actor);
    if (r.seq != last_seq[author] + 1) {
      invalid = Error::changes_out_of_order();
      break;
    }
    last_seq[author] = r.seq;
    // One actor's changes number their ops apart: each starts past the
    // previous change's last op (a change without ops starts right after
    // it and keeps its max op).
    if (r.start_op == 0 || r.max_op < last_max_op[author] || r.start_op <= last_max_op[author]) {
      invalid = Error::incorrect_max_op();
      break;
    }
    last_max_op[author] = r.max_op;
    // A dependency names an earlier change, whose hash is written first.
    if (std::ranges::any_of(r.deps, [i](std::size_t d) { return d >= i; })) {
      invalid = Error::changes_out_of_order();
      break;
    }
    valid = i + 1;
  }

  CollectedChanges out;
  out.changes.reserve(records_.size());
  out.hashes.reserve(records_.size());
  if (auto written = write_all(valid, out); !written) return std::unexpected(written.error());
  if (invalid) return std::unexpected(*invalid);
  if (discarded_ > 0) return std::unexpected(Error::incorrect_max_op());
  for (std::size_t a = 0; a < actors.size(); ++a) {
    if (named_[a] != 0 && last_seq[a] == 0) return std::unexpected(Error::missing_actor());
  }
  // The heads: the changes no other depends on.
  std::vector<std::uint8_t> depended(records_.size(), 0);
  for (const BuildChangeMetadata& r : records_) {
    for (const std::size_t d : r.deps) depended[d] = 1;
  }
  for (std::size_t i = 0; i < out.hashes.size(); ++i) {
    if (depended[i] == 0) out.heads.insert(out.hashes[i]);
  }
  return out;
}

std::expected<std::vector<ambrel::change::Change>, Error> ChangeCollector::unbundle(
    std::span<const ChangeHash> outside) && {
  const std::size_t n = records_.size();
  std::vector<ambrel::change::Change> out;
  out.reserve(n);
  Writer w(mapper_.actors());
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
    auto written = write_change(r, std::move(deps), w);
    if (!written) return std::unexpected(written.error());
    out.emplace_back(std::move(*written));
  }
  return out;
}

}  // namespace ambrel::op_set2::change::collector
