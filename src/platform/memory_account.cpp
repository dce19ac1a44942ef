// The process's memory account: one set of counters for every thread, each
// thread's small counts gathered before they go in.
#include "platform/memory_account.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#ifdef ULNO_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#endif

namespace ulno::platform::memory_account {

namespace {

constexpr std::int64_t kGather = static_cast<std::int64_t>(kGatherBytes);
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
// The least free heap worth giving back to keep the resident size under a
// ceiling: at most this much of it stays past the ceiling.
constexpr std::int64_t kTrimWorthBytes = std::int64_t{32} << 20;

std::atomic<std::int64_t> g_held{0};
std::atomic<std::int64_t> g_peak{0};
std::atomic<std::int64_t> g_process_peak{0};  // never started over
std::atomic<std::int64_t> g_allocations{0};
std::atomic<std::int64_t> g_limit{kNoLimit};
std::atomic<std::uint64_t> g_refusals{0};
// Of g_held, the pages mapped apart from the heap; and the most the rest
// (the heap) held since it last gave its free memory back.
std::atomic<std::int64_t> g_pages{0};
std::atomic<std::int64_t> g_heap_top{0};
std::atomic<bool> g_trimming{false};
std::atomic<std::uint64_t> g_trims{0};

// The ceilings in force, and the lock under which they are linked and
// g_limit is set to the lowest of their limits.
std::mutex g_ceilings_lock;
Ceiling* g_ceilings = nullptr;

void raise(std::atomic<std::int64_t>& high, std::int64_t to) noexcept {
  std::int64_t was = high.load(std::memory_order_relaxed);
  while (to > was && !high.compare_exchange_weak(was, to, std::memory_order_relaxed)) {
  }
}

// Memory taken from the heap (operator new, inflate buffers) or as pages
// mapped apart from it (mapped arrays).
enum class Kind : std::uint8_t { Heap, Pages };

// Gives the heap's free memory back to the kernel and starts its high mark
// over from what it holds now.
void trim_heap() noexcept {
  (void)malloc_trim(0);
  g_heap_top.store(g_held.load(std::memory_order_relaxed) - g_pages.load(std::memory_order_relaxed),
                   std::memory_order_relaxed);
}

// The heap keeps what it frees: what the process holds resident is about
// the pages it maps apart plus the most the heap held since it last gave
// its free memory back. When that passes `limit` while the heap holds at
// least kTrimWorthBytes less than its mark, the free memory goes back
// before anything more is taken (one thread at a time: another that finds
// a trim under way goes on, and trims later if it must).
void keep_resident_under(std::int64_t limit, std::int64_t now, std::int64_t pages) noexcept {
  const std::int64_t heap = now - pages;
  const std::int64_t top = std::max(g_heap_top.load(std::memory_order_relaxed), heap);
  if (pages + top <= limit || top - heap < kTrimWorthBytes) return;
  if (g_trimming.exchange(true, std::memory_order_acquire)) return;
  trim_heap();
  g_trims.fetch_add(1, std::memory_order_relaxed);
  g_trimming.store(false, std::memory_order_release);
}

// Adds n (either sign) of `kind` to the account; with `checked`, refuses
// (adding nothing) a positive n that takes it past the limit.
bool add(std::int64_t n, Kind kind, bool checked) noexcept {
  const std::int64_t now = g_held.fetch_add(n, std::memory_order_relaxed) + n;
  const std::int64_t pages = kind == Kind::Pages
                                 ? g_pages.fetch_add(n, std::memory_order_relaxed) + n
                                 : g_pages.load(std::memory_order_relaxed);
  if (checked && n > 0) {
    const std::int64_t limit = g_limit.load(std::memory_order_relaxed);
    if (now > limit) {
      g_held.fetch_sub(n, std::memory_order_relaxed);
      if (kind == Kind::Pages) g_pages.fetch_sub(n, std::memory_order_relaxed);
      g_refusals.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (limit != kNoLimit) keep_resident_under(limit, now, pages);
  }
  if (kind == Kind::Heap) raise(g_heap_top, now - pages);
  raise(g_peak, now);
  raise(g_process_peak, now);
  return true;
}

#ifdef ULNO_TEST_HOOKS
std::atomic<std::uint64_t> g_refuse_nth{0};
std::atomic<std::uint64_t> g_takes_under_ceiling{0};

// A program whose environment names a file in kPeakFileVariable writes
// there, as it exits, the most the account held since it started.
void write_peak_file() noexcept {
  const char* path = std::getenv(testing::kPeakFileVariable);
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = std::to_string(testing::process_peak()) + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}
[[maybe_unused]] const bool g_peak_file_armed =
    std::getenv(testing::kPeakFileVariable) != nullptr && std::atexit(write_peak_file) == 0;

// Whether the test hook refuses this count.
bool hook_refuses() noexcept {
  if (g_limit.load(std::memory_order_relaxed) == kNoLimit) return false;
  const std::uint64_t k = g_takes_under_ceiling.fetch_add(1, std::memory_order_relaxed) + 1;
  if (k != g_refuse_nth.load(std::memory_order_relaxed)) return false;
  g_refusals.fetch_add(1, std::memory_order_relaxed);
  return true;
}
#endif

}  // namespace

#ifdef ULNO_TEST_HOOKS
void testing::refuse_nth_take(std::uint64_t n) noexcept {
  g_takes_under_ceiling.store(0, std::memory_order_relaxed);
  g_refuse_nth.store(n, std::memory_order_relaxed);
  detail::g_hook_armed.store(true, std::memory_order_relaxed);
}

std::uint64_t testing::takes_under_ceiling() noexcept {
  return g_takes_under_ceiling.load(std::memory_order_relaxed);
}

std::int64_t testing::process_peak() noexcept {
  return g_process_peak.load(std::memory_order_relaxed);
}

std::uint64_t testing::heap_trims() noexcept {
  return g_trims.load(std::memory_order_relaxed);
}
#endif

// ---- the calling thread's counts -----------------------------------------------

constinit thread_local detail::ThreadCounts detail::t_counts{detail::kApart, 0, false};
#ifdef ULNO_TEST_HOOKS
constinit std::atomic<bool> detail::g_hook_armed{false};
#endif

namespace {

using detail::kApart;
using detail::t_counts;

// At most this much is counted at once (an exabyte: no allocation of more
// succeeds), so that no sum of counts overflows.
constexpr std::int64_t kMostAtOnce = std::int64_t{1} << 60;

std::int64_t to_count(std::size_t bytes) noexcept {
  return bytes > static_cast<std::size_t>(kMostAtOnce) ? kMostAtOnce
                                                       : static_cast<std::int64_t>(bytes);
}

// Settles the thread's counts into the account when the thread ends; from
// then on its counts go straight in (destructors of other thread-local
// objects may still count).
struct ThreadEnd {
  ThreadEnd() = default;
  ThreadEnd(const ThreadEnd&) = delete;
  ThreadEnd& operator=(const ThreadEnd&) = delete;
  ~ThreadEnd() {
    detail::ThreadCounts& t = t_counts;
    if (t.bytes != 0) add(t.bytes, Kind::Heap, false);
    g_allocations.fetch_add(t.allocations, std::memory_order_relaxed);
    t = detail::ThreadCounts{kApart, 0, true};
  }
};

// The thread's counts, gathering: a thread's first count (or a settle)
// starts it, so that it is settled when the thread ends.
detail::ThreadCounts& gathering() noexcept {
  detail::ThreadCounts& t = t_counts;
  if (!t.ended && t.bytes > kApart / 2) {
    static thread_local ThreadEnd end;
    t.bytes -= kApart;
  }
  return t;
}

// Adds the thread's gathered counts to the account (not after its end).
void settle() noexcept {
  detail::ThreadCounts& t = gathering();
  if (t.ended) return;
  if (t.bytes != 0) add(t.bytes, Kind::Heap, false);
  g_allocations.fetch_add(t.allocations, std::memory_order_relaxed);
  t.bytes = 0;
  t.allocations = 0;
}

}  // namespace

bool detail::slow_count(std::int64_t n, Road road) noexcept {
  ThreadCounts& t = gathering();
  t.bytes -= n;  // as it stood before this count
  const bool block = road == Road::Block;
  if (n > 0 && road != Road::Anyway) {
#ifdef ULNO_TEST_HOOKS
    if (hook_refuses()) {
      if (block) --t.allocations;
      return false;
    }
#endif
  }
  if (t.ended) {
    if (block) {
      --t.allocations;
      g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (add(n, Kind::Heap, n > 0 && road != Road::Anyway)) return true;
    if (block) g_allocations.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  if (n >= kGather && road != Road::Anyway) {
    if (add(n, Kind::Heap, true)) return true;
    if (block) --t.allocations;
    return false;
  }
  t.bytes += n;
  if (t.bytes > -kGather && t.bytes < kGather) return true;
  const std::int64_t all = t.bytes;
  t.bytes = 0;
  if (add(all, Kind::Heap, all > 0 && road != Road::Anyway)) return true;
  // The counts gathered before this one are memory already taken.
  add(all - n, Kind::Heap, false);
  if (block) --t.allocations;
  return false;
}

bool take(std::size_t bytes) noexcept {
  return detail::count(to_count(bytes), detail::Road::Checked);
}

void take_anyway(std::size_t bytes) noexcept {
  (void)detail::count(to_count(bytes), detail::Road::Anyway);
}

void give_back(std::size_t bytes) noexcept {
  (void)detail::count(-to_count(bytes), detail::Road::Anyway);
}

bool take_pages(std::size_t bytes) noexcept {
#ifdef ULNO_TEST_HOOKS
  if (hook_refuses()) return false;
#endif
  return add(to_count(bytes), Kind::Pages, true);
}

void give_back_pages(std::size_t bytes) noexcept {
  add(-to_count(bytes), Kind::Pages, false);
}

void give_back_free_heap() noexcept {
  trim_heap();
}

std::int64_t held() noexcept {
  const detail::ThreadCounts& t = t_counts;
  const bool gathered = t.bytes > -kGather && t.bytes < kGather;
  return g_held.load(std::memory_order_relaxed) + (gathered ? t.bytes : 0);
}

std::int64_t peak() noexcept {
  return g_peak.load(std::memory_order_relaxed);
}

void reset_peak() noexcept {
  settle();
  g_peak.store(g_held.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::int64_t allocations() noexcept {
  return g_allocations.load(std::memory_order_relaxed) + t_counts.allocations;
}

Ceiling::Ceiling(std::size_t limit) noexcept {
  settle();
  std::int64_t now = g_held.load(std::memory_order_relaxed);
  if (now < 0) now = 0;
  limit_ = limit > static_cast<std::size_t>(kNoLimit - now)
               ? kNoLimit
               : now + static_cast<std::int64_t>(limit);
  enter();
}

Ceiling::Ceiling(WholeProcess, std::size_t total) noexcept
    : limit_(total > static_cast<std::size_t>(kNoLimit) ? kNoLimit
                                                        : static_cast<std::int64_t>(total)) {
  settle();
  enter();
}

void Ceiling::enter() noexcept {
  const std::lock_guard<std::mutex> lock(g_ceilings_lock);
  refusals_at_start_ = g_refusals.load(std::memory_order_relaxed);
  next_ = g_ceilings;
  if (next_ != nullptr) next_->prev_ = this;
  g_ceilings = this;
  if (limit_ < g_limit.load(std::memory_order_relaxed))
    g_limit.store(limit_, std::memory_order_relaxed);
}

Ceiling::~Ceiling() {
  const std::lock_guard<std::mutex> lock(g_ceilings_lock);
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    g_ceilings = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
  std::int64_t lowest = kNoLimit;
  for (const Ceiling* c = g_ceilings; c != nullptr; c = c->next_)
    lowest = std::min(lowest, c->limit_);
  g_limit.store(lowest, std::memory_order_relaxed);
}

bool Ceiling::reached() const noexcept {
  return g_refusals.load(std::memory_order_relaxed) != refusals_at_start_;
}

}  // namespace ulno::platform::memory_account
