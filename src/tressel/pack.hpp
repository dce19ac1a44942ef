// Packed forms of single column values, and the error of every column decode.
//
// Each column value type T has a `Pack<T>` specialisation; `Packable<T>` is
// the contract the column templates rely on:
//   pack(v, out)   appends the shortest packed form of v;
//   unpack(bytes)  reads one value at the front of bytes: the value and the
//                  number of bytes used, or a PackError; bytes after the value
//                  are ignored and nothing is consumed on failure;
//   width(v)       the number of bytes pack(v) appends;
//   agg(v)         the weight of v (0 = none);
//   compare(a, b)  the column order of values (text: byte-wise).
//
// Forms (LEB128 as in base/bytes.hpp, read leniently: longer-than-needed
// forms are accepted while they end by the tenth byte):
//   uint64_t          unsigned LEB128           300  -> AC 02
//   int64_t           signed LEB128             -65  -> BF 7F
//   std::string_view  ULEB128 length, UTF-8     "abc" -> 03 61 62 63
// A decoded text is a view into the bytes it was read from.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/bytes.hpp"
#include "base/quote.hpp"
#include "tressel/aggregate.hpp"

namespace tressel::pack {

using Bytes = std::span<const std::uint8_t>;
using aggregate::Agg;

// The error of decoding column values. `message()` is the display text;
// `debug()` the variant name with its payload in parentheses.
class PackError {
 public:
  enum class Kind : std::uint8_t {
    InvalidNumber,  // payload: the LEB128 reader's error
    InvalidUtf8,
    InvalidValue,   // payload: the value type's message
    InvalidLength,  // payload: found, expected
    BadFormat,
    InvalidResume,
  };

  static PackError invalid_number(ulno::base::LebError e) {
    return PackError(Kind::InvalidNumber, e);
  }
  static PackError invalid_utf8() { return PackError(Kind::InvalidUtf8); }
  static PackError invalid_value(std::string message);
  static PackError invalid_length(std::uint64_t found, std::uint64_t expected);
  static PackError bad_format() { return PackError(Kind::BadFormat); }
  static PackError invalid_resume() { return PackError(Kind::InvalidResume); }

  Kind kind() const noexcept { return kind_; }
  ulno::base::LebError leb_error() const noexcept { return leb_; }
  const std::string& value_message() const noexcept { return text_; }
  std::uint64_t found() const noexcept { return found_; }
  std::uint64_t expected() const noexcept { return expected_; }

  std::string message() const;
  std::string debug() const;

  friend bool operator==(const PackError&, const PackError&) = default;

 private:
  explicit PackError(Kind k, ulno::base::LebError e = ulno::base::LebError::UnexpectedEnd)
      : kind_(k), leb_(e) {}

  Kind kind_;
  ulno::base::LebError leb_;
  std::string text_;
  std::uint64_t found_ = 0;
  std::uint64_t expected_ = 0;
};

template <class T>
struct Unpacked {
  std::size_t len;  // bytes used
  T value;
};

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(Bytes bytes) noexcept;

// is_utf8 with the ASCII bytes it starts with checked inline, for hot
// readers of short text (typed text is mostly one ASCII byte per value).
inline bool starts_ascii_is_utf8(Bytes bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] < 0x80) ++i;
  return i == bytes.size() || is_utf8(bytes.subspan(i));
}

// LEB128 reads (lenient) with forms of up to nine bytes decoded inline: most
// counts, headers and values are short. Longer forms, where the tenth byte
// rules apply, go to the base reader.
inline std::expected<ulno::base::Leb<std::uint64_t>, ulno::base::LebError> read_uleb(
    Bytes in) noexcept {
  const std::size_t lim = in.size() < 9 ? in.size() : 9;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < lim; ++i) {
    const std::uint8_t b = in[i];
    v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return ulno::base::Leb<std::uint64_t>{v, i + 1};
  }
  return ulno::base::read_uleb128(in, ulno::base::LebMode::Lenient);
}
inline std::expected<ulno::base::Leb<std::int64_t>, ulno::base::LebError> read_sleb(
    Bytes in) noexcept {
  const std::size_t lim = in.size() < 9 ? in.size() : 9;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < lim; ++i) {
    const std::uint8_t b = in[i];
    v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      if (b & 0x40) v |= ~std::uint64_t{0} << (7 * (i + 1));  // at most 63 bits shifted
      return ulno::base::Leb<std::int64_t>{static_cast<std::int64_t>(v), i + 1};
    }
  }
  return ulno::base::read_sleb128(in, ulno::base::LebMode::Lenient);
}

