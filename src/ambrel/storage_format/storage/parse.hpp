// The parsing layer under every byte format of saved CRDT data: a borrowed
// parse position (`Input`), the parse failure that tells malformed data from
// data that ended early (`ParseError`), strict LEB128 readers and a few
// combinators.
//
// Every parser takes an `Input` and returns either the rest of the input with
// its value (`Parsed<T>`) or a `ParseError<E>`, E being the error type of the
// format being read. Parsers borrow: no bytes are copied except into owned
// strings and actor ids.
//
// Strict LEB128, as saved chunks store their fixed fields: seven value bits a
// byte, least significant group first, the high bit set on every byte but the
// last. At most ten bytes; the tenth supplies bit 63 only and must be 00 or
// 01 (unsigned) or 00 or 7F (signed), anything else is `Leb128TooLarge`. A
// form longer than needed is `Leb128Overlong`:
//   00 -> 0      AC 02 -> 300      80 00 -> Overlong      80 -> Incomplete(1)
//   signed: 40 -> -64   C0 00 -> 64   FF 7F -> Overlong   80 7F -> -128
// (The change-column decoders read leniently instead; see
// columnar/encoding/raw.hpp.)
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/storage_format/storage/parse/leb128.hpp"
#include "base/bytes.hpp"
#include "platform/unicode.hpp"

namespace ambrel::storage::parse {

using Bytes = std::span<const std::uint8_t>;

// A half-open range of byte positions [start, end).
struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  constexpr std::uint64_t size() const noexcept { return end > start ? end - start : 0; }
  constexpr bool empty() const noexcept { return end <= start; }
  friend constexpr bool operator==(const Range&, const Range&) = default;
};

// The bytes of `data` within `r`.
// REQUIRES: r.end <= data.size().
constexpr Bytes slice(Bytes data, Range r) noexcept {
  return data.subspan(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.size()));
}

// A parse position: the bytes not yet consumed, their offset from the start
// of the buffer they were cut from, and that buffer. Consuming n bytes moves
// the view and the position by n; the buffer never changes.
//
// The unconsumed bytes always run to the end of the buffer, so three
// pointers hold it all (buffer start, position, end): every parse result
// carries an Input, and a small one keeps them cheap to pass and return.
class Input {
 public:
  constexpr Input() noexcept = default;
  constexpr explicit Input(Bytes buffer) noexcept
      : start_(buffer.data()), at_(buffer.data()), end_(buffer.data() + buffer.size()) {}

  constexpr Bytes bytes() const noexcept { return Bytes(at_, end_); }
  constexpr std::uint64_t position() const noexcept {
    return static_cast<std::uint64_t>(at_ - start_);
  }
  constexpr Bytes buffer() const noexcept { return Bytes(start_, end_); }
  constexpr std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - at_); }
  constexpr bool is_empty() const noexcept { return at_ == end_; }

  // The input after its first n bytes. REQUIRES: n <= size().
  constexpr Input skip(std::size_t n) const noexcept {
    Input out = *this;
    out.at_ = at_ + n;
    return out;
  }

  // The remaining bytes as a new buffer at position 0.
  constexpr Input reset() const noexcept { return Input(bytes()); }

 private:
  const std::uint8_t* start_ = nullptr;
  const std::uint8_t* at_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

// How many more bytes an incomplete parse wanted: `Unknown`, or `Size(n)`
// with n >= 1.
class Needed {
 public:
  static constexpr Needed unknown() noexcept { return Needed(0); }
  // REQUIRES: n >= 1.
  static constexpr Needed size(std::uint64_t n) noexcept { return Needed(n); }

  constexpr bool is_unknown() const noexcept { return n_ == 0; }
  // The wanted count; 0 when unknown.
  constexpr std::uint64_t count() const noexcept { return n_; }
  // "Unknown" or "Size(n)".
  std::string debug() const;

  friend constexpr bool operator==(const Needed&, const Needed&) = default;

 private:
  constexpr explicit Needed(std::uint64_t n) noexcept : n_(n) {}
  std::uint64_t n_;
};

namespace detail {

// An error's display text: its member message() or a free message(e).
template <class E>
std::string error_message(const E& e) {
  if constexpr (requires { e.message(); }) {
    return std::string(e.message());
  } else {
    return std::string(message(e));
  }
}

// An error's debug text: its member debug() or a free debug(e).
template <class E>
std::string error_debug(const E& e) {
  if constexpr (requires { e.debug(); }) {
    return std::string(e.debug());
  } else {
    return std::string(debug(e));
  }
}

}  // namespace detail

// A failed parse: `Error` (the data is malformed, holding the format's own
// error) or `Incomplete` (the input ended early).
template <class E>
class ParseError {
 public:
  using error_type = E;

  static ParseError make_error(E e) { return ParseError(std::in_place_index<0>, std::move(e)); }
  static ParseError make_incomplete(Needed n) { return ParseError(std::in_place_index<1>, n); }

