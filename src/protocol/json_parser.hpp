// The small JSON reader of the preference lists: saved views, colour groups
// and paired extensions.
//
// One parser core, instantiated for two dialects that differ only in their
// nesting limit and in how they read numbers:
//
//   dialect            open arrays+objects   number
//   SavedViewDialect   at most 64            signed 64-bit: "-12" is -12
//   PairedExtDialect   at most 8             unsigned 64-bit magnitude: "-12" is 12
//
// Grammar (WS is exactly TAB, LF, CR, SP; no other byte is white space):
//
//   value   = WS* ( object | array | string | number | "true" | "false" | "null" )
//   object  = "{" WS* "}" | "{" member ( WS* "," member )* WS* "}"
//   member  = WS* string WS* ":" value
//   array   = "[" WS* "]" | "[" value ( WS* "," value )* WS* "]"
//   number  = "-"? DIGIT+           (leading zeros allowed; "." "e" "E" right
//                                    after the digits is an error)
//   string  = '"' ( byte other than '"' and '\' | escape )* '"'
//   escape  = '\' ( '"' | '\' | "/" | "b" | "f" | "n" | "r" | "t" | "u" HEX{4} )
//
// Example: ` [ {"a" : -07, "a":"\u00e9"} ]` is one array holding one object
// with two members, both keyed "a" (duplicates are kept in order; lookups take
// the first), the first the number -7, the second the two bytes C3 A9. The
// parser stops right after "]": white space after a value is never consumed,
// and the byte after a literal is not examined.
//
// Strings: every byte other than '"' and '\' is copied unchanged, control
// bytes included; \u gives a code point up to U+FFFF in UTF-8, and a surrogate
// (U+D800..U+DFFF, so any escaped surrogate pair) is an error; the collected
// bytes must be valid UTF-8.
//
// Every failure is the one error `JsonError::Malformed`: a syntax error, a
// number out of range, a bad string, nesting beyond the limit, or the end of
// the input where more is needed. Nesting is checked before descending, so the
// recursion depth is bounded by the dialect's limit whatever the input.
//
// Strings are held in wiping buffers: the text being parsed is decrypted
// preferences, and the paired-extension tokens are secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/secret.hpp"

namespace ulno_protocol::json {

using Bytes = std::span<const std::uint8_t>;

enum class JsonError : std::uint8_t { Malformed = 0 };

// Saved views and colour groups: signed numbers, 64 levels.
struct SavedViewDialect {
  using Number = std::int64_t;
  static constexpr std::uint32_t kMaxDepth = 64;
};

// Paired extensions: a leading "-" is skipped and the magnitude kept, 8 levels.
struct PairedExtDialect {
  using Number = std::uint64_t;
  static constexpr std::uint32_t kMaxDepth = 8;
};

// A JSON string's bytes (valid UTF-8), wiped on release.
using JsonString = ulno::base::SecretBytes;

inline std::string_view text_of(const JsonString& s) noexcept {
  return ulno::base::as_text(s);
}

template <class Number>
struct BasicJsonMember;

// The variants, in this order: Bool, Number, String, Array, Object, Null.
enum class JsonKind : std::uint8_t { Bool, Number, String, Array, Object, Null };

template <class Number>
struct BasicJsonValue {
  using Array = std::vector<BasicJsonValue>;
  using Object = std::vector<BasicJsonMember<Number>>;  // input order, duplicates kept
  using Null = std::monostate;

  std::variant<bool, Number, JsonString, Array, Object, Null> v;

  JsonKind kind() const noexcept { return static_cast<JsonKind>(v.index()); }
  const bool* as_bool() const noexcept { return std::get_if<bool>(&v); }
  const Number* as_number() const noexcept { return std::get_if<Number>(&v); }
  const JsonString* as_string() const noexcept { return std::get_if<JsonString>(&v); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&v); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&v); }
  bool is_null() const noexcept { return std::holds_alternative<Null>(v); }
};

template <class Number>
struct BasicJsonMember {
  JsonString key;
  BasicJsonValue<Number> value;
};

// Reads values from `text`, which it borrows: the bytes must outlive the
// parser. Never reads outside them.
template <class Dialect>
class BasicJsonParser {
 public:
  using Value = BasicJsonValue<typename Dialect::Number>;

  explicit BasicJsonParser(Bytes text) noexcept : text_(text) {}

  // One value from the current position (leading white space skipped);
  // leaves the position just after it. On failure the position is
  // unspecified and the parser should be dropped.
  std::expected<Value, JsonError> parse_value();

  // One string. REQUIRES nothing: a position not on '"' is Malformed.
  // Leaves the position just after the closing quote.
  std::expected<JsonString, JsonError> parse_string();

  std::size_t position() const noexcept { return pos_; }
  std::uint32_t depth() const noexcept { return depth_; }

 private:
  void skip_ws() noexcept;
  bool at_end() const noexcept { return pos_ >= text_.size(); }
  std::expected<Value, JsonError> parse_array();
  std::expected<Value, JsonError> parse_object();
  std::expected<Value, JsonError> parse_number();
  std::expected<Value, JsonError> parse_literal();

  Bytes text_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
};

// What the list readers return: the converted elements in array order and the
// bytes consumed, that is the position just after the array's "]".
template <class T>
struct ParsedList {
  std::vector<T> items;
  std::size_t consumed = 0;
};

extern template class BasicJsonParser<SavedViewDialect>;
extern template class BasicJsonParser<PairedExtDialect>;

}  // namespace ulno_protocol::json
