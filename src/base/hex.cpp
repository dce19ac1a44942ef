/*
 * Converts bytes to lower-case hexadecimal text and parses text of either case back into bytes.
 * from_hex checks for an even length and sizes the buffer, then leaves the digit work to
 * from_hex_into, which needs exactly two digits for each output byte.
 */
#include "base/hex.hpp"

namespace ulno::base {
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first, so byte 0x0a becomes "0a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

bool from_hex_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit_value(static_cast<unsigned char>(text[2 * i]));
    const int lo = hex_digit_value(static_cast<unsigned char>(text[2 * i + 1]));
    // A bad digit returns false, but bytes before it are already written to out.
    if (hi < 0 || lo < 0) return false;
    // "3F" gives hi 3 and lo 15, so 0x3f.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  if (!from_hex_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace ulno::base
