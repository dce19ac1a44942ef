// Byte strings for test tables: hex literals as published vectors print them,
// text as bytes, and counting sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.hpp"

namespace ulno_test {

using Vec = std::vector<std::uint8_t>;

// Hex digits with optional blanks, colons and line breaks between pairs.
inline Vec hex_bytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != ':' && c != '\n') digits.push_back(c);
  }
  auto out = ulno::base::from_hex(digits);
  EXPECT_TRUE(out.has_value()) << "bad hex literal: " << text;
  return out.value_or(Vec{});
}

inline Vec text_bytes(std::string_view text) {
  return Vec(text.begin(), text.end());
}

// first, first + 1, ... (wrapping), n bytes.
inline Vec seq_bytes(std::uint8_t first, std::size_t n) {
  Vec v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

}  // namespace ulno_test
