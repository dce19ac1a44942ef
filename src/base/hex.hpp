// Lower-case hexadecimal text of bytes, and its parser (either case).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ulno::base {

std::string to_hex(std::span<const std::uint8_t> bytes);

// nullopt for an odd length or a character outside 0-9, a-f, A-F.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// Parses exactly out.size() bytes (2 * out.size() digits) into out.
bool from_hex_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace ulno::base
