// Inflating the deflated columns of a document chunk.
//
// When neither column list of a document has a column with the deflate flag,
// nothing happens: the document keeps borrowing the chunk. Otherwise the
// chunk is rebuilt into one owned buffer in which every column is stored
// inflated:
//
//   chunk header    the stored header bytes, unchanged
//   change columns  the change column list, rewritten (raw_column.hpp)
//   op columns      the operation column list, rewritten
//   change data     every change column's bytes, copied or inflated
//   op data         every operation column's bytes, copied or inflated
//   head indexes    the stored bytes after the operation data, unchanged
//
// The rewritten lists carry no deflate flags and the inflated lengths. The
// actors and heads are not copied (the document holds them as values): only
// the column ranges are read from the rebuilt bytes.
//
// Example: a 10-byte header H, then a body with one actor AA, no heads, no
// change columns and one operation column 0x29 (id_actor, 0x21, with the
// deflate flag) whose 4 stored bytes inflate to 7F 00:
//   rebuilt = H  00  01 21 02  7F 00
// with the operation data at positions 14..16 of the rebuilt bytes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "ambrel/storage_format/storage/columns/raw_column.hpp"
#include "ambrel/storage_format/storage/parse.hpp"
#include "base/secret.hpp"

namespace ambrel::storage::load_budget {
class NoteBudget;  // storage/load_budget.hpp
struct Claimed;
}  // namespace ambrel::storage::load_budget

namespace ambrel::storage::document::compression {

using columns::raw_column::ParseError;
using columns::raw_column::RawColumns;
using parse::Bytes;
using parse::Range;

// A document chunk rebuilt with its columns inflated, in a buffer of its own,
// overwritten with zeros when released (it holds a note's decrypted text).
class Rebuilt {
 public:
  Rebuilt(std::vector<std::uint8_t> buffer, std::size_t offset) noexcept
      : buffer_(std::move(buffer)), offset_(offset) {}
  Rebuilt(Rebuilt&& o) noexcept : buffer_(std::move(o.buffer_)), offset_(o.offset_) {}
  Rebuilt& operator=(Rebuilt&& o) noexcept {
    wipe();
    buffer_ = std::move(o.buffer_);
    offset_ = o.offset_;
    return *this;
  }
  Rebuilt(const Rebuilt& o) : buffer_(o.buffer_), offset_(o.offset_) {}
  Rebuilt& operator=(const Rebuilt& o) {
    if (this != &o) *this = Rebuilt(o);
    return *this;
  }
  ~Rebuilt() { wipe(); }

  // From the first header byte to the end of the head indexes.
  Bytes bytes() const noexcept { return Bytes(buffer_).subspan(offset_); }

 private:
  void wipe() noexcept { ulno::base::secure_wipe(buffer_.data(), buffer_.capacity()); }

  std::vector<std::uint8_t> buffer_;
  std::size_t offset_;
};

// What the document parser has read, as positions in `chunk`.
struct Pieces {
  Bytes chunk;  // first magic byte to end of body
  RawColumns changes;
  Range change_data;
  RawColumns ops;
  Range op_data;
  std::uint64_t body_start = 0;  // the first byte of the body (the header's size)
  std::uint64_t end = 0;         // where the parsed document ends
};

// The pieces with every column uncompressed. Without a rebuilt buffer the
// ranges are positions in the chunk as before; with one, positions in its
// bytes().
struct Uncompressed {
  std::optional<Rebuilt> rebuilt;
  RawColumns changes;
  Range change_data;
  RawColumns ops;
  Range op_data;
};

// One direction of rewriting a column list and its data: `process` takes
// raw columns and the data they index, appends the columns' bytes to the
// output data buffer and the rewritten list to the output metadata buffer,
// and gives the rewritten list.
template <class D>
concept Direction = requires(const RawColumns& cols, Bytes data, std::vector<std::uint8_t>& out,
                             std::size_t limit) {
  {
    D::process(cols, data, out, out, limit)
    } -> std::same_as<std::expected<RawColumns, ParseError>>;
};

// Inflates: deflated columns are inflated (but those `unread` names, which
// keep an empty range), others copied; at most `limit` bytes appended to
// the data buffer in all.
// REQUIRES: every range of `cols` lies inside `data` (else DataOutOfRange).
struct Decompressing {
  static std::expected<RawColumns, ParseError> process(
      const RawColumns& cols, Bytes data, std::vector<std::uint8_t>& out_data,
      std::vector<std::uint8_t>& out_meta, std::size_t limit,
      bool (*unread)(columns::ColumnSpec) = nullptr);
};
static_assert(Direction<Decompressing>);

// Which columns no reader looks at, by normalised word: deflated ones are
// not inflated (given an empty range instead).
struct Unread {
  bool (*changes)(columns::ColumnSpec) = nullptr;
  bool (*ops)(columns::ColumnSpec) = nullptr;
};

// The pieces unchanged (borrowing) when no column is deflated; otherwise the
// chunk rebuilt as above, each column's bytes copied or inflated once,
// straight into their place in the rebuilt buffer. The change and operation
// data together inflate to at most 1 GiB and to at most what `budget`
// still pays for, from which the inflated bytes are taken. Deflated
// columns that `unread` names are not inflated. Errors: the raw-column
// Deflate error (a stream that does not inflate, or past the limit), or
// DataOutOfRange for a range outside its data.
// REQUIRES: body_start <= the start of change_data, op_data follows
// change_data, and op_data.end <= end <= chunk.size().
std::expected<Uncompressed, ParseError> decompress(const Pieces& p, load_budget::NoteBudget& budget,
                                                   Unread unread = {});
std::expected<Uncompressed, ParseError> decompress(const Pieces& p);

}  // namespace ambrel::storage::document::compression
