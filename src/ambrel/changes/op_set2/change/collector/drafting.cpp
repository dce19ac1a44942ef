// The drafting of a collector's records on helper threads, two buffers of
// drafts in turn (drafting.hpp).
#include "ambrel/changes/op_set2/change/collector/drafting.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <utility>

#include "base/invariant.hpp"
#include "platform/cpus.hpp"

namespace ambrel::op_set2::change::collector {

namespace {

// Changes drafted per batch, and the fewest changes that are written with
// helper threads (fewer are written faster than threads start), and at
// most how many helpers.
constexpr std::size_t kBatch = 4096;
// The batch when only the hashes are kept, and a bundle's (whose changes
// are handed on one by one): the drafts of two batches are what the
// writing holds beyond them, and a draft's fields take several times its
// chunk's bytes. Batches this small cost no time measured: the sealing,
// not the drafting, sets the pace.
constexpr std::size_t kSmallBatch = 256;
// The batch when this thread drafts alone. A draft takes about 540 bytes
// and its sealing reads them again: a few kilobytes of drafts are still in
// the processor's nearest cache when they are sealed (256 of them are not,
// and cost three times the misses), and the hand-over between drafting and
// sealing, paid once a batch, stays small beside the sixteen drafts.
constexpr std::size_t kAloneBatch = 16;
constexpr std::size_t kRun = 64;  // records a drafting thread claims at a time
constexpr std::size_t kThreadedFrom = 2 * kBatch;
constexpr unsigned kMaxHelpers = 5;
// The count of batches sealed once the calling thread leaves: the helpers
// stop.
constexpr std::size_t kStopped = std::numeric_limits<std::size_t>::max();

#ifdef ULNO_TEST_HOOKS
std::atomic<unsigned> g_forced_helpers{0};
std::atomic<std::size_t> g_forced_from{0};
std::atomic<std::size_t> g_forced_batch{0};
#endif

// The records drafted per batch: a thread drafting alone seals small
// batches, while their drafts are still in the nearest cache.
std::size_t batch_size(unsigned helpers, bool small) {
#ifdef ULNO_TEST_HOOKS
  if (g_forced_helpers.load(std::memory_order_relaxed) > 0)
    return g_forced_batch.load(std::memory_order_relaxed);
#endif
  if (helpers == 0) return kAloneBatch;
  return small ? kSmallBatch : kBatch;
}

unsigned helper_count(std::size_t changes) {
#ifdef ULNO_TEST_HOOKS
  if (const unsigned forced = g_forced_helpers.load(std::memory_order_relaxed); forced > 0)
    return changes < g_forced_from.load(std::memory_order_relaxed) ? 0 : forced;
#endif
  if (changes < kThreadedFrom) return 0;
  const unsigned cores = ulno::platform::usable_cpus();
  return cores < 2 ? 0 : std::min(kMaxHelpers, cores - 1);
}

}  // namespace

#ifdef ULNO_TEST_HOOKS
void testing::force_helpers(unsigned helpers, std::size_t threaded_from,
                            std::size_t batch) noexcept {
  g_forced_from.store(threaded_from, std::memory_order_relaxed);
  g_forced_batch.store(batch, std::memory_order_relaxed);
  g_forced_helpers.store(helpers, std::memory_order_relaxed);
}
#endif

ChangeCollector::Drafting::Drafting(ChangeCollector& c, std::size_t n, bool whole)
    : c_(c),
      n_(n),
      whole_(whole),
      streamed_(static_cast<bool>(c.source_)),
      helpers_(helper_count(n)),
      batch_(batch_size(helpers_, !whole || c.unbundling_)),
      batches_((n + batch_ - 1) / batch_) {
  if (streamed_) c_.source_->rewind();
  writers_.reserve(helpers_ + 1);
  for (unsigned h = 0; h <= helpers_; ++h) {
    Writer& w = writers_.emplace_back(c_.mapper_.actors());
    // Only hashed: each writer keeps the blocks it gives up until the
    // batches drafted into them are sealed (draft_runs).
    w.drafts_own = whole_;
  }
  for (Buffer& b : buffers_) {
    b.drafts.resize(std::min(n_, batch_));
    b.failures.resize(helpers_);
  }
  buffers_[1].claimed.store(batch_, std::memory_order_relaxed);
  if (streamed_) {
    read_records(buffers_[0].records, 0, first(1));
    if (batches_ > 1) read_records(buffers_[1].records, batch_, first(2));
  }
  running_.reserve(helpers_);
  try {
    for (unsigned h = 0; h < helpers_; ++h) {
      try {
        running_.emplace_back([this, h] { help(h); });
      } catch (const std::system_error&) {
        // No thread to be had: this thread drafts what the others don't.
      }
    }
  } catch (...) {
    // A helper's set-up was refused its memory: ~Drafting will not run, so
    // the helpers already started are stopped here, and joined as running_
    // goes, before the exception leaves.
    stop();
    throw;
  }
}

ChangeCollector::Drafting::~Drafting() {
  stop();
}

void ChangeCollector::Drafting::stop() noexcept {
  sealed_.store(kStopped, std::memory_order_release);
  sealed_.notify_all();
}

void ChangeCollector::Drafting::read_records(std::vector<BuildChangeMetadata>& into,
                                             std::size_t from, std::size_t to) {
  into.resize(to - from);
  for (std::size_t i = from; i < to; ++i) {
    BuildChangeMetadata& r = into[i - from];
    const bool read = c_.source_->next_into(r);
    ULNO_ASSERT(read, "a record source gives again the records it gave at set-up");
    r.builder = c_.builder_of(i);
  }
}

const BuildChangeMetadata& ChangeCollector::Drafting::record(std::size_t i) const {
  return streamed_ ? buffers_[(i / batch_) % 2].records[i % batch_] : c_.records_[i];
}

bool ChangeCollector::Drafting::draft_runs(std::size_t k, unsigned h) {
  Buffer& b = buffers_[k % 2];
  const std::size_t from = first(k);
  const std::size_t to = first(k + 1);
  std::size_t a = b.claimed.load(std::memory_order_relaxed);
  Writer& w = writers_[h];
  for (;;) {
    const std::size_t s = sealed_.load(std::memory_order_acquire);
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
        if (auto done = c_.draft(record(i), w, d, whole_); !done) {
          d.error = done.error();
          break;
        }
      }
    } catch (...) {
      if (h == helpers_) throw;  // this thread's own: it leaves the writing
      b.failures[h] = std::current_exception();
      threw = true;
    }
    if (b.done.fetch_add(end - a, std::memory_order_acq_rel) + (end - a) == to - from)
      b.done.notify_all();
    if (threw) return false;
    a = b.claimed.load(std::memory_order_relaxed);
  }
}

