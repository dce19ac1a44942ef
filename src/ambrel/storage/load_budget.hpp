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

// The most a load from `saved_bytes` saved bytes may keep.
std::uint64_t allowed_bytes(std::uint64_t saved_bytes) noexcept;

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
