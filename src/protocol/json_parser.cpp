// The JSON reader core shared by the saved-view and paired-extension dialects.
// The grammar and the dialects are described in json_parser.hpp.
//
// Recursion: parse_value -> parse_array/parse_object -> parse_value. The depth
// is checked (and refused beyond Dialect::kMaxDepth) before any descent, so the
// call depth is bounded by the dialect, never by the input.
#include "protocol/json_parser.hpp"

#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "protocol/json_string.hpp"

namespace ulno_protocol::json {

namespace {

// Only these four bytes are white space, so a form feed or vertical tab before a value falls to
// the default branch of parse_value and is Malformed.
constexpr bool is_ws(std::uint8_t c) noexcept {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
constexpr bool is_digit(std::uint8_t c) noexcept {
  return c >= '0' && c <= '9';
}

// One shared failure value, returned by every error path in this file; it converts to any
// std::expected whose error type is JsonError.
constexpr auto kMalformed = std::unexpected(JsonError::Malformed);

// A parse result holding an alternative built in place. (Building a Value and
// moving it into the result makes GCC 12 warn about the variant's other
// alternatives being uninitialised.)
template <class Value, class Alt>
std::expected<Value, JsonError> make(Alt&& alt) {
  std::expected<Value, JsonError> out(std::in_place);
  out->v.template emplace<std::remove_cvref_t<Alt>>(std::forward<Alt>(alt));
  return out;
}

}  // namespace

template <class Dialect>
void BasicJsonParser<Dialect>::skip_ws() noexcept {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

template <class Dialect>
auto BasicJsonParser<Dialect>::parse_value() -> std::expected<Value, JsonError> {
  skip_ws();
  // Empty input, or input that is only white space, is Malformed here, so the parse_* helpers
  // below can read text_[pos_] at least once.
  if (at_end()) return kMalformed;
  const std::uint8_t c = text_[pos_];
  switch (c) {
    case '{':
      return parse_object();
    case '[':
      return parse_array();
    case '"': {
      auto s = parse_string();
      if (!s) return std::unexpected(s.error());
      return make<Value>(std::move(*s));
    }
    case 't':
    case 'f':
    case 'n':
      // The literal is matched as whole bytes, so a prefix such as "nul" at the end of the input,
      // or "nope", is Malformed.
      return parse_literal();
    default:
      // A number must start with '-' or a digit; "+1" and ".5" are Malformed.
      if (c == '-' || is_digit(c)) return parse_number();
      return kMalformed;
  }
}

template <class Dialect>
auto BasicJsonParser<Dialect>::parse_literal() -> std::expected<Value, JsonError> {
  // pos_ is below text_.size() here because parse_value checked at_end before dispatching, so
  // `left` is at least 1.
  const std::size_t left = text_.size() - pos_;
  const auto* p = text_.data() + pos_;
  if (left >= 4 && std::memcmp(p, "true", 4) == 0) {
    pos_ += 4;
    return make<Value>(true);
  }
  if (left >= 5 && std::memcmp(p, "false", 5) == 0) {
    pos_ += 5;
    return make<Value>(false);
  }
  if (left >= 4 && std::memcmp(p, "null", 4) == 0) {
    pos_ += 4;
    return make<Value>(typename Value::Null{});
  }
  return kMalformed;
}

template <class Dialect>
auto BasicJsonParser<Dialect>::parse_number() -> std::expected<Value, JsonError> {
  using Number = typename Dialect::Number;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    // The sign is consumed before the digits are counted, so a lone "-" reaches the no-digit check
    // and fails.
    ++pos_;
  }
  const std::size_t first_digit = pos_;
  std::uint64_t magnitude = 0;
  while (pos_ < text_.size() && is_digit(text_[pos_])) {
    const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
    // Each step is magnitude * 10 + digit with both operations checked. Example:
    // 18446744073709551616 overflows on its last digit, because 1844674407370955161 * 10 + 6
    // exceeds 2^64 - 1. Leading zeros cost nothing: "007" gives 7.
    if (__builtin_mul_overflow(magnitude, std::uint64_t{10}, &magnitude) ||
        __builtin_add_overflow(magnitude, digit, &magnitude)) {
      return kMalformed;
    }
    ++pos_;
  }
  // Reached when no digit followed the optional '-'.
  if (pos_ == first_digit) return kMalformed;
  if (pos_ < text_.size()) {
    const std::uint8_t after = text_[pos_];
    // Only a '.', 'e' or 'E' right after the digits is refused; any other following byte is left
    // for the caller, so "12}" stops with the position on '}'.
    if (after == '.' || after == 'e' || after == 'E') return kMalformed;
  }
  if constexpr (std::is_signed_v<Number>) {
    // For int64_t, kMax is 9223372036854775807.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Number>::max());
    if (!negative) {
      if (magnitude > kMax) return kMalformed;
      return make<Value>(static_cast<Number>(magnitude));
    }
    if (magnitude > kMax + 1) return kMalformed;
    // The magnitude kMax + 1 (9223372036854775808) is allowed only when negative. It maps straight
    // to min() because negating it as a Number would overflow.
    if (magnitude == kMax + 1) return make<Value>(std::numeric_limits<Number>::min());
    return make<Value>(-static_cast<Number>(magnitude));
  } else {
    // This dialect has no negative numbers: the sign is skipped.
    return make<Value>(static_cast<Number>(magnitude));
  }
}

template <class Dialect>
auto BasicJsonParser<Dialect>::parse_array() -> std::expected<Value, JsonError> {
  // Checked before incrementing, so with kMaxDepth 8 the ninth array or object opened at once is
  // refused before any recursion.
  if (depth_ >= Dialect::kMaxDepth) return kMalformed;
  ++depth_;
  // parse_value dispatched here on '[', so this skips that byte.
  ++pos_;  // '['
  typename Value::Array items;
  skip_ws();
  if (at_end()) return kMalformed;
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return make<Value>(std::move(items));
  }
  for (;;) {
    auto item = parse_value();
    // The inner error is returned as it is, and depth_ is not lowered on this path.
    if (!item) return item;
    items.push_back(std::move(*item));
    skip_ws();
    if (at_end()) return kMalformed;
    // The separator is consumed. In "[1,]" the ']' after the comma reaches parse_value, which
    // refuses it, so trailing commas are Malformed.
    const std::uint8_t c = text_[pos_++];
    if (c == ']') break;
    if (c != ',') return kMalformed;
  }
  --depth_;
  return make<Value>(std::move(items));
}

template <class Dialect>
auto BasicJsonParser<Dialect>::parse_object() -> std::expected<Value, JsonError> {
  if (depth_ >= Dialect::kMaxDepth) return kMalformed;
  ++depth_;
  ++pos_;  // '{'
  typename Value::Object members;
  skip_ws();
  if (at_end()) return kMalformed;
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return make<Value>(std::move(members));
  }
  for (;;) {
    // parse_string does not skip white space itself. This covers the white space after a ',' that
    // separates members.
    skip_ws();
    auto key = parse_string();
    if (!key) return std::unexpected(key.error());
    skip_ws();
    if (at_end() || text_[pos_] != ':') return kMalformed;
    ++pos_;
    auto value = parse_value();
    if (!value) return value;
    // Members are appended in input order, and a repeated key is kept as another member.
    members.push_back({std::move(*key), std::move(*value)});
    skip_ws();
    if (at_end()) return kMalformed;
    const std::uint8_t c = text_[pos_++];
    if (c == '}') break;
    if (c != ',') return kMalformed;
  }
  --depth_;
  return make<Value>(std::move(members));
}

template <class Dialect>
auto BasicJsonParser<Dialect>::parse_string() -> std::expected<JsonString, JsonError> {
  // Needed because read_string expects at least one byte to look for the opening quote. On failure
  // read_string leaves a partial value in `out`, which is dropped here.
  if (at_end()) return kMalformed;
  JsonString out;
  const auto consumed = json_string::read_string(text_.subspan(pos_), out);
  if (!consumed) return kMalformed;
  pos_ += *consumed;
  return out;
}

// These are the explicit instantiations that match the extern template declarations in
// json_parser.hpp. The member templates defined in this file are emitted only here.
template class BasicJsonParser<SavedViewDialect>;
template class BasicJsonParser<PairedExtDialect>;

}  // namespace ulno_protocol::json
