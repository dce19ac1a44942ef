// Finishing the change collector: every change's op columns encoded, its
// chunk written and hashed; for a document chunk the heads derived, for a
// bundle the dependencies resolved against the bundle's outside list.
//
// A dependency is written as the hash of the change rebuilt for it, so one
// wrong byte anywhere shows in every hash that depends on it, and so in the
// heads. The chunk itself is drafted and sealed by the change chunk writer
// (change/chunk_writer.hpp).
//
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "ambrel/changes/op_set2/change/chunk_writer.hpp"
#include "ambrel/changes/op_set2/change/collector/change_collector.hpp"
#include "base/invariant.hpp"
#include "base/joined_thread.hpp"
#include "platform/cancel.hpp"
#include "platform/cpus.hpp"
#include "platform/memory.hpp"

namespace ambrel::op_set2::change::collector {

namespace {

// Changes drafted per batch, and the fewest changes that are written with
// helper threads (fewer are written faster than threads start), and at
// most how many helpers.
constexpr std::size_t kBatch = 4096;
// The batch when only the hashes are kept: the drafts of two batches are
// what the writing holds beyond them, and a draft's fields take several
// times its chunk's bytes (about 540 bytes a draft and 180 a record, so
// two batches of 256 hold about 370 KB: under 3 bytes per saved byte of a
// 10^5-keystroke history, where batches of 1024 held 8). Batches this
// small cost no time measured: the sealing, not the drafting, sets the pace.
constexpr std::size_t kHashBatch = 256;
constexpr std::size_t kRun = 64;  // records a drafting thread claims at a time
constexpr std::size_t kThreadedFrom = 2 * kBatch;
constexpr unsigned kMaxHelpers = 5;
// The count of batches sealed once the calling thread leaves: the helpers
// stop.
constexpr std::size_t kStopped = std::numeric_limits<std::size_t>::max();

unsigned helper_count(std::size_t changes) {
  if (changes < kThreadedFrom) return 0;
  const unsigned cores = ulno::platform::usable_cpus();
  return cores < 2 ? 0 : std::min(kMaxHelpers, cores - 1);
}

using ulno::base::JoinedThread;

}  // namespace

// One writer's reused state: its actor numbering, and its chunk buffers
// with the block its chunks go into. Each writer has cache lines of its
// own: the helper threads' writers sit side by side in one list, and each
// thread writes to its own all along.
struct alignas(64) ChangeCollector::Writer : ChunkBuffers {
  explicit Writer(std::span<const ActorId> actors) : mapper(actors) {}

  ActorMapper mapper;
  SlotOps slot_ops;  // a small change's ops read back, reused
};

struct ChangeCollector::Encoded {
  std::optional<std::uint64_t> start_op;  // none: no op written
  ChangeOpsColumns cols;
  std::uint64_t op_count = 0;
};

// A record's drafted chunk, or the error that stopped it.
struct ChangeCollector::Draft {
  ChunkDraft chunk;
  std::optional<Error> error;  // set instead of the chunk when the record failed
};

std::expected<void, Error> ChangeCollector::encode(ChangeBuilder& b, const BuildChangeMetadata& r,
                                                   ActorMapper& mapper,
                                                   std::vector<std::uint8_t>& out, SlotOps& ops,
                                                   Encoded& enc) {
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
      while (first < end && !slots_.filled(first)) ++first;
      if (first == end) return std::unexpected(Error::missing_ops());
      for (std::size_t i = first; i < end; ++i) {
        if (!slots_.filled(i)) return std::unexpected(Error::missing_ops());
      }
      slots_.read(first, end, ops);
      ops.for_each_named_actor([&mapper](std::uint32_t a) { mapper.mark(a); });
      mapper.build_mapping(static_cast<std::size_t>(r.actor));
      // Slot i holds the op with counter start op + i (routing put it there).
      enc.start_op = b.start_op + (first - begin);
      enc.op_count = end - first;
      enc.cols = ops.write(mapper.mapping(), out);
      return {};
    }
    case ChangeBuilder::Store::Progressive:
      break;
  }
  const std::unique_ptr<ProgressiveEncoder> p = std::move(encoders_[b.encoder]);
  if (!p) return {};  // no op ever arrived
  p->drain();
  if (p->duplicate()) return std::unexpected(Error::invalid_state());
  for (const std::uint32_t a : p->named_actors()) mapper.mark(a);
  mapper.build_mapping(static_cast<std::size_t>(r.actor));
  enc.start_op = p->first_counter();
  enc.op_count = p->columns().len();
  enc.cols = p->columns().write(out, mapper.mapping());
  return {};
}