  bool is_error() const noexcept { return v_.index() == 0; }
  bool is_incomplete() const noexcept { return v_.index() == 1; }
  // REQUIRES: is_error().
  const E& error() const& noexcept { return *std::get_if<0>(&v_); }
  E&& error() && noexcept { return std::move(*std::get_if<0>(&v_)); }
  // REQUIRES: is_incomplete().
  Needed needed() const noexcept { return *std::get_if<1>(&v_); }

  // The same failure over another error type: `Error` through f, `Incomplete`
  // unchanged.
  template <class Fn>
  auto map(Fn&& f) && -> ParseError<std::invoke_result_t<Fn, E&&>> {
    using F = std::invoke_result_t<Fn, E&&>;
    if (is_incomplete()) return ParseError<F>::make_incomplete(needed());
    return ParseError<F>::make_error(std::forward<Fn>(f)(std::move(*this).error()));
  }

  // `Error`: the inner error's text alone; `Incomplete`: "not enough data".
  std::string message() const {
    if (is_incomplete()) return "not enough data";
    return detail::error_message(error());
  }
  // "Error(<inner debug>)" or "Incomplete(Size(n))" / "Incomplete(Unknown)".
  std::string debug() const {
    if (is_incomplete()) return "Incomplete(" + needed().debug() + ")";
    return "Error(" + detail::error_debug(error()) + ")";
  }

 private:
  template <std::size_t I, class A>
  ParseError(std::in_place_index_t<I> i, A&& a) : v_(i, std::forward<A>(a)) {}

  std::variant<E, Needed> v_;
};

// A successful parse: the rest of the input and the value read.
template <class T>
struct Parsed {
  Input rest;
  T value;
};

template <class T, class E>
using ParseResult = std::expected<Parsed<T>, ParseError<E>>;

// A value with the range of positions its parser consumed.
template <class T>
struct Ranged {
  Range range;
  T value;
};

// The failure makers are kept out of line: error paths are rare, and the
// readers below stay small enough to inline into their callers.
template <class E>
[[gnu::noinline, gnu::cold]] std::unexpected<ParseError<E>> fail(E e) {
  return std::unexpected(ParseError<E>::make_error(std::move(e)));
}
template <class E>
[[gnu::noinline, gnu::cold]] std::unexpected<ParseError<E>> incomplete(std::uint64_t wanted) {
  return std::unexpected(ParseError<E>::make_incomplete(Needed::size(wanted)));
}

// A failure of one error type passed on as another that wraps it (E is
// constructible from F).
template <class E, class F>
requires std::constructible_from<E, F&&> std::unexpected<ParseError<E>> rethrow(ParseError<F>&& e) {
  return std::unexpected(std::move(e).map([](F&& inner) { return E(std::move(inner)); }));
}

// Value and error types of a parser's result.
template <class R>
struct result_traits;
template <class T, class E>
struct result_traits<std::expected<Parsed<T>, ParseError<E>>> {
  using value_type = T;
  using error_type = E;
};
template <class P>
using parser_value_t = typename result_traits<std::invoke_result_t<P&, Input>>::value_type;
template <class P>
using parser_error_t = typename result_traits<std::invoke_result_t<P&, Input>>::error_type;

// A parser: anything callable on an Input that returns a ParseResult.
template <class P>
concept Parser = std::invocable<P&, Input> && requires {
  typename parser_value_t<P>;
  typename parser_error_t<P>;
};

// An error type that can hold the LEB128 error.
template <class E>
concept WrapsLeb128 = std::constructible_from<E, leb128::Error>;

// ---- Strict LEB128 ------------------------------------------------------

namespace detail {

// The parse failure for a strict read of the base LEB128 reader: the end of
// the input inside the number wants one more byte.
template <WrapsLeb128 E>
[[gnu::noinline, gnu::cold]] ParseError<E> leb_failure(ulno::base::LebError e) {
  switch (e) {
    case ulno::base::LebError::UnexpectedEnd:
      return ParseError<E>::make_incomplete(Needed::size(1));
    case ulno::base::LebError::TooLarge:
      return ParseError<E>::make_error(E(leb128::Error::Leb128TooLarge));
    case ulno::base::LebError::Overlong:
      break;
  }
  return ParseError<E>::make_error(E(leb128::Error::Leb128Overlong));
}

}  // namespace detail

// A strict unsigned LEB128 straight off a byte view, for loops that keep
// their own position: one-byte numbers inline, longer ones through the base
// reader. Turn a failure into a parse failure with detail::leb_failure.
inline std::expected<ulno::base::Leb<std::uint64_t>, ulno::base::LebError> read_strict_u64(
    Bytes b) noexcept {
  if (!b.empty() && b[0] < 0x80) [[likely]]
    return ulno::base::Leb<std::uint64_t>{b[0], 1};
  return ulno::base::read_uleb128(b, ulno::base::LebMode::Strict);
}