void ChangeCollector::Drafting::help(unsigned h) {
  for (std::size_t k = 0; k < batches_; ++k) {
    std::size_t s = sealed_.load(std::memory_order_acquire);
    while (s != kStopped && s + 2 <= k) {
      sealed_.wait(s, std::memory_order_acquire);
      s = sealed_.load(std::memory_order_acquire);
    }
    if (s == kStopped || !draft_runs(k, h)) return;
  }
}

void ChangeCollector::Drafting::draft(std::size_t k) {
  Buffer& b = buffers_[k % 2];
  const std::size_t len = first(k + 1) - first(k);
  draft_runs(k, helpers_);
  for (std::size_t d = b.done.load(std::memory_order_acquire); d != len;
       d = b.done.load(std::memory_order_acquire)) {
    b.done.wait(d, std::memory_order_acquire);
  }
  for (const std::exception_ptr& f : b.failures) {
    if (f) std::rethrow_exception(f);
  }
}

void ChangeCollector::Drafting::sealed(std::size_t k) {
  Buffer& b = buffers_[k % 2];
  if (streamed_ && k + 2 < batches_) read_records(b.records, first(k + 2), first(k + 3));
  b.claimed.store(first(k) + 2 * batch_, std::memory_order_relaxed);
  b.done.store(0, std::memory_order_relaxed);
  sealed_.store(k + 1, std::memory_order_release);
  sealed_.notify_all();
}

}  // namespace ambrel::op_set2::change::collector
