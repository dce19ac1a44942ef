// The run header of run-length bytes, read one way by both of their readers:
// the column layer's slab cursor (rle.hpp, boolean.hpp, delta.hpp) and the
// sequential decoders of a change's columns
// (ambrel/storage_format/columnar/encoding).
//
//   header h (signed LEB128)   run          what follows
//   h > 0                      repeat       one value, h items       02 05
//   h < 0                      literal      -h values, one item each 7D 01 02 03
//   h = 0                      nulls        an unsigned LEB128 count 00 03
//
// A literal's length is the magnitude of h taken as an unsigned number, so
// the smallest header (-2^63) is a literal of 2^63 values and nothing
// overflows. Both readers accept every header form: repeat runs of one, null
// runs of 0, long LEB128 forms (80 80 00), and take numbers, counts and
// boolean run lengths with the same lenient LEB128 reader (pack.hpp).
//
// Where the two readers' rules differ, and why they stay apart:
//   - A literal longer than the bytes: the slab cursor keeps a record of the
//     literal it is in (its length, and an index that the repeat run after
//     it adds to) and cuts literals at slab borders; the bound keeps that
//     record within 64 bits, so it rejects a literal whose count is not below
//     the byte length at its header (`LiteralCheck::kAgainstBytes`, PackError
//     BadFormat). A change decoder keeps only the values left to read, so it
//     takes the header (`LiteralCheck::kNone`) and fails when the first
//     missing value is read: 7E 05 gives 5, then "bad leb128".
//   - A literal cut at the end of the bytes: the slab cursor ends the column
//     there (its caller compares the item count it loaded with the column's);
//     a change decoder reports the missing value as an error.
//   - Sums: the slab cursor adds every run's count (and weight) into 64-bit
//     totals and rejects sums that pass 2^64, for repeat, null and boolean
//     runs alike; a change decoder keeps no totals and hands out items one by
//     one, so a run of 2^64 - 1 nulls is read as far as its caller asks.
//   - Delta sums: both saturate at the signed 64-bit bounds, but a change
//     decoder adds one difference per item, while the slab cursor moves over
//     a whole run at once (count times difference, wrapping, then one
//     saturating add) and derives the items inside the run from its end.
//   - Errors: the slab cursor gives PackError (InvalidNumber with the LEB128
//     reader's error, InvalidUtf8, BadFormat); a change decoder gives its own
//     DecodeError, whose texts reach the user as they are ("bad leb128" for
//     any number, "failed to fill whole buffer" for a byte string cut short,
//     a cap of 1,000,000,000 bytes on a byte string's length, "invalid
//     string encoding").
//   - Strings: the slab cursor hands out views into the bytes; a change
//     decoder copies each value into a string it owns.
//   - After an error: the slab cursor is left as it was before the read; a
//     change decoder keeps a header it read before the value that failed
//     (its callers stop at the first error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "base/bytes.hpp"
#include "tressel/pack.hpp"

namespace tressel::run_header {

using pack::Bytes;

// What the header reader checks about a literal's length.
enum class LiteralCheck : std::uint8_t {
  // A literal of n values needs at least n bytes after its header: a count
  // not below the length of the bytes being read is `LiteralTooLong`.
  kAgainstBytes,
  // Any count is taken; a missing value fails when it is read.
  kNone,
};

enum class RunKind : std::uint8_t { kRepeat, kLiteral, kNulls };

struct RunHeader {
  RunKind kind;
  // The repeat count or the literal's number of values; 0 for nulls, whose
  // count follows the header.
  std::uint64_t count;
  std::size_t len;  // bytes of the header
};

struct HeaderError {
  enum class Kind : std::uint8_t { kNumber, kLiteralTooLong };
  Kind kind;
  ulno::base::LebError leb = ulno::base::LebError::UnexpectedEnd;  // for kNumber
};

// The run header at the front of `rest`; `total` is the length of all the
// bytes being read (a slab or a column), the bound of kAgainstBytes.
inline std::expected<RunHeader, HeaderError> read_run_header(Bytes rest, std::size_t total,
                                                             LiteralCheck check) noexcept {
  auto h = pack::read_sleb(rest);
  if (!h) return std::unexpected(HeaderError{HeaderError::Kind::kNumber, h.error()});
  if (h->value > 0)
    return RunHeader{RunKind::kRepeat, static_cast<std::uint64_t>(h->value), h->len};
  if (h->value == 0) return RunHeader{RunKind::kNulls, 0, h->len};
  const std::uint64_t len = 0 - static_cast<std::uint64_t>(h->value);
  // Every value takes at least one byte.
  if (check == LiteralCheck::kAgainstBytes && len >= total) {
    return std::unexpected(HeaderError{HeaderError::Kind::kLiteralTooLong});
  }
  return RunHeader{RunKind::kLiteral, len, h->len};
}

}  // namespace tressel::run_header
