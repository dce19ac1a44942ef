// The one reader of a JSON string literal, its escapes and its \u hex digits,
// shared by the three JSON grammars of the vault: the saved-view and
// paired-extension parser (json_parser), the attachments catalog
// (attachments_catalog) and the preferences scanners (prefs_scanners).
//
//   string = "\"" *(byte other than \" and \\ | escape) "\""
//   escape = "\\" ("\"" | "\\" | "/" | "b" | "f" | "n" | "r" | "t") | "\\u" 4hex
//
// \uXXXX (hex digits of either case) gives the code point as UTF-8;
// U+D800..U+DFFF fail, whether alone or in a high/low pair, and U+0000 is an
// ordinary character. Raw bytes, control characters included, are copied as
// they stand; the collected bytes must be UTF-8. Example: the 14 bytes
//
//   "caf\u00e9\/x"   22 63 61 66 5c 75 30 30 65 39 5c 2f 78 22
//
// read as the 7 bytes 63 61 66 c3 a9 2f 78 ("café/x").
//
// The three grammars read strings by exactly these rules; they differ only
// around them: what may stand between tokens (the catalog allows no white
// space, the parser allows JSON white space, the scanners are handed a slice
// that starts at the quote), which numbers they take, and the error each
// reports for a string that fails here (JsonError::Malformed, a refused
// catalog, an absent scan).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "platform/unicode.hpp"
#include "protocol/types.hpp"

namespace ulno_protocol::json_string {

namespace detail {

inline void append_bytes(std::string& out, Bytes b) {
  out.append(reinterpret_cast<const char*>(b.data()), b.size());
}
inline void append_bytes(SecretBytes& out, Bytes b) {
  out.append(b);
}
inline void push_byte(std::string& out, std::uint8_t b) {
  out.push_back(static_cast<char>(b));
}
inline void push_byte(SecretBytes& out, std::uint8_t b) {
  out.push_back(b);
}
inline std::string_view text_of(const std::string& s) noexcept {
  return s;
}
inline std::string_view text_of(const SecretBytes& s) noexcept {
  return ulno::base::as_text(s);
}

// UTF-8 validation with the common all-ASCII case kept cheap.
inline bool valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && static_cast<std::uint8_t>(text[i]) < 0x80) ++i;
  return i == text.size() || ulno::platform::is_valid_utf8(text.substr(i));
}

}  // namespace detail

// The byte that a one-letter escape stands for, or nullopt.
constexpr std::optional<std::uint8_t> simple_escape(std::uint8_t letter) noexcept {
  switch (letter) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return 0x08;
    case 'f':
      return 0x0C;
    case 'n':
      return 0x0A;
    case 'r':
      return 0x0D;
    case 't':
      return 0x09;
    default:
      return std::nullopt;
  }
}

// The code point of four hex digits at the start of `in`, or nullopt when
// fewer than four bytes remain or one is not a hex digit.
constexpr std::optional<char32_t> read_hex4(Bytes in) noexcept {
  if (in.size() < 4) return std::nullopt;
  char32_t cp = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int v = ulno::base::hex_digit_value(in[k]);
    if (v < 0) return std::nullopt;
    cp = (cp << 4) | static_cast<char32_t>(v);
  }
  return cp;
}

// Reads the string literal at the start of `in` (its opening quote at in[0])
// and appends its bytes to `out` (a std::string or SecretBytes). Returns the
// bytes consumed, closing quote included, or nullopt when the bytes are no
// string by the rules above; `out` then holds a partial value.
template <class Out>
std::optional<std::size_t> read_string(Bytes in, Out& out) {
  if (in.empty() || in[0] != '"') return std::nullopt;
  const std::size_t start = detail::text_of(out).size();
  std::size_t i = 1;
  for (;;) {
    // Copy the run of plain bytes in one step.
    const std::size_t run = i;
    while (i < in.size() && in[i] != '"' && in[i] != '\\') ++i;
    detail::append_bytes(out, in.subspan(run, i - run));
    if (i == in.size()) return std::nullopt;
    if (in[i] == '"') break;
    // A backslash: one escape follows.
    if (in.size() - i < 2) return std::nullopt;
    const std::uint8_t letter = in[i + 1];
    if (const auto b = simple_escape(letter)) {
      detail::push_byte(out, *b);
      i += 2;
      continue;
    }
    if (letter != 'u') return std::nullopt;
    const auto cp = read_hex4(in.subspan(i + 2));
    if (!cp || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::nullopt;
    ulno::platform::append_utf8(out, *cp);
    i += 6;
  }
  if (!detail::valid_utf8(detail::text_of(out).substr(start))) return std::nullopt;
  return i + 1;
}

}  // namespace ulno_protocol::json_string