// Fast value reads for the column hot paths, offered by the Pack
// specialisations below as `decode(p, n, out)`: the value at p (n bytes
// readable) into out and the number of bytes used, or 0 when the bytes do
// not hold a value (the caller then asks `unpack` for the error). They never
// read past n. LEB128 forms of up to three bytes are decoded inline, under
// one bounds check.

// The forms decode_uleb leaves to the full reader: forms of four bytes or
// more, and any form starting within three bytes of the end.
[[gnu::noinline]] inline std::size_t decode_uleb_rest(const std::uint8_t* p, std::size_t n,
                                                      std::uint64_t& out) noexcept {
  auto r = read_uleb(Bytes(p, n));
  if (!r) return 0;
  out = r->value;
  return r->len;
}
inline std::size_t decode_uleb(const std::uint8_t* p, std::size_t n, std::uint64_t& out) noexcept {
  if (n >= 3) [[likely]] {
    const std::uint64_t b0 = p[0];
    if (b0 < 0x80) [[likely]] {
      out = b0;
      return 1;
    }
    const std::uint64_t b1 = p[1];
    if (b1 < 0x80) {
      out = (b0 & 0x7f) | b1 << 7;
      return 2;
    }
    const std::uint64_t b2 = p[2];
    if (b2 < 0x80) {
      out = (b0 & 0x7f) | (b1 & 0x7f) << 7 | b2 << 14;
      return 3;
    }
  }
  // Read into a local, so that out's object does not escape to the call:
  // a caller's value record stays in registers.
  std::uint64_t v = 0;
  const std::size_t used = decode_uleb_rest(p, n, v);
  if (used != 0) out = v;
  return used;
}
inline std::size_t decode_sleb(const std::uint8_t* p, std::size_t n, std::int64_t& out) noexcept {
  if (n != 0 && p[0] < 0x80) [[likely]] {
    out = p[0] < 0x40 ? std::int64_t{p[0]} : std::int64_t{p[0]} - 0x80;
    return 1;
  }
  auto r = read_sleb(Bytes(p, n));
  if (!r) return 0;
  out = r->value;
  return r->len;
}

// A length-prefixed byte string at the front of `in`: the unsigned LEB128
// length, then that many bytes. Gives the bytes (a view into `in`) and the
// number of bytes used; a length that runs past the end is InvalidNumber
// (end of input), and nothing is allocated from it.
inline std::expected<Unpacked<Bytes>, PackError> unpack_prefixed(Bytes in) noexcept {
  auto len = read_uleb(in);
  if (!len) return std::unexpected(PackError::invalid_number(len.error()));
  const std::size_t head = len->len;
  if (len->value > in.size() - head) {
    return std::unexpected(PackError::invalid_number(ulno::base::LebError::UnexpectedEnd));
  }
  const auto n = static_cast<std::size_t>(len->value);
  return Unpacked<Bytes>{head + n, in.subspan(head, n)};
}

template <class T>
struct Pack;

template <>
struct Pack<std::uint64_t> {
  static void pack(std::uint64_t v, std::vector<std::uint8_t>& out) {
    ulno::base::append_uleb128(out, v);
  }
  static std::expected<Unpacked<std::uint64_t>, PackError> unpack(Bytes in) noexcept {
    auto r = read_uleb(in);
    if (!r) return std::unexpected(PackError::invalid_number(r.error()));
    return Unpacked<std::uint64_t>{r->len, r->value};
  }
  static std::size_t decode(const std::uint8_t* p, std::size_t n, std::uint64_t& out) noexcept {
    return decode_uleb(p, n, out);
  }
  static std::size_t width(std::uint64_t v) noexcept { return ulno::base::uleb128_size(v); }
  static Agg agg(std::uint64_t v) noexcept { return v <= 0xffffffffu ? static_cast<Agg>(v) : 0; }
  static std::strong_ordering compare(std::uint64_t a, std::uint64_t b) noexcept { return a <=> b; }
};

