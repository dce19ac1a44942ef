// The value type of raw value columns: a byte string, borrowed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace tressel::raw {

// A byte string value, borrowed: a view of bytes someone else owns.
// Compares by content.
struct ByteString {
  std::span<const std::uint8_t> bytes;

  friend bool operator==(const ByteString& a, const ByteString& b) noexcept {
    return std::ranges::equal(a.bytes, b.bytes);
  }
};

}  // namespace tressel::raw
