// The packed op column ranges of a stored change: every field and the
// object's presence come back as given, at 32-bit positions and past them.
#include "ambrel/storage_format/storage/change/packed_op_columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace ambrel::storage::change::change_op_columns {
namespace ambrel_storage_packed_op_columns_test {

// Distinct ranges in every field, all starting at or after `base`.
ChangeOpsColumns distinct(std::uint64_t base, bool with_obj) {
  ChangeOpsColumns c;
  std::uint64_t at = base;
  const auto next = [&at] {
    const Range r{at, at + 3};
    at += 5;
    return r;
  };
  if (with_obj) {
    const Range actor = next();
    c.obj.emplace(actor, next());
  }
  for (Range* r :
       {&c.key_actor, &c.key_counter, &c.key_string, &c.insert, &c.action, &c.val_meta, &c.val_raw,
        &c.pred_count, &c.pred_actor, &c.pred_counter, &c.expand, &c.mark_name}) {
    *r = next();
  }
  return c;
}

// Every field is non-empty, so raw_columns lists each with its range.
void expect_same(const ChangeOpsColumns& a, const ChangeOpsColumns& b) {
  EXPECT_EQ(a.obj, b.obj);
  EXPECT_EQ(a.raw_columns(), b.raw_columns());
}

TEST(PackedOpsColumns, UnpacksWhatWasPacked) {
  struct Case {
    const char* name;
    std::uint64_t base;
    bool with_obj;
  };
  for (const Case& k : {Case{"small, no object", 0, false}, Case{"small, object", 7, true},
                        Case{"last 32-bit position", 0xffffffffu - 80, true},
                        Case{"past 32 bits", std::uint64_t{1} << 32, true},
                        Case{"straddling 32 bits", 0xffffffffu - 20, false}}) {
    SCOPED_TRACE(k.name);
    const ChangeOpsColumns c = distinct(k.base, k.with_obj);
    expect_same(PackedOpsColumns(c).unpack(), c);
  }
}

TEST(PackedOpsColumns, DefaultIsEmpty) {
  const ChangeOpsColumns c = PackedOpsColumns().unpack();
  EXPECT_FALSE(c.obj.has_value());
  EXPECT_TRUE(c.raw_columns().empty());
}

}  // namespace ambrel_storage_packed_op_columns_test
}  // namespace ambrel::storage::change::change_op_columns
