// Packing a change's operation column ranges into 32-bit positions.
#include "ambrel/storage/change/packed_op_columns.hpp"

#include <limits>

namespace ambrel::storage::change::change_op_columns {

namespace {

// The ranges in packed order: object actor and counter (empty without
// object columns), then the fields as ChangeOpsColumns lists them.
std::array<Range, 14> ranges_of(const ChangeOpsColumns& c) {
  // Slots 0 and 1 hold an empty range when obj is absent; has_obj_ lets unpack tell that apart
  // from present but empty ranges.
  return {c.obj ? c.obj->first : Range{},
          c.obj ? c.obj->second : Range{},
          c.key_actor,
          c.key_counter,
          c.key_string,
          c.insert,
          c.action,
          c.val_meta,
          c.val_raw,
          c.pred_count,
          c.pred_actor,
          c.pred_counter,
          c.expand,
          c.mark_name};
}

}  // namespace

// Range i is stored as ends_[2i] and ends_[2i+1].
PackedOpsColumns::PackedOpsColumns(const ChangeOpsColumns& c) : has_obj_(c.obj.has_value()) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::array<Range, kRanges> ranges = ranges_of(c);
  for (std::size_t i = 0; i < kRanges; ++i) {
    // If any bound does not fit in 32 bits, a full copy is kept in wide_ instead; the slots filled
    // before the return are then never read.
    if (ranges[i].start > kMax || ranges[i].end > kMax) {
      wide_ = std::make_shared<const ChangeOpsColumns>(c);
      return;
    }
    ends_[2 * i] = static_cast<std::uint32_t>(ranges[i].start);
    ends_[2 * i + 1] = static_cast<std::uint32_t>(ranges[i].end);
  }
}

ChangeOpsColumns PackedOpsColumns::unpack() const {
  // A wide copy, when present, is returned unchanged and ends_ is ignored.
  if (wide_) return *wide_;
  const auto at = [this](std::size_t i) { return Range{ends_[2 * i], ends_[2 * i + 1]}; };
  ChangeOpsColumns c;
  // obj is rebuilt only if the source had it, so an absent obj stays absent.
  if (has_obj_) c.obj.emplace(at(0), at(1));
  c.key_actor = at(2);
  c.key_counter = at(3);
  c.key_string = at(4);
  c.insert = at(5);
  c.action = at(6);
  c.val_meta = at(7);
  c.val_raw = at(8);
  c.pred_count = at(9);
  c.pred_actor = at(10);
  c.pred_counter = at(11);
  c.expand = at(12);
  c.mark_name = at(13);
  return c;
}

}  // namespace ambrel::storage::change::change_op_columns
