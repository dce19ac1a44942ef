// Sequential decoders of change columns: run-length, boolean and delta.
// Each reads one column's bytes (borrowed) front to back, one item per call,
// and reports every malformation as an error value.
//
// The column layer (src/tressel) reads the same bytes into slabs. The two
// share the run header and the lenient LEB128 reader; where their rules
// differ, and why, is said atop tressel/run_header.hpp.
//
// Run-length form: a lenient signed LEB128 header h, then
//   h > 0    a run: one value, repeated h times          02 05       -> 5, 5
//   h < 0    a literal: -h values, each stored           7D 01 02 03 -> 1, 2, 3
//   h = 0    a null run: an unsigned LEB128 count n      00 03       -> null x3
// Counts are unsigned: a literal header's magnitude is taken as an unsigned
// number (the smallest 64-bit header is a literal of 2^63 values), and null
// runs may be up to 2^64 - 1 long. A header is not checked against the bytes
// that remain: a run that promises more values fails when the first missing
// one is read.
//
// Boolean form: unsigned LEB128 run lengths alternating false and true,
// starting with false: 02 01 -> false, false, true; 00 02 -> true, true.
//
// Delta form: a run-length column of signed differences whose running sum,
// from 0, is the value (clamped to the signed 64-bit range): 03 02 -> 2, 4, 6.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "ambrel/storage_format/columnar/encoding/raw.hpp"
#include "base/checked.hpp"
#include "tressel/run_header.hpp"

namespace ambrel::columnar::encoding {

// One item of a column that may hold nulls: nullopt at the end of the
// column, else the item (nullopt for a null).
template <class T>
using Item = std::optional<std::optional<T>>;

template <Decodable T>
class RleDecoder {
 public:
  RleDecoder() noexcept = default;
  explicit RleDecoder(Bytes data) noexcept : raw_(data) {}

  std::expected<Item<T>, raw::Error> try_next() {
    if (count_ > 0) {
      --count_;
      if (literal_) return read_value();
      return Item<T>{last_value_};
    }
    for (;;) {
      if (raw_.done()) return Item<T>{};
      auto h = raw_.read_run_header();
      if (!h) return std::unexpected(h.error());
      if (h->kind == tressel::run_header::RunKind::kRepeat) {
        auto v = raw_.read<T>();
        if (!v) return std::unexpected(v.error());
        last_value_ = *v;
        literal_ = false;
        count_ = h->count - 1;
        return Item<T>{std::move(*v)};
      }
      if (h->kind == tressel::run_header::RunKind::kLiteral) {
        literal_ = true;
        count_ = h->count - 1;
        return read_value();
      }
      auto n = raw_.read<std::uint64_t>();
      if (!n) return std::unexpected(n.error());
      last_value_.reset();
      literal_ = false;
      count_ = *n;
      if (count_ > 0) {
        --count_;
        return Item<T>{std::optional<T>{}};
      }
    }
  }

  // The column's bytes are all read and no run has items left.
  bool done() const noexcept { return count_ == 0 && raw_.done(); }
  std::size_t offset() const noexcept { return raw_.offset(); }

 private:
  std::expected<Item<T>, raw::Error> read_value() {
    auto v = raw_.read<T>();
    if (!v) return std::unexpected(v.error());
    return Item<T>{std::move(*v)};
  }

  std::optional<T> last_value_;
  RawDecoder raw_;
  std::uint64_t count_ = 0;  // items of the current run after the last one returned
  bool literal_ = false;
};

class BooleanDecoder {
 public:
  BooleanDecoder() noexcept = default;
  explicit BooleanDecoder(Bytes data) noexcept : raw_(data) {}

  // nullopt at the end of the column.
  std::expected<std::optional<bool>, raw::Error> try_next() {
    if (count_ > 0) {
      --count_;
      return last_value_;
    }
    for (;;) {
      if (raw_.done()) return std::optional<bool>{};
      auto n = raw_.read<std::uint64_t>();
      if (!n) return std::unexpected(n.error());
      last_value_ = !last_value_;
      count_ = *n;
      if (count_ > 0) {
        --count_;
        return last_value_;
      }
    }
  }

  bool done() const noexcept { return count_ == 0 && raw_.done(); }

 private:
  RawDecoder raw_;
  std::uint64_t count_ = 0;
  bool last_value_ = true;  // so that the first run is false
};

class DeltaDecoder {
 public:
  DeltaDecoder() noexcept = default;
  explicit DeltaDecoder(Bytes data) noexcept : rle_(data) {}

  std::expected<Item<std::int64_t>, raw::Error> try_next() {
    auto d = rle_.try_next();
    if (!d) return std::unexpected(d.error());
    if (!*d || !**d) return *d;  // end, or a null (absolute unchanged)
    // Clamped at the signed 64-bit bounds, one difference at a time.
    absolute_ = ulno::base::saturating_add(absolute_, ***d);
    return Item<std::int64_t>{absolute_};
  }

  bool done() const noexcept { return rle_.done(); }

 private:
  RleDecoder<std::int64_t> rle_;
  std::int64_t absolute_ = 0;
};

}  // namespace ambrel::columnar::encoding
