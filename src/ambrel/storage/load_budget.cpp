/*
 * Prices a load in bytes and compares the price with a budget drawn from the saved size. Every
 * product and sum saturates at 2^64 - 1 instead of wrapping, so an overflowing count is refused
 * rather than priced small.
 */
#include "ambrel/storage/load_budget.hpp"

#include <algorithm>

#include "base/checked.hpp"

namespace ambrel::storage::load_budget {

namespace {

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) noexcept {
  return ulno::base::checked_mul(a, b).value_or(UINT64_MAX);
}

}  // namespace

std::uint64_t claimed_bytes(std::uint64_t rows, std::uint64_t successors) noexcept {
  return ulno::base::checked_add(mul_sat(rows, kBytesPerRow),
                                 mul_sat(successors, kBytesPerSuccessor))
      .value_or(UINT64_MAX);
}

std::uint64_t allowed_bytes(std::uint64_t saved_bytes) noexcept {
  // Saturation keeps this bounded: 2^60 saved bytes times 4096 overflows to 2^64 - 1, and the
  // minimum brings it down to 4 GiB.
  return std::min(kCeilingBytes, std::max(kFloorBytes, mul_sat(saved_bytes, kSavedMultiple)));
}

bool may_load(std::uint64_t rows, std::uint64_t successors, std::uint64_t saved_bytes) noexcept {
  // The bound is inclusive: 32,768 rows cost exactly the 1 MiB floor and may load.
  return claimed_bytes(rows, successors) <= allowed_bytes(saved_bytes);
}

}  // namespace ambrel::storage::load_budget