template <>
struct Pack<std::int64_t> {
  static void pack(std::int64_t v, std::vector<std::uint8_t>& out) {
    ulno::base::append_sleb128(out, v);
  }
  static std::expected<Unpacked<std::int64_t>, PackError> unpack(Bytes in) noexcept {
    auto r = read_sleb(in);
    if (!r) return std::unexpected(PackError::invalid_number(r.error()));
    return Unpacked<std::int64_t>{r->len, r->value};
  }
  static std::size_t decode(const std::uint8_t* p, std::size_t n, std::int64_t& out) noexcept {
    return decode_sleb(p, n, out);
  }
  static std::size_t width(std::int64_t v) noexcept { return ulno::base::sleb128_size(v); }
  static Agg agg(std::int64_t) noexcept { return 0; }
  static std::strong_ordering compare(std::int64_t a, std::int64_t b) noexcept { return a <=> b; }
};

template <>
struct Pack<std::string_view> {
  static void pack(std::string_view v, std::vector<std::uint8_t>& out);
  // A length that runs past the end is InvalidNumber (end of input); nothing
  // is allocated from it.
  static std::expected<Unpacked<std::string_view>, PackError> unpack(Bytes in) noexcept {
    auto got = unpack_prefixed(in);
    if (!got) return std::unexpected(got.error());
    const Bytes body = got->value;
    std::uint8_t high = 0;
    for (std::uint8_t c : body) high |= c;
    if ((high & 0x80) != 0 && !is_utf8(body)) return std::unexpected(PackError::invalid_utf8());
    return Unpacked<std::string_view>{
        got->len, std::string_view(reinterpret_cast<const char*>(body.data()), body.size())};
  }
  // kCheckUtf8 false skips the UTF-8 check, for bytes checked before.
  template <bool kCheckUtf8 = true>
  static std::size_t decode(const std::uint8_t* p, std::size_t n, std::string_view& out) noexcept {
    std::uint64_t len;
    const std::size_t head = decode_uleb(p, n, len);
    if (head == 0 || len > n - head) return 0;
    const auto size = static_cast<std::size_t>(len);
    const std::uint8_t* body = p + head;
    if constexpr (kCheckUtf8) {
      std::uint8_t high = 0;
      for (std::size_t i = 0; i < size; ++i) high |= body[i];
      if ((high & 0x80) != 0 && !is_utf8(Bytes(body, size))) return 0;
    }
    out = std::string_view(reinterpret_cast<const char*>(body), size);
    return head + size;
  }
  static std::size_t width(std::string_view v) noexcept {
    return ulno::base::uleb128_size(v.size()) + v.size();
  }
  static Agg agg(std::string_view) noexcept { return 0; }
  static std::strong_ordering compare(std::string_view a, std::string_view b) noexcept {
    const int c = a.compare(b);  // char_traits<char> compares as unsigned char
    return c < 0   ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
  }
};

template <class T>
concept Packable = std::copyable<T> && std::equality_comparable<T> &&
    requires(const T& v, std::vector<std::uint8_t>& out, Bytes in) {
  { Pack<T>::pack(v, out) } -> std::same_as<void>;
  { Pack<T>::unpack(in) } -> std::same_as<std::expected<Unpacked<T>, PackError>>;
  { Pack<T>::width(v) } -> std::same_as<std::size_t>;
  { Pack<T>::agg(v) } -> std::same_as<Agg>;
  { Pack<T>::compare(v, v) } -> std::same_as<std::strong_ordering>;
};

// The debug form of a column value: its own `debug()` or `debug_name`, text
// quoted ("a\"b"), numbers and booleans as written, a byte string as a list
// of numbers ([1, 2]); ".." for a type that has none.
template <class T>
std::string debug_value(const T& v) {
  if constexpr (requires {
                  { v.debug() } -> std::convertible_to<std::string>;
                }) {
    return v.debug();
  } else if constexpr (requires {
                         { debug_name(v) } -> std::convertible_to<std::string_view>;
                       }) {
    return std::string(debug_name(v));
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return ulno::base::quote_debug(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(v);
  } else if constexpr (requires { Bytes(v.bytes); }) {
    return ulno::base::byte_list(v.bytes);
  } else {
    return "..";
  }
}

// A value stored as the unsigned LEB128 of an index (an actor index):
// `Pack<T>::index(v)` is that index. Columns of such values can be written
// through a renumbering of the indexes (SlabWriter::write_and_remap).
template <class T>
concept IndexValue = Packable<T> && requires(const T& v) {
  { Pack<T>::index(v) } -> std::same_as<std::uint64_t>;
};

}  // namespace tressel::pack