std::expected<void, Error> ChangeCollector::draft(const BuildChangeMetadata& r, Writer& w, Draft& d,
                                                  bool whole) {
  if (unbundling_) {
    // A bundle's records are checked only as they are written.
    if (r.actor >= mapper_.actors().size()) return std::unexpected(Error::missing_actor());
    if (r.start_op == 0) return std::unexpected(Error::incorrect_max_op());
  }
  w.data.clear();
  Encoded enc;
  if (auto done = encode(builders_[r.builder], r, w.mapper, w.data, w.slot_ops, enc); !done)
    return std::unexpected(done.error());
  // A change without ops starts right after its max op; a chunk never
  // holds a start op of 0 (a max op of 2^64 - 1 would wrap to it).
  const std::uint64_t start_op = enc.start_op.value_or(r.max_op + 1);
  if (start_op == 0) return std::unexpected(Error::incorrect_max_op());
  const ChunkFields f{.mapper = w.mapper,
                      .author = static_cast<std::size_t>(r.actor),
                      .seq = r.seq,
                      .start_op = start_op,
                      .timestamp = r.timestamp,
                      .message = r.message ? r.message->view() : std::string_view(),
                      .extra = r.extra_bytes.view(),
                      .cols = enc.cols,
                      .op_count = enc.op_count};
  if (whole) {
    draft_chunk(f, r.deps.size(), w, d.chunk);
  } else {
    draft_bytes(f, r.deps.size(), w, d.chunk);
  }
  return {};
}

std::expected<storage::change::Change, Error> ChangeCollector::write_change(
    const BuildChangeMetadata& r, storage::change::Deps deps, Writer& w) {
  Draft d;
  if (auto done = draft(r, w, d, true); !done) return std::unexpected(done.error());
  return seal_chunk(std::move(d.chunk), std::move(deps));
}

std::expected<void, Error> ChangeCollector::write_all(std::size_t n, bool whole,
                                                      CollectedChanges& collected) {
  std::vector<ambrel::change::Change>& out = collected.changes;
  std::vector<ChangeHash>& hashes = collected.hashes;
  if (whole) out.reserve(out.size() + n);
  // A drafted record sealed: the change kept whole, or only its hash. Only
  // the hashes of changes already written can be written.
  return write_each(
      n, whole,
      [whole, &out, &hashes](Draft& d, const BuildChangeMetadata& r,
                             std::size_t) -> std::expected<void, Error> {
        if (d.error) return std::unexpected(*d.error);
        if (!whole) {
          hashes.push_back(seal_hash(d.chunk, std::span(r.deps.data(), r.deps.size()), hashes));
          return {};
        }
        storage::change::Deps deps;
        for (const std::size_t dep : r.deps) deps.push_back(hashes[dep]);
        storage::change::Change c = seal_chunk(std::move(d.chunk), std::move(deps));
        hashes.push_back(c.hash());
        out.emplace_back(std::move(c));
        return {};
      });
}

