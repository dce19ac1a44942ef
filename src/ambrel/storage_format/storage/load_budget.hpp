// What one note's load may claim before it reads a row: an early refusal of
// claims that could never fit the note's memory ceiling.
//
// A note's load is held to its ceiling (kNoteCeilingBytes, 1 GiB) by what it
// really holds: every block it takes is counted as it is taken
// (platform/memory_account.hpp, Ambrel::load_with_options), and the one
// that would pass the ceiling fails the load. What is decided here comes
// first: run-length columns let a few bytes claim billions of rows (a run
// header of ten bytes says 2^63), and reading them one by one until the
// ceiling is reached would take hours for nothing. So each chunk's claims,
// counted from its run headers (claimed_items), are priced at the least
// that a load of any shape holds for them on the chunk's road, and taken
// from one account per note shared by all its chunks; a claim past what is
// left is refused unread.
//
//   road       per op   per change   per entry                    per delete
//   document      2         32          8 (successor)                  2
//   change       40         64          8 (predecessor)                8
//   bundle       40         64          8 (dependency, predecessor)    8
//   inflated byte (compressed change chunk, deflated column): 1
//
// Each price but a delete's is a floor of what the load keeps for the item
// at its peak, never a forecast: a change or bundle op is decoded into a
// 40-byte record of the batch, a change into a 64-byte record, a
// document's change into its graph with its 32-byte hash, an entry into an
// 8-byte id, a document row into at least its place in the op set's
// columns and indexes, an inflated byte into its buffer. So a claim refused
// here would not have loaded under the ceiling either, whatever its shape;
// the benchmarks (bench/load_memory_bench.cpp) show what each shape really
// holds. A delete (an op whose action is Delete, counted from the action
// column's run headers) may hold nothing: deletes of neighbouring
// elements, one after another, are held as one record however many they
// are (operations/op_set2/op/change_op.hpp), as a document holds them in
// a few bytes of its successor columns. Its price, with its predecessor
// entry's, bounds the reading instead: a note's chunks may claim at most
// 2^26 deletes of that kind, which no honest note reaches (each deletes an
// element that the note saved, a character in at least one byte).
// Example: a compressed chunk of a kilobyte declaring 2^27 operations
// claims 2^27 * 40 bytes (5 GiB) and is refused before one is read; 2^23
// operations (320 MiB) pass here, and the load fails if what it holds
// passes the ceiling; 2^23 deletes, each with its predecessor, claim
// 2^23 * 16 bytes (128 MiB).
#pragma once

#include <cstdint>
#include <span>

namespace ambrel::storage::load_budget {

// The most a note's load may hold.
inline constexpr std::uint64_t kNoteCeilingBytes = std::uint64_t{1} << 30;

// The least one road's load holds per op, per change, per successor or
// dependency entry, and per delete (see above), in bytes.
struct Road {
  std::uint64_t per_op;
  std::uint64_t per_change;
  std::uint64_t per_entry;
  std::uint64_t per_delete;
};
inline constexpr Road kDocumentRoad{.per_op = 2, .per_change = 32, .per_entry = 8, .per_delete = 2};
inline constexpr Road kChangeRoad{.per_op = 40, .per_change = 64, .per_entry = 8, .per_delete = 8};
inline constexpr Road kBundleRoad{.per_op = 40, .per_change = 64, .per_entry = 8, .per_delete = 8};

// What a chunk claims, counted from its run headers (claimed_items): ops,
// changes, successor, predecessor and dependency entries, and of the ops
// those that are deletes (priced apart).
struct Claimed {
  std::uint64_t ops = 0;
  std::uint64_t changes = 0;
  std::uint64_t entries = 0;
  std::uint64_t deletes = 0;
};

// The least a load of `c` on `road` holds, in bytes (saturating).
std::uint64_t least_bytes(const Road& road, const Claimed& c) noexcept;

// Whether `c` could fit a note's ceiling on `road` at all.
bool could_fit(const Road& road, const Claimed& c) noexcept;

// The early account of one note's load, shared by all its chunks: every
// inflate and every chunk's claims are taken from it before they are read.
// Not thread-safe; owned by the load.
class NoteBudget {
 public:
  NoteBudget() noexcept = default;
  explicit NoteBudget(std::uint64_t bytes) noexcept : left_(bytes) {}

  // Takes `bytes` from the account; false, taking nothing, when fewer are
  // left.
  bool take(std::uint64_t bytes) noexcept;
  // take(least_bytes(road, c)).
  bool hold(const Road& road, const Claimed& c) noexcept;
  // The most bytes the next inflate may produce.
  std::uint64_t inflate_room() const noexcept { return left_; }
  // Takes n inflated (or copied) bytes, emptying the account when it holds
  // fewer.
  void inflated(std::uint64_t n) noexcept { left_ = n > left_ ? 0 : left_ - n; }
  std::uint64_t left() const noexcept { return left_; }

 private:
  std::uint64_t left_ = kNoteCeilingBytes;
};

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
// Those items, and of them the ones that a run-length column of unsigned
// integers claims to hold `value` (read as an unsigned LEB128 number; bits
// past 64 dropped), from the same headers and the values they are
// followed by, in one reading. Example: 7F 03 | 02 04 | 00 05 holds 3,
// then 4 twice, then five nulls: 8 items, 2 of value 4.
struct ItemsOf {
  std::uint64_t items = 0;
  std::uint64_t of_value = 0;
};
ItemsOf claimed_items_of(std::span<const std::uint8_t> column, std::uint64_t value) noexcept;

}  // namespace ambrel::storage::load_budget
