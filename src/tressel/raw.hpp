// Raw value columns: the bytes of the present values, back to back, with no
// length, tag or separator. The matching value-metadata column gives each
// value's length; its `Acc` in front of an item is the byte offset of that
// item's value here.
//
//   values ab, null, "", xyz  ->  61 62 78 79 7A
//
// Every byte is an item: a raw slab's and a raw column's len count bytes,
// and a slab's byte length always equals its len. Bytes weigh nothing, so
// acc, min, max and abs are 0. A column loaded from a document is one slab
// holding all its bytes; slabs written by an encoder are cut between values
// at 4096 bytes, so a value never straddles two slabs.
//
// `RawValueReader` hands out one value at a time as a view into its slab.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/invariant.hpp"
#include "tressel/byte_string.hpp"
#include "tressel/cursor.hpp"
#include "tressel/pack.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/slab.hpp"
#include "tressel/slab/tree.hpp"
#include "tressel/slab/writer.hpp"

namespace tressel::pack {

// A byte string packs as its unsigned LEB128 length and the bytes (the form
// of text without the UTF-8 check). A raw column stores values unframed
// instead, through raw writes; this form exists for the value contract.
template <>
struct Pack<raw::ByteString> {
  static void pack(const raw::ByteString& v, std::vector<std::uint8_t>& out) {
    ulno::base::append_uleb128(out, v.bytes.size());
    out.insert(out.end(), v.bytes.begin(), v.bytes.end());
  }
  static std::expected<Unpacked<raw::ByteString>, PackError> unpack(Bytes in) noexcept {
    auto got = unpack_prefixed(in);
    if (!got) return std::unexpected(got.error());
    return Unpacked<raw::ByteString>{got->len, raw::ByteString{got->value}};
  }
  static std::size_t width(const raw::ByteString& v) noexcept {
    return ulno::base::uleb128_size(v.bytes.size()) + v.bytes.size();
  }
  static Agg agg(const raw::ByteString&) noexcept { return 0; }
  static std::strong_ordering compare(const raw::ByteString& a, const raw::ByteString& b) noexcept {
    const std::size_t n = std::min(a.bytes.size(), b.bytes.size());
    const int c = n == 0 ? 0 : std::memcmp(a.bytes.data(), b.bytes.data(), n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.bytes.size() <=> b.bytes.size();
  }
};

}  // namespace tressel::pack

namespace tressel::raw {

using pack::Bytes;
using pack::PackError;

// The encoder state of raw columns: nothing is held back. A present value
// of n bytes is written at once as n items (a slab writer takes a copy of
// the bytes); an absent value adds nothing.
class RawState {
 public:
  bool holds_no_value() const noexcept { return true; }

  template <class W>
  std::uint64_t append(W& w, const std::optional<ByteString>& value) {
    if (!value) return 0;
    w.flush_raw(value->bytes);
    return value->bytes.size();
  }

  // On a plain byte array: the value's bytes appended as they are.
  std::uint64_t append(std::vector<std::uint8_t>& out, const std::optional<ByteString>& value) {
    if (!value) return 0;
    out.insert(out.end(), value->bytes.begin(), value->bytes.end());
    return value->bytes.size();
  }

  // run.count copies of the value: the bytes written.
  template <class W>
  std::uint64_t append_chunk(W& w, const Run<ByteString>& run) {
    if (!run.value) return 0;
    for (std::uint64_t i = 0; i < run.count; ++i) w.flush_raw(run.value->bytes);
    return run.count * run.value->bytes.size();
  }

  template <class W>
  void flush(W&) {}

  // The slab's bytes as one copied range: they are borrowed from the slab,
  // which outlives the writer, and so not copied twice.
  template <class W>
  void copy_slab(W& w, const slab::Slab& s) {
    w.copy(s.bytes(), 0, s.byte_len(), 0, s.len(), 0);
  }
};

// The cursor type of raw columns. Reading a slab through it hands out one
// item per byte (each a run of one, the byte as a one-byte value); values
// are read with RawValueReader instead.
class RawCursorInternal : public cursor::CursorBase<RawCursorInternal, ByteString> {
 public:
  using Value = ByteString;
  using State = RawState;
  static constexpr std::size_t kSlabBudget = 4096;
  // A column's items are its bytes (see ColumnData::load_unless_empty).
  static constexpr bool kItemsAreBytes = true;

  std::uint64_t pos = 0;

