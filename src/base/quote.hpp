// Debug forms of text and bytes for messages.
//
// Text: between double quotes, with '"' and '\' escaped by a backslash,
// \t \r \n \0 for those controls, and every other control character
// (U+0001..U+001F, U+007F..U+009F) as \u{hex} in lower case without leading
// zeros. Everything else is copied unchanged.
//   a"b<TAB>c<U+0085>  ->  "a\"b\tc\u{85}"
// Bytes: a bracketed list of decimal numbers.
//   01 02 FF  ->  [1, 2, 255]
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ulno::base {

// REQUIRES: text is valid UTF-8 (C1 controls are recognised by their
// two-byte form C2 80..C2 9F).
std::string quote_debug(std::string_view text);

std::string byte_list(std::span<const std::uint8_t> bytes);

}  // namespace ulno::base
