// The memory the process holds, counted as it is taken and given back, and
// ceilings on it: on what one piece of work (one note's load) may take, or
// on what the whole process may hold while the work runs.
//
// What is counted: every block of the heap taken through operator new in a
// program that links the counting operator new (counting_new.cpp: the tool,
// its tests and benchmarks, its fuzzers), by the allocator's usable size of
// the block; the pages that mapped arrays hold (mapped_vector.hpp), and
// the heap blocks of the small ones, as the heap's; and the buffers that
// inflating takes (deflate.cpp). Every thread counts into
// the one account. To keep the count cheap where many threads allocate at
// once, each thread gathers its small counts and adds them to the account
// a quarter of a megabyte at a time (and when it ends), so the account
// runs behind the truth by at most that much per thread; a count of that
// size or more goes in at once.
//
// While a Ceiling is in force, a count that would take what the process
// holds past it is refused: take() returns false and counts nothing, and
// the caller fails as an allocation that the system refuses fails (operator
// new throws std::bad_alloc). So a load that grows past its ceiling stops
// at the moment it does, whatever it is doing and on whichever thread, and
// its memory is given back as the exception passes.
//
// Example: with 40 MiB held, Ceiling c(1 GiB) lets the work take about
// 1 GiB more; a vector growing to 1.5 GiB then throws std::bad_alloc, and
// c.reached() is true.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ulno::platform::memory_account {

// The size from which a count goes into the account at once (and is checked
// against the ceiling before the memory is taken).
inline constexpr std::size_t kGatherBytes = std::size_t{256} << 10;

// Counts `bytes` more as held; false, counting nothing, when that takes the
// account past the ceiling in force (only a count that reaches the account
// is checked: one of kGatherBytes or more, or the one that fills the
// thread's gathered counts past it).
[[nodiscard]] bool take(std::size_t bytes) noexcept;
// Counts `bytes` more, past any ceiling: memory the caller already holds
// (the few bytes an allocator gives beyond what was asked and checked).
void take_anyway(std::size_t bytes) noexcept;
// Counts `bytes` fewer.
void give_back(std::size_t bytes) noexcept;
// The same for pages mapped apart from the heap (mapped arrays), which go
// back to the kernel as they are given back; each count goes in at once.
[[nodiscard]] bool take_pages(std::size_t bytes) noexcept;
void give_back_pages(std::size_t bytes) noexcept;
// Gives the heap's free memory back to the kernel (whole pages of it: what
// shares a page with a block in use stays), and starts the heap's high mark
// over (see Ceiling).
void give_back_free_heap() noexcept;
// The counting operator new's road, inline below: one heap block that the
// allocator holds in `bytes` more (and one more in allocations()), or
// fewer, counted as take() and give_back() count. REQUIRES: bytes < 2^60.
[[nodiscard]] inline bool take_block(std::size_t bytes) noexcept;
inline void give_back_block(std::size_t bytes) noexcept;

// What the process holds now, the calling thread's gathered counts
// included; others' may lag as said above.
std::int64_t held() noexcept;
// The most the account held since the last reset_peak (as it stood when
// counts reached it).
std::int64_t peak() noexcept;
// Starts the peak over from what is held now.
void reset_peak() noexcept;
// The allocations counted so far, the calling thread's gathered ones
// included.
std::int64_t allocations() noexcept;

// The tag of a ceiling on what the whole process holds.
struct WholeProcess {
  explicit WholeProcess() = default;
};
inline constexpr WholeProcess kWholeProcess{};

// The most a run of the tool holds in all, counted (the rest of what it
// holds resident, its code, stacks and the allocator's own, stays within a
// tenth of this): a note's road runs under
// Ceiling(kWholeProcess, kProcessCeilingBytes), so that what the run holds
// besides the note is taken from the note's room.
inline constexpr std::size_t kProcessCeilingBytes = std::size_t{1} << 30;

// From its construction to its destruction, a ceiling holds what the
// account may hold: at most `limit` bytes more than it held at construction
// (the calling thread's gathered counts are added in first, so the mark is
// exact for it), or, made with kWholeProcess, at most `total` bytes in all,
// whatever the process held before.
//
// Any number of ceilings may be in force at once, made and ended on any
// threads in any order: the limit in force is the lowest of theirs, and a
// ceiling that ends takes only its own limit away. The account is the
// process's, not a ceiling's: while two are in force, what the work under
// either takes counts against both.
//
// Example: a note's road under Ceiling(kWholeProcess, 1 GiB) while the run
// holds 40 MiB besides, and the note's load under Ceiling(1 GiB) inside it:
// the load may take about 984 MiB, the lower of the two.
//
// What the process holds resident is held under the limit as well. The
// heap keeps the memory it frees (memory.hpp), so it holds resident about
// the most it held since it last gave that memory back, whatever it holds
// now; with the pages mapped apart, that can pass the limit while the count
// does not (a load's stage frees hundreds of megabytes of heap, and the
// next takes mapped pages). So while a ceiling is in force, a count that
// takes the pages and that high mark past the limit, while the heap holds
// 32 MiB or more less than the mark, first has the heap give its free
// memory back (give_back_free_heap), as a refusal would have; the count
// itself is then checked as before. A note that never comes near its
// ceiling never pays for this.
class Ceiling {
 public:
  explicit Ceiling(std::size_t limit) noexcept;
  Ceiling(WholeProcess, std::size_t total) noexcept;
  ~Ceiling();
  Ceiling(const Ceiling&) = delete;
  Ceiling& operator=(const Ceiling&) = delete;

