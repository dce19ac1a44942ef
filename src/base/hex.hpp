// Lower-case hexadecimal text of bytes, and its parser (either case).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ulno::base {

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The same for the lower-case digits 0-9 and a-f only, or -1.
constexpr int lower_hex_digit_value(unsigned char c) noexcept {
  return c >= 'A' && c <= 'F' ? -1 : hex_digit_value(c);
}

std::string to_hex(std::span<const std::uint8_t> bytes);

// nullopt for an odd length or a character outside 0-9, a-f, A-F.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// Parses exactly out.size() bytes (2 * out.size() digits) into out.
bool from_hex_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace ulno::base