template <class Seal>
std::expected<void, Error> ChangeCollector::write_each(std::size_t n, bool whole, Seal&& seal) {
  // Streamed records (the document road's) are read again from their
  // source, in order, a batch at a time, each with its builder's position.
  const bool streamed = static_cast<bool>(source_);
  if (streamed) source_->rewind();
  const auto read_records = [this](std::vector<BuildChangeMetadata>& into, std::size_t from,
                                   std::size_t to) {
    into.resize(to - from);
    for (std::size_t i = from; i < to; ++i) {
      BuildChangeMetadata& r = into[i - from];
      const bool read = source_->next_into(r);
      ULNO_ASSERT(read, "a record source gives again the records it gave at set-up");
      r.builder = builder_of(i);
    }
  };
  const unsigned helpers = helper_count(n);
  if (helpers == 0) {
    Writer w(mapper_.actors());
    Draft d;
    std::vector<BuildChangeMetadata> one;
    for (std::size_t i = 0; i < n; ++i) {
      if (ulno::platform::cancel_due(i)) return std::unexpected(Error::cancelled());
      if (streamed) read_records(one, i, i + 1);
      const BuildChangeMetadata& r = streamed ? one.front() : records_[i];
      d.error.reset();
      if (auto done = draft(r, w, d, whole); !done) d.error = done.error();
      if (auto sealed = seal(d, r, i); !sealed) return sealed;
    }
    return {};
  }

  // Two buffers of drafts in turn. The helpers, started once, go through
  // the batches in order, batch k into buffer k % 2 once batch k - 2 (the
  // buffer's last) is sealed: they claim runs of kRun records from the
  // buffer's counter and count each run done when it is drafted, or stopped
  // at its first failing record. This thread drafts whatever of batch k is
  // still unclaimed, so helpers short of processor time never hold it up,
  // waits until the whole batch is done, and seals it while the helpers
  // draft batch k + 1. The sealing stops at the first failing record, so
  // the drafts after it are never read.
  std::vector<Writer> writers;  // one per helper, then this thread's
  writers.reserve(helpers + 1);
  for (unsigned h = 0; h <= helpers; ++h) {
    Writer& w = writers.emplace_back(mapper_.actors());
    // Only hashed: each writer keeps the blocks it gives up until the
    // batches drafted into them are sealed (draft_runs).
    w.drafts_own = whole;
  }
  struct Buffer {
    std::vector<Draft> drafts;
    std::vector<BuildChangeMetadata> records;  // the batch's, when streamed
    // The next record to claim, counted from the first record: it only
    // grows, from the batch's first record to past its end and on to the
    // next batch of the buffer, so that a helper still at an earlier batch
    // claims nothing of a later one.
    std::atomic<std::size_t> claimed{0};
    std::atomic<std::size_t> done{0};          // records of the batch drafted or passed over
    std::vector<std::exception_ptr> failures;  // per helper: what its run threw
  };
  // A bundle's changes are handed on one by one: its drafts are batched
  // small, as hashes are.
  const std::size_t batch = whole && !unbundling_ ? kBatch : kHashBatch;
  std::array<Buffer, 2> buffers;
  for (Buffer& b : buffers) {
    b.drafts.resize(std::min(n, batch));
    b.failures.resize(helpers);
  }
  buffers[1].claimed.store(batch, std::memory_order_relaxed);
  const std::size_t batches = (n + batch - 1) / batch;
  // Record i: each buffer holds the records of its batch, read before the
  // helpers may start on it.
  const auto record = [this, streamed, batch,
                       &buffers](std::size_t i) -> const BuildChangeMetadata& {
    return streamed ? buffers[(i / batch) % 2].records[i % batch] : records_[i];
  };
  if (streamed) {
    read_records(buffers[0].records, 0, std::min(n, batch));
    if (batches > 1) read_records(buffers[1].records, batch, std::min(n, 2 * batch));
  }
  std::atomic<std::size_t> sealed{0};  // batches sealed so far, or kStopped

  // Drafts claimed runs of batch k with writer h until none is left. A
  // helper's run that throws is counted done and its exception kept for
  // this thread to rethrow: false then, and the helper stops.
  const auto draft_runs = [this, n, whole, helpers, batch, &writers, &buffers, &sealed, &record](
                              std::size_t k, unsigned h) {
    Buffer& b = buffers[k % 2];
    const std::size_t from = k * batch;
    const std::size_t to = std::min(n, from + batch);
    std::size_t a = b.claimed.load(std::memory_order_relaxed);
    Writer& w = writers[h];
    for (;;) {
      const std::size_t s = sealed.load(std::memory_order_acquire);
      if (a >= to || s == kStopped) return true;
      if (!b.claimed.compare_exchange_weak(a, a + kRun, std::memory_order_relaxed)) continue;
      // A block given up while batch j was drafted holds drafts of batch j
      // and before: free once batch j is sealed.
      if (!w.drafts_own) {
        w.release(s);
        w.epoch = k;
      }
      const std::size_t end = std::min(to, a + kRun);
      bool threw = false;
      try {
        for (std::size_t i = a; i < end; ++i) {
          Draft& d = b.drafts[i - from];
          d.error.reset();
          if (auto done = draft(record(i), w, d, whole); !done) {
            d.error = done.error();
            break;
          }
        }
      } catch (...) {
        if (h == helpers) throw;  // this thread's own: it leaves write_all
        b.failures[h] = std::current_exception();
        threw = true;
      }
      if (b.done.fetch_add(end - a, std::memory_order_acq_rel) + (end - a) == to - from)
        b.done.notify_all();
      if (threw) return false;
      a = b.claimed.load(std::memory_order_relaxed);
    }
  };
  const auto help = [&draft_runs, &sealed, batches](unsigned h) {
    for (std::size_t k = 0; k < batches; ++k) {
      std::size_t s = sealed.load(std::memory_order_acquire);
      while (s != kStopped && s + 2 <= k) {
        sealed.wait(s, std::memory_order_acquire);
        s = sealed.load(std::memory_order_acquire);
      }
      if (s == kStopped || !draft_runs(k, h)) return;
    }
  };
  std::vector<JoinedThread> running;  // joined before what they use goes
  running.reserve(helpers);
  // Whichever way this thread leaves, the helpers are told to stop before
  // they are joined, so that none is left waiting for a batch.
  struct StopFirst {
    std::atomic<std::size_t>& sealed;
    ~StopFirst() {
      sealed.store(kStopped, std::memory_order_release);
      sealed.notify_all();
    }
  } stop_first{sealed};
  for (unsigned h = 0; h < helpers; ++h) {
    try {
      running.emplace_back([&help, h] { help(h); });
    } catch (const std::system_error&) {
      // No thread to be had: this thread drafts what the others don't.
    }
  }
  for (std::size_t k = 0; k < batches; ++k) {
    // A cancel stops the helpers too (stop_first), at their next run.
    if (k > 0 && ulno::platform::cancel_requested()) return std::unexpected(Error::cancelled());
    Buffer& b = buffers[k % 2];
    const std::size_t from = k * batch;
    const std::size_t len = std::min(n - from, batch);
    draft_runs(k, helpers);
    for (std::size_t d = b.done.load(std::memory_order_acquire); d != len;
         d = b.done.load(std::memory_order_acquire)) {
      b.done.wait(d, std::memory_order_acquire);
    }
    for (const std::exception_ptr& f : b.failures) {
      if (f) std::rethrow_exception(f);
    }
    for (std::size_t i = 0; i < len; ++i) {
      if (auto sealed = seal(b.drafts[i], record(from + i), from + i); !sealed) return sealed;
    }
    // The buffer is free for batch k + 2.
    if (streamed && k + 2 < batches)
      read_records(b.records, (k + 2) * batch, std::min(n, (k + 3) * batch));
    b.claimed.store(from + 2 * batch, std::memory_order_relaxed);
    b.done.store(0, std::memory_order_relaxed);
    sealed.store(k + 1, std::memory_order_release);
    sealed.notify_all();
  }
  return {};
}