  // Whether a count was refused while this ceiling was in force (by its
  // own limit or by a lower one in force with it).
  bool reached() const noexcept;

 private:
  // Puts the ceiling in force with the account's limit `limit_`.
  void enter() noexcept;

  std::int64_t limit_ = 0;
  std::uint64_t refusals_at_start_ = 0;
  // The ceilings in force, linked under the account's lock.
  Ceiling* prev_ = nullptr;
  Ceiling* next_ = nullptr;
};

// ---- inside the account: a thread's gathered counts --------------------------

namespace detail {

// One thread's counts not yet in the account: `bytes` lies strictly
// between -kGatherBytes and kGatherBytes while the thread gathers, and
// kApart off (far past either end) before its first count and after it
// ended, so that one range check sends every count that does not simply
// gather (one that fills the gathered counts past either end, or one of a
// thread that does not gather) down the slow road.
struct ThreadCounts {
  std::int64_t bytes;
  std::int64_t allocations;
  bool ended;
};
inline constexpr std::int64_t kApart = std::int64_t{1} << 62;
extern constinit thread_local ThreadCounts t_counts;
#ifdef ULNO_TEST_HOOKS
// Set by the first refuse_nth_take: from then on every count takes the
// slow road, where the hook sees it.
extern constinit std::atomic<bool> g_hook_armed;
#endif

// How a count goes in: checked against the ceiling (a block of the heap or
// another take), or past it (take_anyway, give_back).
enum class Road : std::uint8_t { Checked, Block, Anyway };

// A count of `n` (negative: given back) that the calling thread's counts,
// already moved by n, did not simply gather.
bool slow_count(std::int64_t n, Road road) noexcept;

inline bool count(std::int64_t n, Road road) noexcept {
  ThreadCounts& t = t_counts;
  t.bytes += n;
  if (road == Road::Block) ++t.allocations;
  constexpr auto kGather = static_cast<std::int64_t>(kGatherBytes);
  const bool gathers = static_cast<std::uint64_t>(t.bytes + kGather - 1) <
                       static_cast<std::uint64_t>(2 * kGather - 1);
#ifdef ULNO_TEST_HOOKS
  // The hook refuses takes only.
  if (gathers && (road == Road::Anyway || !g_hook_armed.load(std::memory_order_relaxed))) [[likely]]
    return true;
#else
  if (gathers) [[likely]]
    return true;
#endif
  return slow_count(n, road);
}

}  // namespace detail

inline bool take_block(std::size_t bytes) noexcept {
  return detail::count(static_cast<std::int64_t>(bytes), detail::Road::Block);
}

inline void give_back_block(std::size_t bytes) noexcept {
  (void)detail::count(-static_cast<std::int64_t>(bytes), detail::Road::Anyway);
}

#ifdef ULNO_TEST_HOOKS
// Only in the builds that hold the tests: a way to make any one count
// fail, so that a test can walk a piece of work through a refusal at each
// of its allocations in turn.
namespace testing {
// From this call on, the n-th count (from 1) that take() receives while a
// ceiling is in force is refused as one past the ceiling is, whatever its
// size; 0 refuses none. Each call starts the numbering again. (Until the
// first call, counts are neither numbered nor refused, and cost what they
// cost in a build without the hook.)
void refuse_nth_take(std::uint64_t n) noexcept;
// The counts take() has received while a ceiling was in force since the
// last refuse_nth_take.
std::uint64_t takes_under_ceiling() noexcept;
// The most the account held since the process started (peak() starts over
// at each reset_peak).
std::int64_t process_peak() noexcept;
// How many times a ceiling had the heap give its free memory back.
std::uint64_t heap_trims() noexcept;
// A program whose environment holds this variable writes process_peak(), in
// decimal bytes and a newline, to the file it names as the program exits
// (at exit, not on a signal), e.g. for a benchmark to set the count beside
// the resident peak the system reports.
inline constexpr const char* kPeakFileVariable = "ULNO_TEST_COUNTED_PEAK_FILE";
}  // namespace testing
#endif

}  // namespace ulno::platform::memory_account
