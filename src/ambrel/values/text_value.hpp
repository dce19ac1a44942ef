// Text held outside the operation set, split into the units of a text
// encoding so that an index in that encoding addresses one element: UTF-8
// bytes, UTF-16 units, code points or extended grapheme clusters, each in a
// sequence tree. Hydrated text objects hold one.
//
// A value built from a string holds exactly as many elements as the
// encoding's width gives for that string, in the string's order:
//   "😀" (U+1F600)  Utf8: F0 9F 98 80   Utf16: D83D DE00   CodePoint: '😀'
//                   Grapheme: "😀"
// Turning a value back into a string does not trust the units to be well
// formed: ill-formed UTF-8 becomes U+FFFD per maximal subpart (the byte C3
// alone gives U+FFFD), an unpaired UTF-16 surrogate becomes U+FFFD.
//
// Debug form: the variant name around the wrapper's form, e.g.
// CodePoint(CodePoint(SequenceTree('a', ))), Utf8CodeUnit(Utf8(SequenceTree(97, ))).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "ambrel/values/sequence_tree.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::text_value {

using sequence_tree::SequenceTree;

// The interface of a representation: built from a string (`make`, taking
// the place of a constructor by name) and turned back into one.
template <class T>
concept TextValue = requires(std::string_view s, const T& t) {
  { T::make(s) } -> std::same_as<T>;
  { t.make_string() } -> std::same_as<std::string>;
};

struct Utf8 {
  SequenceTree<std::uint8_t> tree;
  static Utf8 make(std::string_view s);
  std::string make_string() const;
  std::string debug() const { return "Utf8(" + tree.debug() + ")"; }
  friend bool operator==(const Utf8&, const Utf8&) = default;
};

struct Utf16 {
  SequenceTree<std::uint16_t> tree;
  static Utf16 make(std::string_view s);
  std::string make_string() const;
  std::string debug() const { return "Utf16(" + tree.debug() + ")"; }
  friend bool operator==(const Utf16&, const Utf16&) = default;
};

struct CodePoint {
  SequenceTree<char32_t> tree;
  static CodePoint make(std::string_view s);
  std::string make_string() const;
  std::string debug() const { return "CodePoint(" + tree.debug() + ")"; }
  friend bool operator==(const CodePoint&, const CodePoint&) = default;
};

struct Grapheme {
  SequenceTree<std::string> tree;
  static Grapheme make(std::string_view s);
  std::string make_string() const;
  std::string debug() const { return "Grapheme(" + tree.debug() + ")"; }
  friend bool operator==(const Grapheme&, const Grapheme&) = default;
};

static_assert(TextValue<Utf8> && TextValue<Utf16> && TextValue<CodePoint> && TextValue<Grapheme>);

class ConcreteTextValue {
 public:
  // Tags in order: Utf8CodeUnit, Utf16CodeUnit, CodePoint, Grapheme.
  using Variant = std::variant<Utf8, Utf16, CodePoint, Grapheme>;

  // The value of `s` in the representation `encoding` selects:
  //   UnicodeCodePoint -> CodePoint, Utf8CodeUnit -> Utf8,
  //   Utf16CodeUnit -> Utf16, GraphemeCluster -> Grapheme.
  // REQUIRES: s is valid UTF-8 for the element count to match the width
  // (other bytes are taken as U+FFFD, one byte each).
  static ConcreteTextValue make(std::string_view s, types::TextEncoding encoding);

  explicit ConcreteTextValue(Variant v) : v_(std::move(v)) {}

  // The text as an owned string.
  std::string make_string() const;
  // The number of elements, in the representation's units.
  std::size_t len() const noexcept;

  const Variant& get() const noexcept { return v_; }

  std::string debug() const;
  friend bool operator==(const ConcreteTextValue&, const ConcreteTextValue&) = default;

 private:
  Variant v_;
};

}  // namespace ambrel::text_value
