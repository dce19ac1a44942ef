// Raw column lists: the (column word, byte length) pairs with which
// every chunk body lists its columns before their bytes.
//
// Byte layout (strict LEB128):
//   count     unsigned LEB128
//   count x   word (unsigned LEB128, at most 32 bits), length (unsigned LEB128)
// The column bytes are not part of the list; they follow later, back to back
// in list order, so column i covers [sum of lengths before i, + length i)
// of the chunk's column data (sums saturate at 2^64 - 1).
// Example: 02 15 03 1D 05 lists a string column 0x15 of 3 bytes (0..3) and
// the same column deflated, 0x1D, of 5 bytes (3..8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ambrel/storage_format/storage/columns/column_spec.hpp"
#include "ambrel/storage_format/storage/parse.hpp"
#include "base/checked.hpp"
#include "base/small_vec.hpp"
#include "platform/deflate.hpp"
#include "platform/io_error.hpp"

namespace ambrel::storage::columns::raw_column {

using parse::Bytes;
using parse::Range;

class ParseError {
 public:
  enum class Kind : std::uint8_t { NotInNormalOrder, Leb128, Deflate, DataOutOfRange };

  ParseError(parse::leb128::Error e) noexcept : kind_(Kind::Leb128), leb_(e) {}  // NOLINT: wraps
  static ParseError not_in_normal_order() noexcept { return ParseError(Kind::NotInNormalOrder); }
  static ParseError deflate(ulno::platform::IoError e) noexcept {
    ParseError p(Kind::Deflate);
    p.io_ = e;
    return p;
  }
  static ParseError data_out_of_range() noexcept { return ParseError(Kind::DataOutOfRange); }

  Kind kind() const noexcept { return kind_; }
  parse::leb128::Error leb128() const noexcept { return leb_; }
  // REQUIRES: kind() == Deflate. The decompressor's error.
  const ulno::platform::IoError& io_error() const noexcept { return io_; }

  // "columns were not in normalized order", the LEB128 message, the
  // decompressor's own text, or "column data out of range".
  std::string message() const;
  // "NotInNormalOrder", "Leb128(Leb128Overlong)", "Deflate(<text>)",
  // "DataOutOfRange".
  std::string debug() const;

 private:
  explicit ParseError(Kind k) noexcept : kind_(k) {}
  Kind kind_;
  parse::leb128::Error leb_{};
  ulno::platform::IoError io_{};
};

struct RawColumn {
  ColumnSpec spec;
  Range data;  // within the column data area
  friend bool operator==(const RawColumn&, const RawColumn&) = default;
};

// Whether columns may carry the deflate flag: `Unknown` as parsed,
// `Uncompressed` when none does.
enum class Compression : std::uint8_t { Unknown, Uncompressed };

class RawColumns {
 public:
  // Inline room for the columns of a change with every operation column and
  // a few more; longer lists move to the heap.
  using List = ulno::base::SmallVec<RawColumn, 16>;

  // User-provided, so that value-initialising a list (as its parse does)
  // leaves the inline room unwritten instead of zeroing it.
  RawColumns() noexcept {}  // NOLINT(modernize-use-equals-default)
  RawColumns(List cols, Compression c) : cols_(std::move(cols)), state_(c) {}

  // Reads a list; the rest starts after it. A word above 32 bits is
  // Leb128TooLarge; a normalised word below the one before it is
  // NotInNormalOrder (equal normalised words pass).
  static parse::ParseResult<RawColumns, ParseError> parse(parse::Input in);
  // The same under a chunk error type that wraps the raw-column error.
  template <class E>
  requires std::constructible_from<E, ParseError>
  static parse::ParseResult<RawColumns, E> parse(parse::Input in) {
    auto r = parse(in);
    if (!r) return parse::rethrow<E>(std::move(r).error());
    return std::move(*r);
  }

  // Appends every column's bytes to `out`, inflating deflated ones, and
  // returns the list as `Uncompressed`: normalised words for the inflated
  // columns, contiguous ranges from 0 counting from where this call began
  // appending. A stream that does not inflate, or that would take what is
  // appended in all past `limit` bytes, is Deflate; a column range that does not lie inside
  // `data` is DataOutOfRange, found before anything is appended (out is
  // left as it was on every error). A deflated column for which `unread`
  // (given its normalised word) says no reader ever looks at it is not
  // inflated: it keeps its normalised word with an empty range, so that a
  // small stream that inflates to gigabytes costs nothing.
  std::expected<RawColumns, ParseError> uncompress(
      Bytes data, std::vector<std::uint8_t>& out, std::size_t limit = ulno::platform::kInflateLimit,
      bool (*unread)(ColumnSpec) = nullptr) const;
  // The same list as `Uncompressed` when no column is deflated.
  std::optional<RawColumns> uncompressed() const;

  // Appends the list in the byte layout above (words as stored, lengths end
  // minus start, 0 where end precedes start); returns the bytes written.
  std::size_t write(std::vector<std::uint8_t>& out) const;

  Compression compression() const noexcept { return state_; }
  std::span<const RawColumn> columns() const noexcept { return cols_; }
  std::size_t size() const noexcept { return cols_.size(); }
  bool empty() const noexcept { return cols_.empty(); }
  auto begin() const noexcept { return cols_.begin(); }
  auto end() const noexcept { return cols_.end(); }
  const RawColumn& operator[](std::size_t i) const noexcept { return cols_[i]; }
  // The sum of the column lengths (saturating).
  std::uint64_t total_len() const noexcept;

 private:
  List cols_;
  Compression state_ = Compression::Unknown;
};

// Reads a list as RawColumns::parse does, with the same checks and
// failures, in one pass that hands each column to `take(ColumnSpec, const
// Range&)` as soon as it is read instead of keeping the list: for a
// reader that lays the columns out as they come. Gives the rest after the
// list. A word out of normal order is reported only after the whole list
// has read, so `take` may have had columns out of order before the
// failure; it has had every column on success.
template <class Take>
std::expected<parse::Input, parse::ParseError<ParseError>> parse_each(parse::Input in,
                                                                      Take&& take) {
  // The list's bytes are read through a position of its own, with one-byte
  // numbers inline. Every entry takes at least two bytes, so a count read
  // from the data cannot make the loop outrun the input.
  const Bytes b = in.bytes();
  auto count = parse::read_strict_u64(b);
  if (!count) return std::unexpected(parse::detail::leb_failure<ParseError>(count.error()));
  std::size_t at = count->len;
  std::uint64_t offset = 0;
  bool ordered = true;
  std::uint32_t last_normal = 0;
  for (std::uint64_t i = 0; i < count->value; ++i) {
    auto word = parse::read_strict_u64(b.subspan(at));
    if (!word) return std::unexpected(parse::detail::leb_failure<ParseError>(word.error()));
    if (word->value > 0xffffffffu)
      return parse::fail(ParseError(parse::leb128::Error::Leb128TooLarge));
    at += word->len;
    auto len = parse::read_strict_u64(b.subspan(at));
    if (!len) return std::unexpected(parse::detail::leb_failure<ParseError>(len.error()));
    at += len->len;
    const ColumnSpec spec(static_cast<std::uint32_t>(word->value));
    const std::uint32_t normal = spec.normalize().word();
    if (normal < last_normal) ordered = false;
    last_normal = normal;
    const Range r{offset, ulno::base::checked_add(offset, len->value).value_or(UINT64_MAX)};
    take(spec, r);
    offset = r.end;
  }
  if (!ordered) return parse::fail(ParseError::not_in_normal_order());
  return in.skip(at);
}

}  // namespace ambrel::storage::columns::raw_column
