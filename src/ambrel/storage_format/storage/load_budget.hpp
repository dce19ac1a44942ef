// The memory budget of one load: whether the rows and successor entries
// that saved bytes claim may be loaded, decided before anything grows.
//
// Run-length columns let a few bytes claim billions of rows (a run header
// of ten bytes says 2^63), and on Linux a process that reserves for them is
// killed before an allocation fails. So a load first prices what it is
// about to keep, per row and per successor entry, and stops when the price
// passes the smaller of a fixed ceiling and a multiple of the saved bytes
// (never less than a small floor).
//
//   claimed  = rows * 32 + successor entries * 16 bytes
//   allowed  = min(4 GiB, max(1 MiB, saved bytes * 4096))
//
// Examples: a 100-byte document may hold 32,768 rows (100 * 4096 bytes
// fall under the 1 MiB floor); a 1 MiB document 2^27 rows (the 4 GiB
// ceiling); a tiny one claiming 2^40 rows (2^45 bytes) is refused.
//
// Why these numbers:
// - 32 bytes a row and 16 a successor entry are what the load keeps for
//   them beyond the column bytes: the index builder's per-row cells (text
//   width, visibility and top flags, successor count, mark entry) and the
//   load walk's per-row routing to its change, and the increment value kept
//   per successor entry.
// - Text typing, most of what notes hold, stores at least one value byte
//   per row, so it claims at most 32 bytes per saved byte. The most
//   repetitive histories that real editing makes (one map key set to true
//   again and again, nulls, objects made in a row) compress their runs to a
//   few bytes for thousands of rows; 4096 times the saved bytes (128 rows a
//   byte) leaves a wide margin for them, and the 1 MiB floor lets any small
//   document or change hold 32,768 rows whatever its size.
// - The 4 GiB ceiling bounds the largest load outright: 2^27 rows, about a
//   thousand times the rows of a long real history (137,000 keystrokes).
// - The work of a load is then bounded in proportion to its input, beyond
//   the floor: a change chunk of under a hundred bytes that declares
//   2^32 - 1 operations is refused before one is read.
//
// A second rule bounds the memory of a whole note, whatever its size. Each
// road prices what its load really holds, and one note's load takes those
// prices from one account of 1 GiB (NoteBudget), shared by all its chunks
// and every inflate, before anything is read:
//
//   road       per op   per change   per entry
//   document      6         92        215 (successor)
//   change       60        192         84 (predecessor)
//   bundle       60         86         84 (dependency, predecessor)
//   inflated byte (compressed change chunk, deflated column): 2
//
// The prices are what whole loads hold at their peak beyond a base of
// 2 MiB that any load holds (kLoadBaseBytes, taken from the account
// first), split per op, change and entry and rounded up a few percent: the heap through
// operator new with the arrays a load maps apart (platform/
// mapped_vector.hpp), each at its peak (bench/load_memory_bench.cpp), the
// more of a load of 10^5 and one of 10^6:
//   10^5 / 10^6 characters pasted in one change: change chunks and bundle
//     58.5 / 49.1 per op, document 5.8 / 5.1;
//   10^5 / 10^6 typed changes, each with its op (and, in a bundle, its
//     dependency): document 97.4 / 86.7, bundle 227.9 / 211.6; 10^5 as
//     change chunks 250;
//   one change setting a root key 2*10^4 times, each over the one before:
//     141 per op with its predecessor on the change and bundle roads,
//     218.5 with its successor as a document.
// Measured where the prices are lowest, at 10^6, the load holds 80% to
// 92% of its price.
//
// No price is below what a load of these shapes holds, so a note of them
// that loads in under 1 GiB claims less and is not refused; a note that
// claims more would not have loaded under 1 GiB. A paste of 15 * 10^6
// characters claims 900 MB on the change roads, 4.3 * 10^6 typed changes
// 989 MB as a bundle and 421 MB as a document: both load. Inflating takes
// 2 bytes of the account per byte, so a note inflates at most 512 MiB in
// all, whatever its chunks and columns.
//
// On the change and bundle roads the first rule also holds at the road's
// own prices (road_may_load): what a chunk claims, priced at its road,
// within the same bound of its saved bytes, with a floor of one change of
// 32,768 ops and as many entries (so that it never refuses what the floor
// above lets through). Example: a compressed chunk of a kilobyte that inflates to
// 64 KiB and declares 2^23 operations claims 2^23 * 60 bytes (503 MB),
// more than the 268 MB its 64 KiB allow, and is refused before one
// operation is read, though its note's account would pay for it.
#pragma once

#include <cstdint>
#include <span>

