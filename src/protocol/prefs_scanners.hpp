// The primitive readers of the canonical preferences JSON: one JSON value at
// the start of a byte slice, and two ways of finding a key's marker.
//
// A marker is a key between double quotes followed at once by a colon: the
// key `theme` has the 8-byte marker `"theme":`. No reader here skips white
// space; a value starts at the first byte of its slice.
//
//   string       = '"' *( byte other than '"' and '\' | escape ) '"'   ; collected bytes UTF-8
//   escape       = '\' ( '"' | '\' | "/" | "b" | "f" | "n" | "r" | "t" ) | "\u" 4HEX
//   string-array = "[]" | "[" string *( "," string ) "]"
//   bool         = "true" | "false"                 ; what follows is not examined
//   uint         = 1*DIGIT                          ; leading zeros allowed, value <= 2^32 - 1
//
// \uXXXX (hex digits of either case) appends the code point in UTF-8; a
// surrogate (U+D800..U+DFFF, hence any escaped pair) fails, and \u0000 is an
// ordinary character. Other bytes, control bytes included, are copied as they
// are. Example: `["a\u00e9","b"],` reads as the list "aé", "b" with 15 bytes
// consumed.
//
// Every reader borrows its slice, reads nothing outside it and keeps no
// pointer into it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/singleton_blob.hpp"

namespace ulno_protocol::prefs {

using singleton_blob::SingletonBlobError;

// A value read from the start of a slice and the bytes it took.
template <class T>
struct Scanned {
  T value;
  std::size_t consumed = 0;
};

// The marker of a key, built at compile time: "theme"_marker is `"theme":`.
// N counts the key literal's terminating NUL, so the marker has N + 2 bytes.
template <std::size_t N>
struct KeyMarker {
  std::array<char, N + 2> text{};
  // Implicit, so that a string literal can name the literal operator's argument.
  consteval KeyMarker(const char (&key)[N]) {
    text[0] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) text[i + 1] = key[i];
    text[N] = '"';
    text[N + 1] = ':';
  }
  constexpr std::string_view view() const noexcept { return {text.data(), text.size()}; }
};

template <KeyMarker M>
constexpr std::string_view operator""_marker() noexcept {
  return M.view();
}

// A JSON string at the start of `in`, its quotes included in `consumed`.
// nullopt for anything outside the grammar above, for a string that the
// slice cuts short, and for collected bytes that are not UTF-8.
std::optional<Scanned<std::string>> parse_json_string(Bytes in);
// The same, collected straight into a wiping buffer (for secrets: nothing of
// the text is left behind in freed memory).
std::optional<Scanned<SecretBytes>> parse_json_secret_string(Bytes in);

// An array of strings without white space; `consumed` includes the "]".
std::optional<Scanned<std::vector<std::string>>> parse_json_string_array(Bytes in);

// "true" (4 bytes) or "false" (5 bytes) at the start of `in`.
std::optional<Scanned<bool>> parse_json_bool(Bytes in) noexcept;

// Decimal digits at the start of `in` up to the first non-digit or the end;
// `consumed` is the number of digits. No digit, a value above 2^32 - 1 (or
// above 2^64 - 1 for the 64-bit form) is SingletonBlobError::Json.
std::expected<Scanned<std::uint32_t>, SingletonBlobError> parse_json_uint(Bytes in) noexcept;
std::expected<Scanned<std::uint64_t>, SingletonBlobError> parse_json_uint64(Bytes in) noexcept;

// The offset, counted from `start`, of the first `marker` in `body` that
// begins a string standing outside every string at nesting depth 0, the
// depth being counted from `start` ("{" and "[" open, "}" and "]" close).
// Inside a skipped string a backslash passes over the byte after it.
// nullopt when `start` is at or past the end, when a string runs to the end,
// when a "}" or "]" closes below depth 0 (the scan ends there), and when the
// end comes first. REQUIRES: `marker` starts with '"'.
//
//   body `"a":{"k":1},"k":2`, start 0, marker `"k":`  ->  12
std::optional<std::size_t> find_top_level_marker(Bytes body, std::size_t start,
                                                 std::string_view marker) noexcept;

// The index of the first occurrence of `needle` in `haystack`, at any depth
// and inside strings too; nullopt when there is none.
std::optional<std::size_t> find_subslice(Bytes haystack, std::string_view needle) noexcept;

}  // namespace ulno_protocol::prefs
