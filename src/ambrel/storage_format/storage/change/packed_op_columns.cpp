// Packing a change's operation column ranges into 32-bit positions.
#include "ambrel/storage_format/storage/change/packed_op_columns.hpp"

#include <limits>

namespace ambrel::storage::change::change_op_columns {

namespace {

// The fields after the object's two columns, in packed order.
constexpr std::array<Range ChangeOpsColumns::*, 12> kFields{
    &ChangeOpsColumns::key_actor,    &ChangeOpsColumns::key_counter, &ChangeOpsColumns::key_string,
    &ChangeOpsColumns::insert,       &ChangeOpsColumns::action,      &ChangeOpsColumns::val_meta,
    &ChangeOpsColumns::val_raw,      &ChangeOpsColumns::pred_count,  &ChangeOpsColumns::pred_actor,
    &ChangeOpsColumns::pred_counter, &ChangeOpsColumns::expand,      &ChangeOpsColumns::mark_name};

}  // namespace

// Lays the fourteen ranges out as object actor, object counter, then kFields' twelve in order;
// range i takes words 2i and 2i+1, so the action range (index 6) sits in words 12 and 13.
PackedOpsColumns::PackedOpsColumns(const ChangeOpsColumns& c) : has_obj_(c.obj.has_value()) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Object actor and counter first (empty without object columns).
  std::array<Range, kRanges> ranges{c.obj ? c.obj->first : Range{},
                                    c.obj ? c.obj->second : Range{}};
  for (std::size_t i = 0; i < kFields.size(); ++i) ranges[2 + i] = c.*kFields[i];
  for (std::size_t i = 0; i < kRanges; ++i) {
    // One position past 32 bits sends the whole set to the heap copy; words already written stay,
    // but unpack never reads them once wide_ is set.
    if (ranges[i].start > kMax || ranges[i].end > kMax) {
      wide_ = std::make_shared<const ChangeOpsColumns>(c);
      return;
    }
    ends_[2 * i] = static_cast<std::uint32_t>(ranges[i].start);
    ends_[2 * i + 1] = static_cast<std::uint32_t>(ranges[i].end);
  }
}

ChangeOpsColumns PackedOpsColumns::unpack() const {
  if (wide_) return *wide_;
  const auto at = [this](std::size_t i) { return Range{ends_[2 * i], ends_[2 * i + 1]}; };
  ChangeOpsColumns c;
  // has_obj_ tells an object pair of empty ranges apart from no object columns, which the packed
  // words alone cannot.
  if (has_obj_) c.obj.emplace(at(0), at(1));
  // Same kFields order as the constructor, so each range returns to the field it came from.
  for (std::size_t i = 0; i < kFields.size(); ++i) c.*kFields[i] = at(2 + i);
  return c;
}

}  // namespace ambrel::storage::change::change_op_columns
