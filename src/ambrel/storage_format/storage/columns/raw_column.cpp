/*
 * Converts raw column lists between their parsed, stored and uncompressed forms. parse gathers
 * each column that parse_each reads into a list marked Unknown. uncompress checks every range
 * against the data, then appends each column's bytes to the caller's buffer, inflating deflated
 * ones under one shared cap, and returns a list marked Uncompressed whose ranges index what it
 * appended. uncompressed gives the same list without touching any bytes when nothing is deflated.
 * write emits the count, words and lengths back as LEB128, and total_len sums the lengths with
 * saturation.
 */
#include "ambrel/storage_format/storage/columns/raw_column.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/bytes.hpp"
#include "platform/deflate.hpp"

namespace ambrel::storage::columns::raw_column {

// Deflate leaves the switch, so its text is the decompressor's own error message.
std::string ParseError::message() const {
  switch (kind_) {
    case Kind::NotInNormalOrder:
      return "columns were not in normalized order";
    case Kind::Leb128:
      return std::string(parse::leb128::message(leb_));
    case Kind::DataOutOfRange:
      return "column data out of range";
    case Kind::Deflate:
      break;
  }
  return io_.message();
}

std::string ParseError::debug() const {
  switch (kind_) {
    case Kind::NotInNormalOrder:
      return "NotInNormalOrder";
    case Kind::Leb128:
      return "Leb128(" + std::string(parse::leb128::debug(leb_)) + ")";
    case Kind::DataOutOfRange:
      return "DataOutOfRange";
    case Kind::Deflate:
      break;
  }
  return "Deflate(" + io_.message() + ")";
}

// parse_each does every check; this only records each column as it is handed over.
parse::ParseResult<RawColumns, ParseError> RawColumns::parse(parse::Input in) {
  // One result, filled in place and returned by every path, so the list is
  // never copied on its way out.
  parse::ParseResult<RawColumns, ParseError> out(std::in_place, parse::Input(), RawColumns());
  List& cols = out->value.cols_;
  auto rest = parse_each(in, [&cols](ColumnSpec spec, const Range& r) {
    // Field by field: a whole-struct temporary costs a stalled reload.
    RawColumn& col = cols.emplace_back();
    col.spec = spec;
    col.data.start = r.start;
    col.data.end = r.end;
  });
  // On failure the columns already gathered go away with the value, and only the error is
  // returned.
  if (!rest) {
    out = std::unexpected(std::move(rest).error());
    return out;
  }
  out->rest = *rest;
  return out;
}

std::expected<RawColumns, ParseError> RawColumns::uncompress(Bytes data,
                                                             std::vector<std::uint8_t>& out,
                                                             std::size_t limit,
                                                             bool (*unread)(ColumnSpec)) const {
  // Ranges come from stored lengths: all are checked before any is cut.
  for (const RawColumn& c : cols_) {
    // A start past its end, or an end past the data, would make the subspan below invalid, so the
    // whole list is rejected before anything is appended.
    if (c.data.start > c.data.end || c.data.end > data.size())
      return std::unexpected(ParseError::data_out_of_range());
  }
  // The new ranges count from base, not from the start of out: a 3-byte stored column then a
  // deflated one inflating to 10 bytes give [0,3) and [3,13).
  const std::size_t base = out.size();
  List cols;
  std::uint64_t offset = 0;
  for (const RawColumn& c : cols_) {
    const Bytes bytes = data.subspan(c.data.start, c.data.end - c.data.start);
    std::uint64_t len = bytes.size();
    ColumnSpec spec = c.spec;
    // A deflated column that no reader looks at appends nothing and gets length 0 under its
    // normalised word.
    if (c.spec.deflate() && unread != nullptr && unread(c.spec.normalize())) {
      len = 0;
      spec = c.spec.normalize();
    } else if (c.spec.deflate()) {
      // One cap over everything this call appends.
      const std::size_t used = out.size() - base;
      // The remaining share of the cap: with limit 100 and 40 bytes appended so far, this stream
      // may add at most 60; once used reaches limit, the cap is 0.
      auto n = ulno::platform::inflate_raw(bytes, out, used < limit ? limit - used : 0);
      if (!n) {
        // This also drops the bytes of earlier columns appended by this call, so out is left as it
        // was.
        out.resize(base);
        return std::unexpected(ParseError::deflate(n.error()));
      }
      len = *n;
      spec = c.spec.normalize();
    } else {
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    cols.push_back(RawColumn{spec, Range{offset, offset + len}});
    offset += len;
  }
  return RawColumns(std::move(cols), Compression::Uncompressed);
}

std::optional<RawColumns> RawColumns::uncompressed() const {
  if (std::any_of(cols_.begin(), cols_.end(),
                  [](const RawColumn& c) { return c.spec.deflate(); })) {
    return std::nullopt;
  }
  return RawColumns(cols_, Compression::Uncompressed);
}

std::size_t RawColumns::write(std::vector<std::uint8_t>& out) const {
  const std::size_t before = out.size();
  // The count comes first, then one word and length pair per column, matching what parse_each
  // reads.
  ulno::base::append_uleb128(out, cols_.size());
  for (const RawColumn& c : cols_) {
    ulno::base::append_uleb128(out, c.spec.word());
    ulno::base::append_uleb128(out, c.data.size());
  }
  return out.size() - before;
}

std::uint64_t RawColumns::total_len() const noexcept {
  std::uint64_t total = 0;
  for (const RawColumn& c : cols_)
    total = ulno::base::checked_add(total, c.data.size()).value_or(UINT64_MAX);
  return total;
}

}  // namespace ambrel::storage::columns::raw_column
