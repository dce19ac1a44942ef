// Checked arithmetic: exact results, or none where the result does not fit
// the operands' type (never a wider intermediate type).
#include "base/checked.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ulno::base {
namespace base_checked_test {

// Turns an optional result into its decimal text or "none". One string comparison per case then
// checks both whether a result exists and its value.
template <class T>
std::string show(std::optional<T> v) {
  return v ? std::to_string(*v) : "none";
}

// kMax<T> is the type's largest value. For example, kMax<u8> is 255, so 200+55 lands exactly on it
// and 200+56 has no result.
template <class T>
constexpr T kMax = std::numeric_limits<T>::max();
template <class T>
constexpr T kMin = std::numeric_limits<T>::min();

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i64 = std::int64_t;

// A failing static_assert stops the build, not just the test, so this line shows checked_add can
// be evaluated at compile time.
static_assert(checked_add<int>(1, 2) == 3);  // usable in constant expressions

// Every result is computed while the table is built. The loop then reports each mismatch under its
// label, so one failing case does not hide the others.
TEST(Checked, Arithmetic) {
  // Some edges need arithmetic to see. (2^32-1)*(2^32+1) = 2^64-1, which is exactly the u64
  // maximum and still fits, while 2^32*2^32 = 2^64 does not. i64 min*(-1) would be 2^63, one past
  // the i64 maximum. -2^31*2^32 is exactly i64 min.
  const struct {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"u8 200+55", show(checked_add<u8>(200, 55)), "255"},
      {"u8 200+56", show(checked_add<u8>(200, 56)), "none"},
      {"u32 max+1", show(checked_add<u32>(kMax<u32>, 1)), "none"},
      {"u64 (max-1)+1", show(checked_add<u64>(kMax<u64> - 1, 1)), std::to_string(kMax<u64>)},
      {"u64 max+1", show(checked_add<u64>(kMax<u64>, 1)), "none"},
      {"i64 max+1", show(checked_add<i64>(kMax<i64>, 1)), "none"},
      {"i64 min+(-1)", show(checked_add<i64>(kMin<i64>, -1)), "none"},
      {"i64 min+max", show(checked_add<i64>(kMin<i64>, kMax<i64>)), "-1"},

      {"u64 0-1", show(checked_sub<u64>(0, 1)), "none"},
      {"u64 5-5", show(checked_sub<u64>(5, 5)), "0"},
      {"i64 min-1", show(checked_sub<i64>(kMin<i64>, 1)), "none"},
      {"i64 0-min", show(checked_sub<i64>(0, kMin<i64>)), "none"},
      {"i64 -1-max", show(checked_sub<i64>(-1, kMax<i64>)), std::to_string(kMin<i64>)},

      {"u32 65536*65536", show(checked_mul<u32>(65536, 65536)), "none"},
      {"u64 2^32*2^32", show(checked_mul<u64>(u64{1} << 32, u64{1} << 32)), "none"},
      {"u64 (2^32-1)*(2^32+1)", show(checked_mul<u64>(0xffffffff, 0x100000001)),
       std::to_string(kMax<u64>)},
      {"u64 0*max", show(checked_mul<u64>(0, kMax<u64>)), "0"},
      {"i64 min*(-1)", show(checked_mul<i64>(kMin<i64>, -1)), "none"},
      {"i64 -2^31*2^32", show(checked_mul<i64>(-(i64{1} << 31), i64{1} << 32)),
       std::to_string(kMin<i64>)},

      {"u32 from 2^32", show(checked_cast<u32>(u64{1} << 32)), "none"},
      {"u32 from 2^32-1", show(checked_cast<u32>(u64{0xffffffff})), "4294967295"},
      {"u8 from -1", show(checked_cast<u8>(-1)), "none"},
      {"i8 from 127", show(checked_cast<i8>(127)), "127"},
      {"i8 from 128", show(checked_cast<i8>(128)), "none"},
      {"i64 from u64 max", show(checked_cast<i64>(kMax<u64>)), "none"},
      {"i64 from 2^63-1", show(checked_cast<i64>(u64{kMax<i64>})), std::to_string(kMax<i64>)},
      {"u64 from i64 min", show(checked_cast<u64>(kMin<i64>)), "none"},
      {"size_t from i64 0", show(checked_cast<std::size_t>(i64{0})), "0"},
  };
  // The label streamed after EXPECT_EQ names the failing case, because got and want alone are just
  // two strings.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace base_checked_test
}  // namespace ulno::base
