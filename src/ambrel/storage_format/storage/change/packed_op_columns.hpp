// A change's operation column ranges as a stored change keeps them.
//
// ChangeOpsColumns holds fourteen ranges of two 64-bit positions each (the
// object's two columns, then key actor, key counter, key string, insert,
// action, value metadata, value, predecessor count, actor and counter,
// expand, mark name). Every change of a loaded history keeps one, so the
// packed form stores each position in 32 bits: 28 words, half the size.
// Column data longer than 4 GiB, which the chunk format allows, keeps the
// full-width ranges on the heap instead.
// Example: an action column at bytes 3..7 of the column data is stored as
// the words 3 and 7 in the action's pair.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ambrel/storage_format/storage/change/change_op_columns.hpp"

namespace ambrel::storage::change::change_op_columns {

class PackedOpsColumns {
 public:
  // Every range empty and no object columns.
  PackedOpsColumns() noexcept = default;
  explicit PackedOpsColumns(const ChangeOpsColumns& c);

  // The ranges packed, exactly as given.
  ChangeOpsColumns unpack() const;

 private:
  static constexpr std::size_t kRanges = 14;
  std::array<std::uint32_t, 2 * kRanges> ends_{};
  bool has_obj_ = false;
  // Set only when a position does not fit 32 bits.
  std::shared_ptr<const ChangeOpsColumns> wide_;
};

}  // namespace ambrel::storage::change::change_op_columns
