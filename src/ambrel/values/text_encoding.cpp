/*
 * Measures a string's width in the document's text unit by scanning its UTF-8 bytes without
 * decoding them. Code points are counted as the bytes that are not continuation bytes, and UTF-16
 * units add one more for each four-byte lead byte. Grapheme clusters are left to the platform.
 * Nothing is validated, so ill-formed input still gives a count and never reads past the view.
 */
#include "ambrel/values/types.hpp"

#include "base/invariant.hpp"
#include "platform/unicode.hpp"

namespace ambrel::types {

namespace {

bool is_continuation(unsigned char b) noexcept {
  // Continuation bytes have the bit pattern 10xxxxxx; every other byte starts a code point.
  return (b & 0xC0) == 0x80;
}

std::size_t count_code_points(std::string_view text) noexcept {
  std::size_t n = 0;
  for (const char c : text) n += !is_continuation(static_cast<unsigned char>(c));
  return n;
}

// A four-byte sequence (lead byte F0 to F4) is a code point from U+10000 up,
// which UTF-16 writes as a surrogate pair.
std::size_t count_utf16_units(std::string_view text) noexcept {
  std::size_t n = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // For "a😀": the byte 'a' adds 1, the lead F0 adds 1 + 1, and its three continuation bytes add
    // 0, giving 3.
    n += !is_continuation(b) + (b >= 0xF0);
  }
  return n;
}

}  // namespace

std::size_t TextEncoding::width(std::string_view text) const noexcept {
  switch (value_) {
    case UnicodeCodePoint:
      return count_code_points(text);
    case Utf8CodeUnit:
      return text.size();
    case Utf16CodeUnit:
      return count_utf16_units(text);
    case GraphemeCluster:
      return ulno::platform::count_grapheme_clusters(text);
  }
  // Reached only when value_ holds a byte outside the four enumerators.
  ULNO_UNREACHABLE("text encoding out of range");
}

std::string_view TextEncoding::debug() const noexcept {
  switch (value_) {
    case UnicodeCodePoint:
      return "UnicodeCodePoint";
    case Utf8CodeUnit:
      return "Utf8CodeUnit";
    case Utf16CodeUnit:
      return "Utf16CodeUnit";
    case GraphemeCluster:
      return "GraphemeCluster";
  }
  ULNO_UNREACHABLE("text encoding out of range");
}

}  // namespace ambrel::types
