// The drafting of a collector's records, batch after batch, while the
// calling thread seals the batch before (collect.cpp's write_each).
//
// Records [0, n) are drafted in batches of `batch` into two buffers in
// turn: batch k into buffer k % 2, once batch k - 2 (the buffer's last) is
// sealed. Helper threads, started once, go through the batches in order
// and claim runs of kRun records from the buffer's counter; each run is
// counted done when it is drafted, or stopped at its first failing record.
// The calling thread drafts whatever of batch k is still unclaimed (so
// helpers short of processor time never hold it up), waits until the whole
// batch is done, and seals it while the helpers draft batch k + 1. A
// helper's run that throws is counted done, and its exception rethrown on
// the calling thread. Sealing stops at the first failing record, so the
// drafts after it are never read. With no helpers (a short history, or one
// processor) the calling thread drafts every batch itself, in batches of a
// few records, each sealed while its drafts are still in the cache.
//
// Streamed records (the document road's: the collector keeps none) are
// read again from the collector's source, in order, a batch at a time,
// each with its builder's position, before the helpers may start on it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <vector>

#include "ambrel/changes/op_set2/change/chunk_writer.hpp"
#include "ambrel/changes/op_set2/change/collector/change_collector.hpp"
#include "base/joined_thread.hpp"

namespace ambrel::op_set2::change::collector {

// One writer's reused state: its actor numbering, and its chunk buffers
// with the block its chunks go into. Each writer has cache lines of its
// own: the helper threads' writers sit side by side in one list, and each
// thread writes to its own all along.
struct alignas(64) ChangeCollector::Writer : ChunkBuffers {
  explicit Writer(std::span<const ActorId> actors) : mapper(actors) {}

  ActorMapper mapper;
  SlotOps slot_ops;  // a small change's ops read back, reused
};

// A record's drafted chunk, or the error that stopped it.
struct ChangeCollector::Draft {
  ChunkDraft chunk;
  std::optional<Error> error;  // set instead of the chunk when the record failed
};

class ChangeCollector::Drafting {
 public:
  // Drafts records [0, n) of `c` (whole changes, or only their bytes to
  // hash), with helper threads when n is large enough to repay them. A
  // failure while the helpers start (std::bad_alloc) stops and joins those
  // already started before it leaves.
  Drafting(ChangeCollector& c, std::size_t n, bool whole);
  // Stops the helpers (whichever way the caller leaves) and joins them.
  // A helper waits only for this thread's sealing, and this thread polls
  // the cancel flag between batches (collect.cpp): no helper outlives a
  // cancel by more than the run it is drafting.
  ~Drafting();
  Drafting(const Drafting&) = delete;
  Drafting& operator=(const Drafting&) = delete;

  std::size_t batches() const noexcept { return batches_; }
  // Records [first(k), first(k + 1)) are batch k.
  std::size_t first(std::size_t k) const noexcept { return k * batch_ < n_ ? k * batch_ : n_; }

  // Drafts what is left of batch k and waits until all of it is drafted;
  // rethrows what a helper's run threw. REQUIRES: batches before k sealed.
  void draft(std::size_t k);
  // Record i and its draft. REQUIRES: i is in the batch last drafted.
  const BuildChangeMetadata& record(std::size_t i) const;
  Draft& draft_of(std::size_t i) { return buffers_[(i / batch_) % 2].drafts[i % batch_]; }
  // Batch k is sealed: its buffer takes batch k + 2.
  void sealed(std::size_t k);

 private:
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

  // Reads records [from, to) of the source into `into`.
  void read_records(std::vector<BuildChangeMetadata>& into, std::size_t from, std::size_t to);
  // Drafts claimed runs of batch k with writer h until none is left;
  // false when a helper's run threw (the helper then stops).
  bool draft_runs(std::size_t k, unsigned h);
  // A helper's whole life: every batch in turn, each once its buffer is
  // free.
  void help(unsigned h);
  // Tells the helpers to stop: they leave their waits and claim nothing
  // more.
  void stop() noexcept;

  ChangeCollector& c_;
  const std::size_t n_;
  const bool whole_;
  const bool streamed_;
  const unsigned helpers_;
  const std::size_t batch_;
  const std::size_t batches_;
  std::vector<Writer> writers_;  // one per helper, then this thread's
  std::array<Buffer, 2> buffers_;
  std::atomic<std::size_t> sealed_{0};  // batches sealed so far, or kStopped
  std::vector<ulno::base::JoinedThread> running_;
};

}  // namespace ambrel::op_set2::change::collector
