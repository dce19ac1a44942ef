// The unit in which a document counts text positions and lengths, and the
// width of a string in that unit.
//
// Every index into a text object, every text length and every span the engine
// reads, writes or reports is counted in the document's `TextEncoding`, chosen
// when the document is created or loaded. The operation set keeps one width per
// operation in an index column and sums them to turn text positions into
// operation positions and back. An operation that is not a string counts as
// the one character U+FFFC (bytes EF BF BC); a mark counts 0. Callers apply
// that rule and hand `width` the string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ambrel::types {

class TextEncoding {
 public:
  // The code is the encoding's byte.
  enum Value : std::uint8_t {
    UnicodeCodePoint = 0,  // Unicode scalar values
    Utf8CodeUnit = 1,      // bytes of the UTF-8 form
    Utf16CodeUnit = 2,     // 16-bit units of the UTF-16 form
    GraphemeCluster = 3,   // extended grapheme clusters
  };

  // Implicit both ways, so that a variant reads as an encoding and an encoding
  // can be switched on.
  constexpr TextEncoding(Value v) noexcept : value_(v) {}
  constexpr operator Value() const noexcept { return value_; }

  // The length of `text` in this encoding's unit. Allocates nothing and
  // never fails.
  // REQUIRES: `text` is valid UTF-8 (text values are checked when they are
  // read from columns). Other bytes give some count without reading past
  // `text`.
  std::size_t width(std::string_view text) const noexcept;

  // Debug form: the variant name.
  std::string_view debug() const noexcept;

 private:
  Value value_;
};

}  // namespace ambrel::types
