// Encoder: turns a stream of values or runs of one cursor type into a
// column's slabs (unlocked writer, cut at the slab budget) or into one byte
// string appended to an output buffer (locked writer).
//
// Values are kept as handed in until they are written: a borrowed text must
// outlive the encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/invariant.hpp"
#include "tressel/cursor.hpp"
#include "tressel/run.hpp"
#include "tressel/slab/writer.hpp"

namespace tressel::encoder {

template <cursor::ColumnCursor C>
class Encoder {
 public:
  using T = typename C::Value;

  explicit Encoder(bool locked) : writer_(C::kSlabBudget, locked) {}

  std::uint64_t len() const noexcept { return len_; }

  // Appends one item (a null when absent); returns the items it added.
  std::uint64_t append(std::optional<T> value) {
    const std::uint64_t n = state_.append(writer_, std::move(value));
    len_ += n;
    return n;
  }

  std::uint64_t append_chunk(const Run<T>& run) {
    len_ += run.count;
    return state_.append_chunk(writer_, run);
  }

  // The parts, for the slab splice, which fills the writer and sets the
  // state before it appends values.
  slab::writer::SlabWriter<T>& writer() noexcept { return writer_; }
  typename C::State& state() noexcept { return state_; }

  // The column's slabs with their bounds set, and its item count (no slabs
  // when nothing was appended).
  cursor::LoadedColumn into_slabs() && {
    state_.flush(writer_);
    cursor::LoadedColumn out{std::move(writer_).finish(), len_};
    C::compute_min_max(out.slabs);
    return out;
  }

  // Appends the column's bytes to out. REQUIRES: a locked encoder.
  cursor::ByteRange save_to(std::vector<std::uint8_t>& out) && {
    ULNO_ASSERT(writer_.is_locked(), "assertion failed: self.writer.is_locked()");
    state_.flush(writer_);
    const std::size_t start = out.size();
    if (len_ > 0) std::move(writer_).write(out);
    return {start, out.size()};
  }

  // As save_to, but writes nothing when nothing but nulls was appended.
  cursor::ByteRange save_to_unless_empty(std::vector<std::uint8_t>& out) && {
    if (writer_.is_empty() && state_.holds_no_value()) return {out.size(), out.size()};
    return std::move(*this).save_to(out);
  }

  // As save_to_unless_empty, with every value written as its index
  // renumbered through `mapping` (SlabWriter::write_and_remap); the runs are
  // those of the old indexes, so values the mapping makes equal stay apart:
  //   actor indexes 0 1 1, mapping (2, absent)  ->  7F 02 02 01
  //   actor indexes 0 1,   mapping (5, 5)       ->  7E 05 05
  // Locked or not. REQUIRES: every index is below mapping.size().
  cursor::ByteRange save_to_and_remap_unless_empty(
      std::vector<std::uint8_t>& out, std::span<const std::optional<std::uint32_t>> mapping) &&
      requires pack::IndexValue<T> {
    if (writer_.is_empty() && state_.holds_no_value()) return {out.size(), out.size()};
    state_.flush(writer_);
    const std::size_t start = out.size();
    std::move(writer_).write_and_remap(out, mapping);
    return {start, out.size()};
  }

 private:
  slab::writer::SlabWriter<T> writer_;
  typename C::State state_;
  std::uint64_t len_ = 0;
};

}  // namespace tressel::encoder
