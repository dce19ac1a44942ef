// Byte strings for test tables: hex literals as published vectors print them,
// text as bytes, and counting sequences. A malformed hex literal is a fault in
// the table itself, so it ends the program (status 101) with its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "base/invariant.hpp"

namespace ulno_test {

using Vec = std::vector<std::uint8_t>;

// Hex digits with optional blanks, colons and line breaks between pairs.
inline Vec hex_bytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != ':' && c != '\n') digits.push_back(c);
  }
  auto out = ulno::base::from_hex(digits);
  if (!out) ulno::base::invariant_failure("bad hex literal: " + std::string(text));
  return std::move(*out);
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

// Joins texts by appends (GCC 12 warns falsely on literal + std::string
// chains at -O3).
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace ulno_test