namespace ambrel::storage::load_budget {

inline constexpr std::uint64_t kBytesPerRow = 32;
inline constexpr std::uint64_t kBytesPerSuccessor = 16;
inline constexpr std::uint64_t kCeilingBytes = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kFloorBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kSavedMultiple = 4096;

// What keeping `rows` rows and `successors` successor entries costs, in
// bytes (saturating at 2^64 - 1).
std::uint64_t claimed_bytes(std::uint64_t rows, std::uint64_t successors) noexcept;

// What one road's load holds per op, per change and per successor or
// dependency entry, in bytes.
struct Road {
  std::uint64_t per_op;
  std::uint64_t per_change;
  std::uint64_t per_entry;
};
inline constexpr Road kDocumentRoad{.per_op = 6, .per_change = 92, .per_entry = 215};
inline constexpr Road kChangeRoad{.per_op = 60, .per_change = 192, .per_entry = 84};
inline constexpr Road kBundleRoad{.per_op = 60, .per_change = 86, .per_entry = 84};
inline constexpr std::uint64_t kBytesPerInflatedByte = 2;
inline constexpr std::uint64_t kNoteCeilingBytes = std::uint64_t{1} << 30;
// What a note's load holds whatever its size (the buffers of the helper
// threads that write changes, indexes and arrays at their least): taken
// from the account before anything else.
inline constexpr std::uint64_t kLoadBaseBytes = std::uint64_t{2} << 20;

// What a chunk claims, counted from its run headers (claimed_items): ops,
// changes, and successor, predecessor and dependency entries.
struct Claimed {
  std::uint64_t ops = 0;
  std::uint64_t changes = 0;
  std::uint64_t entries = 0;
};

// What a load of `c` on `road` holds, in bytes (saturating).
std::uint64_t held_bytes(const Road& road, const Claimed& c) noexcept;

// The memory account of one note's load, shared by all its chunks: every
// inflate and every chunk's ops and changes are taken from it before they
// are read. Not thread-safe; owned by the load.
class NoteBudget {
 public:
  // An account of 1 GiB, less the base every load holds.
  NoteBudget() noexcept = default;
  explicit NoteBudget(std::uint64_t bytes) noexcept : left_(bytes) {}

  // Takes `bytes` from the account; false, taking nothing, when fewer are
  // left.
  bool take(std::uint64_t bytes) noexcept;
  // take(held_bytes(road, c)).
  bool hold(const Road& road, const Claimed& c) noexcept;
  // The most bytes the next inflate may produce: what the account still
  // pays for at kBytesPerInflatedByte.
  std::uint64_t inflate_room() const noexcept { return left_ / kBytesPerInflatedByte; }
  // Takes n inflated (or copied) bytes, emptying the account when it
  // holds less than they cost.
  void inflated(std::uint64_t n) noexcept {
    left_ = n > inflate_room() ? 0 : left_ - n * kBytesPerInflatedByte;
  }
  std::uint64_t left() const noexcept { return left_; }

 private:
  std::uint64_t left_ = kNoteCeilingBytes - kLoadBaseBytes;
};

// The most a load from `saved_bytes` saved bytes may keep.
std::uint64_t allowed_bytes(std::uint64_t saved_bytes) noexcept;

// Whether a chunk of `saved_bytes` that claims `c` may be loaded on `road`:
// its price within min(4 GiB, max(floor, saved bytes * 4096)), the floor
// being the price of one change of 32,768 ops with an entry each.
bool road_may_load(const Road& road, const Claimed& c, std::uint64_t saved_bytes) noexcept;

// Whether a load of `rows` rows (or operations of a change) and
// `successors` successor entries, read from `saved_bytes` bytes, may go on.
// Callers pass the byte length of what the counts were read from: the
// document chunk with its columns inflated (Document::bytes()) or the
// change chunk (Change::bytes()).
bool may_load(std::uint64_t rows, std::uint64_t successors, std::uint64_t saved_bytes) noexcept;

// The items a run-length column of integers (or a delta column, which is
// one over differences) claims, read from its run headers alone: a repeat
// run of n counts n, a literal of n counts the values it really holds, a
// null run of n counts n. Stops at the end or at the first header or value
// that is not a LEB128 number (of at most 10 bytes, in any form, so that no
// item a decoder accepts is missed); saturates at 2^64 - 1. No reader of
// the column can yield more items than this, so a load may price a column
// before reading it. Example: 7F 00 | 00 05 claims 6 (a literal of one
// value, then five nulls); 80 80 80 80 80 80 80 80 C0 00 | 01 claims 2^62.
std::uint64_t claimed_items(std::span<const std::uint8_t> column) noexcept;

}  // namespace ambrel::storage::load_budget
