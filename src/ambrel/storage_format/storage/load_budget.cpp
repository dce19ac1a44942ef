#include "ambrel/storage_format/storage/load_budget.hpp"

#include "base/checked.hpp"
#include "platform/cancel.hpp"

namespace ambrel::storage::load_budget {

namespace {

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) noexcept {
  return ulno::base::checked_mul(a, b).value_or(UINT64_MAX);
}

// The bytes of the LEB128 number at the front of b (at most 10, the last
// without its high bit), or 0 when there is none.
std::size_t leb_len(std::span<const std::uint8_t> b) noexcept {
  const std::size_t n = b.size() < 10 ? b.size() : 10;
  for (std::size_t i = 0; i < n; ++i) {
    if ((b[i] & 0x80) == 0) return i + 1;
  }
  return 0;
}

// The number at the front of b, of leb_len(b) bytes, as a signed LEB128
// (run headers) or an unsigned one (null run lengths); bits past 64 are
// dropped, which only a number no decoder accepts can have.
std::uint64_t leb_bits(std::span<const std::uint8_t> b, std::size_t len) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const unsigned shift = static_cast<unsigned>(7 * i);
    if (shift < 64) v |= static_cast<std::uint64_t>(b[i] & 0x7f) << shift;
  }
  return v;
}
std::int64_t sleb_value(std::span<const std::uint8_t> b, std::size_t len) noexcept {
  std::uint64_t v = leb_bits(b, len);
  const unsigned bits = static_cast<unsigned>(7 * len);
  if (bits < 64 && (b[len - 1] & 0x40) != 0) v |= ~std::uint64_t{0} << bits;
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::uint64_t least_bytes(const Road& road, const Claimed& c) noexcept {
  const std::uint64_t deletes = c.deletes < c.ops ? c.deletes : c.ops;
  std::uint64_t b = mul_sat(c.ops - deletes, road.per_op);
  b = ulno::base::checked_add(b, mul_sat(deletes, road.per_delete)).value_or(UINT64_MAX);
  b = ulno::base::checked_add(b, mul_sat(c.changes, road.per_change)).value_or(UINT64_MAX);
  return ulno::base::checked_add(b, mul_sat(c.entries, road.per_entry)).value_or(UINT64_MAX);
}

bool could_fit(const Road& road, const Claimed& c) noexcept {
  return least_bytes(road, c) <= kNoteCeilingBytes;
}

bool NoteBudget::take(std::uint64_t bytes) noexcept {
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

bool NoteBudget::hold(const Road& road, const Claimed& c) noexcept {
  return take(least_bytes(road, c));
}

}  // namespace ambrel::storage::load_budget

namespace ambrel::storage::load_budget {

namespace {

// The items of claimed_items, and, when kOfValue, those of them that hold
// `value`.
template <bool kOfValue>
ItemsOf claimed(std::span<const std::uint8_t> col, std::uint64_t value) noexcept {
  ItemsOf items;
  std::size_t at = 0;
  const auto add = [](std::uint64_t& total, std::uint64_t n) {
    total = ulno::base::checked_add(total, n).value_or(UINT64_MAX);
  };
  // Whether the number at `at` is `value` (when there is none, the skip()
  // that follows it fails).
  const auto holds = [&col, &at, value]() {
    return kOfValue && leb_bits(col.subspan(at), leb_len(col.subspan(at))) == value;
  };
  // Each step takes a number at `at`; false when there is none.
  const auto skip = [&col, &at]() -> bool {
    const std::size_t len = leb_len(col.subspan(at));
    at += len;
    return len != 0;
  };
  // A column can be hundreds of MiB: the scan polls the cancel flag a
  // mebibyte at a time, and a cancel ends it with what it counted so far
  // (the load's next poll throws the load away).
  constexpr std::size_t kPollStride = std::size_t{1} << 20;
  std::size_t poll_at = kPollStride;
  const auto cancelled = [&at, &poll_at]() {
    if (at < poll_at) return false;
    poll_at = at + kPollStride;
    return ulno::platform::cancel_requested();
  };
  while (at < col.size()) {
    if (cancelled()) break;
    const std::size_t len = leb_len(col.subspan(at));
    if (len == 0) break;
    const std::int64_t h = sleb_value(col.subspan(at), len);
    at += len;
    if (h > 0) {
      const bool of_value = holds();
      if (!skip()) break;
      add(items.items, static_cast<std::uint64_t>(h));
      if (of_value) add(items.of_value, static_cast<std::uint64_t>(h));
    } else if (h < 0) {
      // Each value takes a byte at least, so this loop is bounded by the
      // column's length whatever the header says.
      const std::uint64_t n = 0 - static_cast<std::uint64_t>(h);
      std::uint64_t i = 0;
      for (; i < n && !cancelled(); ++i) {
        const bool of_value = holds();
        if (!skip()) break;
        if (of_value) add(items.of_value, 1);
      }
      add(items.items, i);
      if (i < n) break;
    } else {
      const std::size_t nlen = leb_len(col.subspan(at));
      if (nlen == 0) break;
      add(items.items, leb_bits(col.subspan(at), nlen));
      at += nlen;
    }
  }
  return items;
}

}  // namespace

std::uint64_t claimed_items(std::span<const std::uint8_t> col) noexcept {
  return claimed<false>(col, 0).items;
}

ItemsOf claimed_items_of(std::span<const std::uint8_t> col, std::uint64_t value) noexcept {
  return claimed<true>(col, value);
}

}  // namespace ambrel::storage::load_budget