template <WrapsLeb128 E = leb128::Error>
[[gnu::always_inline]] inline ParseResult<std::uint64_t, E> leb128_u64(Input in) {
  auto r = read_strict_u64(in.bytes());
  if (r) [[likely]]
    return Parsed<std::uint64_t>{in.skip(r->len), r->value};
  return std::unexpected(detail::leb_failure<E>(r.error()));
}

// leb128_u64, then a value above 4294967295 is `Leb128TooLarge`.
template <WrapsLeb128 E = leb128::Error>
[[gnu::always_inline]] inline ParseResult<std::uint32_t, E> leb128_u32(Input in) {
  auto r = leb128_u64<E>(in);
  if (!r) return std::unexpected(std::move(r).error());
  if (r->value > 0xffffffffu) return fail(E(leb128::Error::Leb128TooLarge));
  return Parsed<std::uint32_t>{r->rest, static_cast<std::uint32_t>(r->value)};
}

// leb128_u64, then 0 is `UnexpectedZero`.
template <WrapsLeb128 E = leb128::Error>
[[gnu::always_inline]] inline ParseResult<std::uint64_t, E> nonzero_leb128_u64(Input in) {
  auto r = leb128_u64<E>(in);
  if (r && r->value == 0) return fail(E(leb128::Error::UnexpectedZero));
  return r;
}

template <WrapsLeb128 E = leb128::Error>
[[gnu::always_inline]] inline ParseResult<std::int64_t, E> leb128_i64(Input in) {
  auto r = ulno::base::read_sleb128(in.bytes(), ulno::base::LebMode::Strict);
  if (r) [[likely]]
    return Parsed<std::int64_t>{in.skip(r->len), r->value};
  return std::unexpected(detail::leb_failure<E>(r.error()));
}

// ---- Fixed takes ----------------------------------------------------------

// The first n bytes as a borrowed view; a shorter input is `Incomplete` with
// the shortfall.
template <class E>
[[gnu::always_inline]] inline ParseResult<Bytes, E> take(std::uint64_t n, Input in) {
  if (n > in.size()) return incomplete<E>(n - in.size());
  const auto len = static_cast<std::size_t>(n);
  return Parsed<Bytes>{in.skip(len), in.bytes().first(len)};
}

// `len` bytes copied into an owned string; bytes that are not UTF-8 give
// `invalid_utf8`.
template <class E>
ParseResult<std::string, E> utf_8(std::uint64_t len, Input in, E invalid_utf8) {
  auto r = take<E>(len, in);
  if (!r) return std::unexpected(std::move(r).error());
  std::string_view text(reinterpret_cast<const char*>(r->value.data()), r->value.size());
  if (!ulno::platform::is_valid_utf8(text)) return fail(std::move(invalid_utf8));
  return Parsed<std::string>{r->rest, std::string(text)};
}

// An unsigned LEB128 length, then that many bytes copied into an A (the
// actor id type, constructed from the borrowed bytes).
template <class A, WrapsLeb128 E = leb128::Error>
requires std::constructible_from<A, Bytes> ParseResult<A, E> actor_id(Input in) {
  auto len = leb128_u64<E>(in);
  if (!len) return std::unexpected(std::move(len).error());
  auto bytes = take<E>(len->value, len->rest);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return Parsed<A>{bytes->rest, A(bytes->value)};
}

// ---- Combinators ----------------------------------------------------------

// Runs `item` count times, each on the rest left by the previous one, and
// collects the values in order. The list grows one element at a time, so a
// count read from the data never sizes an allocation; the first failure is
// passed on unchanged.
// REQUIRES: every successful `item` consumes at least one byte (so the list
// never outgrows the input).
template <Parser P>
ParseResult<std::vector<parser_value_t<P>>, parser_error_t<P>> apply_n(std::uint64_t count,
                                                                       P&& item, Input in) {
  std::vector<parser_value_t<P>> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto r = item(in);
    if (!r) return std::unexpected(std::move(r).error());
    in = r->rest;
    out.push_back(std::move(r->value));
  }
  return Parsed<std::vector<parser_value_t<P>>>{in, std::move(out)};
}

// An unsigned LEB128 count, then apply_n of `item`.
template <Parser P>
requires WrapsLeb128<parser_error_t<P>>
    ParseResult<std::vector<parser_value_t<P>>, parser_error_t<P>> length_prefixed(P&& item,
                                                                                   Input in) {
  auto count = leb128_u64<parser_error_t<P>>(in);
  if (!count) return std::unexpected(std::move(count).error());
  return apply_n(count->value, std::forward<P>(item), count->rest);
}

// Runs `p` and also gives the positions it consumed.
template <Parser P>
ParseResult<Ranged<parser_value_t<P>>, parser_error_t<P>> range_of(P&& p, Input in) {
  auto r = p(in);
  if (!r) return std::unexpected(std::move(r).error());
  Range range{in.position(), r->rest.position()};
  return Parsed<Ranged<parser_value_t<P>>>{r->rest, {range, std::move(r->value)}};
}

}  // namespace ambrel::storage::parse