std::expected<CollectedChanges, Error> ChangeCollector::collect() && {
  return finish(true);
}

std::expected<CollectedHashes, Error> ChangeCollector::collect_hashes() && {
  auto done = finish(false);
  if (!done) return std::unexpected(done.error());
  return CollectedHashes{std::move(done->hashes), std::move(done->heads)};
}

std::expected<CollectedChanges, Error> ChangeCollector::finish(bool whole) {
  flush_deletes();
  const std::span<const ActorId> actors = mapper_.actors();
  // The records were checked against each other at set-up; the changes
  // before the first failing one are written (a failing write among them
  // comes first, as it is an earlier record's).
  const std::size_t valid = checked_.valid;
  CollectedChanges out;
  if (whole) out.changes.reserve(len_);
  out.hashes.reserve(len_);
  if (auto written = write_all(valid, whole, out); !written)
    return std::unexpected(written.error());
  if (checked_.invalid) return std::unexpected(*checked_.invalid);
  if (discarded_ > 0) return std::unexpected(Error::incorrect_max_op());
  for (std::size_t a = 0; a < actors.size(); ++a) {
    if (named_[a] != 0 && checked_.authors[a] == 0) return std::unexpected(Error::missing_actor());
  }
  // The heads: the changes no other depends on.
  for (std::size_t i = 0; i < out.hashes.size(); ++i) {
    if (checked_.depended[i] == 0) out.heads.insert(out.hashes[i]);
  }
  return out;
}

std::expected<std::vector<ambrel::change::Change>, Error> ChangeCollector::unbundle(
    std::span<const ChangeHash> outside) && {
  // Every change kept whole, in record order.
  struct Kept final : UnbundleSink {
    std::vector<ambrel::change::Change> changes;
    const ChangeHash& hash(std::size_t i) const override { return hashes[i]; }
    void take(std::size_t, storage::change::Change&& c, std::span<const std::size_t>,
              std::size_t) override {
      hashes.push_back(c.hash());
      changes.emplace_back(std::move(c));
    }
    std::vector<ChangeHash> hashes;
  } kept;
  kept.changes.reserve(len_);
  if (auto done = std::move(*this).unbundle_into(outside, kept); !done)
    return std::unexpected(done.error());
  return std::move(kept.changes);
}

std::expected<void, Error> ChangeCollector::unbundle_into(std::span<const ChangeHash> outside,
                                                          UnbundleSink& sink) && {
  const std::size_t n = len_;
  unbundling_ = true;
  const std::size_t actors = mapper_.actors().size();
  // Per record, in order: its author and start op (checked first in its
  // draft), its dependencies, then what writing it found. A dependency
  // below n names an earlier change of the bundle, one at n or past it an
  // entry of the outside list; any other names nothing.
  return write_each(
      n, true,
      [&](Draft& d, const BuildChangeMetadata& r, std::size_t i) -> std::expected<void, Error> {
        if (r.actor >= actors || r.start_op == 0) return std::unexpected(*d.error);
        storage::change::Deps deps;
        for (const std::size_t dep : r.deps) {
          if (dep < i) {
            deps.push_back(sink.hash(dep));
          } else if (dep >= n && dep - n < outside.size()) {
            deps.push_back(outside[dep - n]);
          } else {
            return std::unexpected(Error::changes_out_of_order());
          }
        }
        if (d.error) return std::unexpected(*d.error);
        sink.take(i, seal_chunk(std::move(d.chunk), std::move(deps)),
                  std::span(r.deps.data(), r.deps.size()), n);
        return {};
      });
}

}  // namespace ambrel::op_set2::change::collector