  std::expected<std::optional<Run<ByteString>>, PackError> try_next(Bytes bytes) {
    if (pos >= bytes.size()) return std::optional<Run<ByteString>>();
    const Bytes one = bytes.subspan(static_cast<std::size_t>(pos), 1);
    pos += 1;
    return std::optional<Run<ByteString>>(Run<ByteString>{1, ByteString{one}});
  }

  // The column is one slab holding the bytes as they are; it cannot fail.
  // No bytes give no slabs (the column of 0 items).
  static std::expected<cursor::LoadedColumn, PackError> load(Bytes bytes) {
    cursor::LoadedColumn out;
    out.len = bytes.size();
    if (!bytes.empty()) {
      out.slabs.push_back(slab::Slab::make(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                           bytes.size(), 0, 0));
    }
    return out;
  }

  // The slab of an empty raw column. Nulls take no bytes, so a raw column
  // of len nulls has no bytes, and a slab's byte length must equal its len:
  // only len 0 exists. REQUIRES: len == 0 (the loader turns an absent
  // column with a positive expected length into InvalidLength).
  static slab::Slab init_empty(std::uint64_t len) {
    ULNO_ASSERT(len == 0, "a raw column of nulls holds no bytes, so its len is 0");
    return slab::Slab();
  }

  // Checks that every slab holds at least one byte and exactly len bytes.
  static void compute_min_max(std::span<slab::Slab> slabs) {
    for (const slab::Slab& s : slabs) {
      ULNO_ASSERT(s.len() > 0 && s.byte_len() == s.len(), "raw slab bytes differ from its len");
    }
  }

  friend bool operator==(const RawCursorInternal&, const RawCursorInternal&) = default;
};

using RawCursor = RawCursorInternal;

// The error of reading one raw value.
enum class ReadRawError : std::uint8_t {
  CrossBoundary,  // a value would run past the end of its slab
  EndOfData,      // a value is asked for after the last slab
};

std::string_view message(ReadRawError e) noexcept;
std::string_view debug(ReadRawError e) noexcept;

// Reads the values of a raw column one at a time, each as a view into its
// slab. Borrows the column's tree, which must outlive the reader unchanged.
class RawValueReader {
 public:
  using Tree = slab::tree::SpanTree<slab::Slab, slab::SlabWeight>;

  explicit RawValueReader(const Tree& tree) : tree_(&tree) {}

  std::size_t pos() const noexcept { return pos_; }
  std::size_t offset() const noexcept { return offset_; }
  const slab::Slab* current() const noexcept { return current_; }

  // The next `length` bytes of the column. A value that would pass the end
  // of the slab being read is CrossBoundary, and reading goes on at the next
  // slab; after the last slab, EndOfData. Length 0 gives no bytes and moves
  // nothing.
  std::expected<Bytes, ReadRawError> read(std::size_t length) {
    Bytes out;
    ReadRawError err;
    if (!read_into(length, out, err)) return std::unexpected(err);
    return out;
  }

  // read() with the result in `out`, or false with the error in `err` (no
  // expected value built: the row readers call it once per row).
  bool read_into(std::size_t length, Bytes& out, ReadRawError& err) {
    if (length == 0) {
      out = Bytes();
      return true;
    }
    const slab::Slab* s = std::exchange(current_, nullptr);
    if (s == nullptr) {
      s = tree_->get(next_);
      if (s == nullptr) {
        err = ReadRawError::EndOfData;
        return false;
      }
      next_ += 1;
      offset_ = 0;
    }
    const Bytes bytes = s->bytes();
    if (offset_ > bytes.size() || length > bytes.size() - offset_) {
      err = ReadRawError::CrossBoundary;
      return false;
    }
    out = bytes.subspan(offset_, length);
    offset_ += length;
    if (offset_ < bytes.size()) current_ = s;
    pos_ += length;
    return true;
  }

  // Places the reader so that the next read starts at byte p of the column.
  // A p at or past the column's end makes the next non-empty read fail with
  // CrossBoundary.
  void jump_to(std::uint64_t p) {
    const auto found = tree_->get_where_or_last(slab::tree::ByPos{p});
    current_ = found.element;
    const std::uint64_t before = found.weight.pos;
    offset_ = static_cast<std::size_t>(p > before ? p - before : 0);
    pos_ = static_cast<std::size_t>(p);
    next_ = found.index + 1;
  }

 private:
  const Tree* tree_;
  std::size_t next_ = 0;  // index of the slab after current
  const slab::Slab* current_ = nullptr;
  std::size_t offset_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace tressel::raw

#include "tressel/raw_splice.hpp"  // IWYU pragma: export (the slab edit)
