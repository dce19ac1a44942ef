// The cell readers of a bundle's columns: each reads one column straight
// from the chunk's bytes, one cell per row, with the column encoding's own
// cursor, so that a run of equal values is decoded once however many rows
// it covers. A raw column is read as consecutive byte slices instead.
//
// A cell is absent past the column's end, and a present cell may be null:
//   next()  error         the column does not decode here (PackError)
//           none          the column has ended
//           some(none)    a null cell
//           some(some v)  a value (text borrowed from the column's bytes)
// Example: the run-length column 02 05 7F 07 holds the cells 5, 5, 7 and then
// ends; the delta column 02 01 holds 1, 2 (running sums of the differences).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "ambrel/values/op_set2/meta.hpp"
#include "ambrel/values/op_set2/types.hpp"
#include "ambrel/storage_format/storage/parse.hpp"
#include "tressel/boolean.hpp"
#include "tressel/delta.hpp"
#include "tressel/pack.hpp"
#include "tressel/rle.hpp"
#include "tressel/run.hpp"

namespace ambrel::storage::bundle::cells {

using parse::Bytes;
using tressel::pack::PackError;

// The cursors of the column types a bundle stores.
using ActorCursor = tressel::rle::RleCursor<op_set2::types::ActorIdx, 64>;
using ActionCursor = tressel::rle::RleCursor<op_set2::types::Action, 64>;
using MetaCursor = tressel::rle::RleCursor<op_set2::meta::ValueMeta, 64>;
using tressel::boolean::BooleanCursor;
using tressel::delta::DeltaCursor;
using tressel::rle::StrCursor;
using tressel::rle::UintCursor;

template <class C>
class Cells {
 public:
  using Value = typename C::Value;
  using Cell = std::optional<std::optional<Value>>;

  Cells() = default;
  explicit Cells(Bytes column) : bytes_(column) {}

  std::expected<Cell, PackError> next() {
    while (left_ == 0) {
      auto r = cursor_.try_next(bytes_);
      if (!r) return std::unexpected(std::move(r).error());
      if (!*r) return Cell();
      run_ = std::move(**r);
      left_ = run_.count;
    }
    left_ -= 1;
    // The run as the cursor's item rule wants it: the items still after
    // this one.
    run_.count = left_;
    return Cell(C::item(run_, cursor_));
  }

 private:
  Bytes bytes_;
  C cursor_{};
  tressel::Run<Value> run_;
  std::uint64_t left_ = 0;
};

// A raw column read front to back.
class RawCells {
 public:
  RawCells() = default;
  explicit RawCells(Bytes column) : bytes_(column) {}

  // The next n bytes, borrowed; none (and nothing taken) when fewer remain.
  std::optional<Bytes> take(std::uint64_t n) noexcept {
    if (n > bytes_.size() - at_) return std::nullopt;
    const Bytes out = bytes_.subspan(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return out;
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

// A value cell that may be missing (absent or null) as a plain optional.
template <class T>
std::optional<T> flat(std::optional<std::optional<T>>&& cell) {
  if (!cell) return std::nullopt;
  return std::move(*cell);
}

}  // namespace ambrel::storage::bundle::cells
